#include "orvan/cabr/pickle_reader.h"

#include <ATen/ops/empty.h>
#include <c10/core/Storage.h>
#include <c10/util/Exception.h>
#include <caffe2/serialize/inline_container.h>
#include <caffe2/serialize/read_adapter_interface.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan::cabr {

namespace {

using Kind = PickleObject::Kind;

[[noreturn]] void bad(const std::string& why) {
    throw ValueError(why);
}

// ---- budgets -----------------------------------------------------------------------
//
// LibTorch's writers store every record plainly: the records of a store decode to no more
// bytes than its file holds, and each object its pickle makes costs at least one byte of
// the file. The reader allows records of four times the file's size and one object per
// byte, with spare amounts for tiny files; past that (a deflated record that claims far
// more than its file, a pickle that multiplies objects) a file is refused before it costs
// memory.
constexpr std::uint64_t kDecodedPerFileByte = 4;
constexpr std::uint64_t kSpareDecoded = 64 * 1024;
constexpr std::uint64_t kSpareObjects = 4096;
// A tensor's header weighs about as much as this many objects.
constexpr std::uint64_t kTensorObjects = 4;

// ---- the zip's central directory -----------------------------------------------------

std::uint64_t le_at(std::string_view z, std::uint64_t at, int n) {
    std::uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(z[at + static_cast<std::uint64_t>(k)]);
    return v;
}

// The bytes the records of a zip decode to, as its central directory declares them: what
// LibTorch's zip reader allocates for them at most (it reads the "version" record as soon
// as it opens the archive). The directory is found as that reader finds it: the last end
// record with room for itself, in its zip64 form when a locator marks one; an entry's size
// beyond 32 bits counts with its zip64 value too. nullopt without an end record near the
// end of the file, where the zip reader fails on its own before reading any record.
std::optional<std::uint64_t> declared_record_bytes(std::string_view z) {
    constexpr std::uint64_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kEntrySize = 46;
    const std::uint64_t size = z.size();
    if (size < kEndSize) return std::nullopt;
    // The reader searches about 64 KiB (its comment's largest size) back from the end.
    const std::uint64_t lowest = size > kEndSize + 0xFFFF + 4096 ? size - (kEndSize + 0xFFFF + 4096) : 0;
    std::optional<std::uint64_t> end;
    for (std::uint64_t at = size - kEndSize + 1; at-- > lowest;)
        if (le_at(z, at, 4) == 0x06054b50) {
            end = at;
            break;
        }
    if (!end) return std::nullopt;
    const std::uint64_t at = *end;

    std::uint64_t entries = le_at(z, at + 10, 2);
    std::uint64_t dir_size = le_at(z, at + 12, 4);
    std::uint64_t dir_at = le_at(z, at + 16, 4);
    if (at >= kLocatorSize + kEnd64Size && le_at(z, at - kLocatorSize, 4) == 0x07064b50) {
        const std::uint64_t end64 = le_at(z, at - kLocatorSize + 8, 8);
        if (end64 > size - kEnd64Size) bad("a damaged zip directory");
        if (le_at(z, end64, 4) == 0x06064b50) {
            entries = le_at(z, end64 + 32, 8);
            dir_size = le_at(z, end64 + 40, 8);
            dir_at = le_at(z, end64 + 48, 8);
        }
    }
    if (dir_at > size || dir_size > size - dir_at || entries > dir_size / kEntrySize) bad("a damaged zip directory");

    unsigned __int128 total = 0;
    std::uint64_t p = dir_at;
    std::uint64_t left = dir_size;
    for (std::uint64_t n = 0; n < entries; ++n) {
        if (left < kEntrySize || le_at(z, p, 4) != 0x02014b50) bad("a damaged zip directory");
        const std::uint64_t name_len = le_at(z, p + 28, 2);
        const std::uint64_t extra_len = le_at(z, p + 30, 2);
        const std::uint64_t header = kEntrySize + name_len + extra_len + le_at(z, p + 32, 2);
        if (header > left) bad("a damaged zip directory");
        std::uint64_t decoded = le_at(z, p + 24, 4);
        if (decoded == 0xFFFFFFFF) {
            // The zip64 field (id 1) starts with the decoded size.
            for (std::uint64_t x = p + kEntrySize + name_len, stop = x + extra_len; stop - x >= 4;) {
                const std::uint64_t id = le_at(z, x, 2);
                const std::uint64_t len = le_at(z, x + 2, 2);
                if (len > stop - x - 4) break;
                if (id == 1 && len >= 8) decoded = std::max(decoded, le_at(z, x + 4, 8));
                x += 4 + len;
            }
        }
        total += decoded;
        p += header;
        left -= header;
    }
    return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

// The archive in memory, for LibTorch's archive reader.
class BufferAdapter : public caffe2::serialize::ReadAdapterInterface {
public:
    explicit BufferAdapter(std::string_view bytes) : bytes_(bytes) {}
    std::size_t size() const override { return bytes_.size(); }
    std::size_t read(std::uint64_t pos, void* buf, std::size_t n, const char*) const override {
        if (pos >= bytes_.size()) return 0;
        n = std::min<std::uint64_t>(n, bytes_.size() - pos);
        std::memcpy(buf, bytes_.data() + pos, n);
        return n;
    }

private:
    std::string_view bytes_;
};

// LibTorch's archive reader, every failure of which on bad bytes is a ValueError here. Most
// damage it reports as c10::Error, but some through the standard library: its std::stoull
// of the "version" record throws std::out_of_range for a number beyond 64 bits, and its
// buffers std::bad_alloc.
class Records {
public:
    explicit Records(std::string_view archive)
        : zip_(guarded([&] {
              return std::make_unique<caffe2::serialize::PyTorchStreamReader>(std::make_shared<BufferAdapter>(archive));
          })) {}
    bool has(const std::string& name) {
        return guarded([&] { return zip_->hasRecord(name); });
    }
    std::tuple<at::DataPtr, std::size_t> get(const std::string& name) {
        return guarded([&] { return zip_->getRecord(name); });
    }

private:
    template <typename Call>
    static auto guarded(Call&& call) -> decltype(call()) {
        try {
            return call();
        } catch (const c10::Error& e) {
            bad(e.what_without_backtrace());
        } catch (const std::bad_alloc&) {
            bad("sizes beyond memory");
        } catch (const std::exception& e) {
            bad(std::string("an unreadable archive: ") + e.what());
        }
    }

    std::unique_ptr<caffe2::serialize::PyTorchStreamReader> zip_;
};

// The storage classes a tensor may come from, by their global name.
bool storage_type(const PickleObject& global, at::ScalarType& out) {
    static const std::pair<const char*, at::ScalarType> kTypes[] = {
        {"FloatStorage", at::kFloat}, {"DoubleStorage", at::kDouble}, {"HalfStorage", at::kHalf},
        {"LongStorage", at::kLong},   {"IntStorage", at::kInt},       {"ShortStorage", at::kShort},
        {"CharStorage", at::kChar},   {"ByteStorage", at::kByte},     {"BoolStorage", at::kBool},
    };
    if (global.s != "torch") return false;
    for (const auto& [n, t] : kTypes)
        if (global.name == n) {
            out = t;
            return true;
        }
    return false;
}

std::string global_text(const PickleObject& g) {
    return std::string(g.s) + " " + std::string(g.name);
}

// A record's name as the zip reader looks it up: up to its first NUL, letters of either case
// alike. Storages are kept under it, so that no spelling reads one record twice.
std::string lookup_name(std::string_view record) {
    std::string out(record.substr(0, record.find('\0')));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct PairHash {
    std::size_t operator()(const std::pair<const PickleObject*, const PickleObject*>& p) const {
        return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
};

}  // namespace

struct PickleTree::Parts {
    at::DataPtr program;
    std::deque<PickleObject> objects;  // a deque: objects keep their places as it grows
};

PickleTree::PickleTree() : parts_(std::make_unique<Parts>()) {}
PickleTree::PickleTree(PickleTree&&) noexcept = default;
PickleTree& PickleTree::operator=(PickleTree&&) noexcept = default;
PickleTree::~PickleTree() = default;

const char* PickleObject::kind_name() const {
    switch (kind) {
        case Kind::None: return "NoneType";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::Str: return "str";
        case Kind::List: return "list";
        case Kind::Tuple: return "tuple";
        case Kind::Dict: return "dict";
        case Kind::Global: return "global";
        case Kind::Storage: return "storage";
        case Kind::Tensor: return "Tensor";
    }
    return "object";
}

const PickleObject* PickleObject::find(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k->s == key) return v;
    return nullptr;
}

namespace {

class Machine {
public:
    Machine(std::string_view program, Records& zip, std::uint64_t file_size,
            std::deque<PickleObject>& objects)
        : p_(program.data()),
          end_(program.data() + program.size()),
          zip_(zip),
          file_size_(file_size),
          objects_left_(file_size + kSpareObjects),
          objects_(objects) {
        none_ = make(Kind::None);
        PickleObject* t = make(Kind::Bool);
        t->b = true;
        true_ = t;
        false_ = make(Kind::Bool);
    }

    const PickleObject* run() {
        while (true) {
            const auto op = static_cast<unsigned char>(byte());
            switch (op) {
                case 0x80: byte(); break;                // PROTO
                case 0x95: take(8); break;               // FRAME
                case '.': return pop();                  // STOP
                case '(':
                    spend(1);
                    marks_.push_back(stack_.size());
                    break;
                case 'N': push(none_); break;
                case 0x88: push(true_); break;           // NEWTRUE
                case 0x89: push(false_); break;          // NEWFALSE
                case 'K': push_int(static_cast<unsigned char>(byte())); break;
                case 'M': push_int(static_cast<std::int64_t>(le(2))); break;
                case 'J': push_int(static_cast<std::int32_t>(static_cast<std::uint32_t>(le(4)))); break;
                case 0x8a: push_int(long1()); break;     // LONG1
                case 'G': push_float(); break;           // BINFLOAT
                case 'X': push_str(le(4)); break;        // BINUNICODE
                case 0x8c: push_str(le(1)); break;       // SHORT_BINUNICODE
                case 0x8d: push_str(le(8)); break;       // BINUNICODE8
                case 'c': {                              // GLOBAL
                    const std::string_view module = line();
                    push_global(module, line());
                    break;
                }
                case 0x93: {                             // STACK_GLOBAL
                    const PickleObject* name = pop();
                    const PickleObject* module = pop();
                    if (name->kind != Kind::Str || module->kind != Kind::Str) bad("malformed global");
                    push_global(module->s, name->s);
                    break;
                }
                case 'q': memo_put(static_cast<std::uint32_t>(le(1))); break;  // BINPUT
                case 'r': memo_put(static_cast<std::uint32_t>(le(4))); break;  // LONG_BINPUT
                case 0x94: memo_put(static_cast<std::uint32_t>(memo_.size())); break;  // MEMOIZE
                case 'h': memo_get(static_cast<std::uint32_t>(le(1))); break;  // BINGET
                case 'j': memo_get(static_cast<std::uint32_t>(le(4))); break;  // LONG_BINGET
                case '}': push(make(Kind::Dict)); break;
                case ']': push(make(Kind::List)); break;
                case ')': push(make(Kind::Tuple)); break;
                case 0x85: tuple_of(1); break;           // TUPLE1
                case 0x86: tuple_of(2); break;           // TUPLE2
                case 0x87: tuple_of(3); break;           // TUPLE3
                case 't': push_marked(Kind::Tuple); break;  // TUPLE
                case 'l': push_marked(Kind::List); break;   // LIST
                case 'd': {                              // DICT
                    std::vector<const PickleObject*> items = pop_mark();
                    PickleObject* d = make(Kind::Dict);
                    set_items(d, items);
                    push(d);
                    break;
                }
                case 'a': {                              // APPEND
                    const PickleObject* v = pop();
                    list_top()->items.push_back(v);
                    break;
                }
                case 'e': {                              // APPENDS
                    std::vector<const PickleObject*> items = pop_mark();
                    PickleObject* l = list_top();
                    l->items.insert(l->items.end(), items.begin(), items.end());
                    break;
                }
                case 's': {                              // SETITEM
                    const PickleObject* v = pop();
                    const PickleObject* k = pop();
                    set_items(dict_top(), {k, v});
                    break;
                }
                case 'u': {                              // SETITEMS
                    std::vector<const PickleObject*> items = pop_mark();
                    set_items(dict_top(), items);
                    break;
                }
                case '0': pop(); break;                  // POP
                case '1': pop_mark(); break;             // POP_MARK
                case '2': push(top()); break;            // DUP
                case 'Q': push(persistent_load(pop())); break;  // BINPERSID
                case 'R': {                              // REDUCE
                    const PickleObject* args = pop();
                    const PickleObject* callable = pop();
                    push(reduce(callable, args));
                    break;
                }
                default: bad("unsupported pickle opcode " + py::repr(static_cast<std::int64_t>(op)));
            }
        }
    }

private:
    // Every object made and every reference pushed, marked or memoised takes from the
    // budget: the stack, the memo and the containers grow by at most that much.
    void spend(std::uint64_t n) {
        if (n > objects_left_) bad("more objects than a file of " + std::to_string(file_size_) + " bytes holds");
        objects_left_ -= n;
    }

    char byte() {
        if (p_ == end_) bad("the pickle ends early");
        return *p_++;
    }
    const char* take(std::uint64_t n) {
        if (n > static_cast<std::uint64_t>(end_ - p_)) bad("the pickle ends early");
        const char* at = p_;
        p_ += n;
        return at;
    }
    std::uint64_t le(int n) {
        const auto* b = reinterpret_cast<const unsigned char*>(take(static_cast<std::uint64_t>(n)));
        std::uint64_t v = 0;
        for (int k = n - 1; k >= 0; --k) v = (v << 8) | b[k];
        return v;
    }
    std::int64_t long1() {
        const int n = static_cast<unsigned char>(byte());
        if (n > 8) bad("an integer beyond 64 bits");
        if (n == 0) return 0;
        std::uint64_t v = le(n);
        if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~std::uint64_t{0} << (8 * n);  // sign extension
        return static_cast<std::int64_t>(v);
    }
    std::string_view line() {
        const char* start = p_;
        while (p_ != end_ && *p_ != '\n') ++p_;
        if (p_ == end_) bad("the pickle ends early");
        return std::string_view(start, static_cast<std::size_t>(p_++ - start));
    }

    PickleObject* make(Kind kind) {
        PickleObject& o = objects_.emplace_back();
        o.kind = kind;
        return &o;
    }
    void push(const PickleObject* o) {
        spend(1);
        stack_.push_back(o);
    }
    const PickleObject* top() {
        if (stack_.size() <= floor()) bad("malformed pickle: empty stack");
        return stack_.back();
    }
    const PickleObject* pop() {
        const PickleObject* o = top();
        stack_.pop_back();
        return o;
    }
    std::size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
    std::vector<const PickleObject*> pop_mark() {
        if (marks_.empty()) bad("malformed pickle: no mark");
        const std::size_t m = marks_.back();
        marks_.pop_back();
        std::vector<const PickleObject*> items(stack_.begin() + static_cast<std::ptrdiff_t>(m), stack_.end());
        stack_.resize(m);
        return items;
    }
    // The objects on the stack are the machine's own; only the tree's readers see them const.
    static PickleObject* own(const PickleObject* o) { return const_cast<PickleObject*>(o); }
    PickleObject* list_top() {
        const PickleObject* l = top();
        if (l->kind != Kind::List) bad("malformed pickle: append to a " + std::string(l->kind_name()));
        return own(l);
    }
    PickleObject* dict_top() {
        const PickleObject* d = top();
        if (d->kind != Kind::Dict) bad("malformed pickle: item set on a " + std::string(d->kind_name()));
        return own(d);
    }
    // Python's dict: a key set again keeps its place and takes the new value. Texts are
    // interned, so a key is found by its object, whatever its length.
    void set_items(PickleObject* d, const std::vector<const PickleObject*>& items) {
        if (items.size() % 2) bad("malformed pickle: odd item list");
        for (std::size_t k = 0; k < items.size(); k += 2) {
            const PickleObject* key = items[k];
            if (key->kind != Kind::Str) bad(std::string("a dictionary key of type ") + key->kind_name());
            const auto [place, added] = places_.try_emplace({d, key}, d->entries.size());
            if (added)
                d->entries.emplace_back(key, items[k + 1]);
            else
                d->entries[place->second].second = items[k + 1];
        }
    }
    void push_int(std::int64_t v) {
        PickleObject* o = make(Kind::Int);
        o->i = v;
        push(o);
    }
    void push_float() {
        std::uint64_t bits = 0;
        const auto* b = reinterpret_cast<const unsigned char*>(take(8));
        for (int k = 0; k < 8; ++k) bits = (bits << 8) | b[k];  // big-endian
        PickleObject* o = make(Kind::Float);
        std::memcpy(&o->f, &bits, sizeof bits);
        push(o);
    }
    // One object per distinct text, which views the pickle's own bytes.
    void push_str(std::uint64_t n) {
        const std::string_view text(take(n), n);
        const auto [it, added] = texts_.try_emplace(text, nullptr);
        if (added) {
            it->second = make(Kind::Str);
            it->second->s = text;
        }
        push(it->second);
    }
    void push_global(std::string_view module, std::string_view name) {
        PickleObject* o = make(Kind::Global);
        o->s = module;
        o->name = name;
        push(o);
    }
    // A tuple or list of the objects above the last mark.
    void push_marked(Kind kind) {
        std::vector<const PickleObject*> items = pop_mark();
        PickleObject* o = make(kind);
        o->items = std::move(items);
        push(o);
    }
    void tuple_of(std::size_t n) {
        if (stack_.size() < floor() + n) bad("malformed pickle: empty stack");
        PickleObject* t = make(Kind::Tuple);
        t->items.assign(stack_.end() - static_cast<std::ptrdiff_t>(n), stack_.end());
        stack_.resize(stack_.size() - n);
        push(t);
    }
    void memo_put(std::uint32_t index) {
        const PickleObject* o = top();
        const auto [it, added] = memo_.try_emplace(index, o);
        if (added)
            spend(1);
        else
            it->second = o;
    }
    void memo_get(std::uint32_t index) {
        auto it = memo_.find(index);
        if (it == memo_.end()) bad("malformed pickle: unknown memo entry");
        push(it->second);
    }

    // ('storage', storage class, record key, location, element count). A record is read
    // once, however its key is spelt: every reference shares its storage.
    const PickleObject* persistent_load(const PickleObject* pid) {
        if (pid->kind != Kind::Tuple || pid->items.size() != 5 || pid->items[0]->kind != Kind::Str ||
            pid->items[0]->s != "storage" || pid->items[1]->kind != Kind::Global ||
            pid->items[2]->kind != Kind::Str || pid->items[4]->kind != Kind::Int)
            bad("malformed tensor storage reference");
        at::ScalarType dtype = at::kFloat;
        if (!storage_type(*pid->items[1], dtype)) bad("unsupported storage " + py::repr(global_text(*pid->items[1])));
        const PickleObject* key = pid->items[2];
        const std::int64_t numel = pid->items[4]->i;
        auto record = [&] { return "data/" + std::string(key->s); };
        if (numel < 0) bad("missing tensor storage " + py::repr(record()));
        // Texts are interned: a key seen before is found by its object, whatever its length.
        auto known = by_key_.find(key);
        if (known == by_key_.end()) {
            const std::string name = record();
            if (!zip_.has(name)) bad("missing tensor storage " + py::repr(name));
            auto held = storages_.find(lookup_name(name));
            if (held == storages_.end()) {
                auto [ptr, size] = zip_.get(name);
                held = storages_
                           .emplace(lookup_name(name), c10::Storage(c10::Storage::use_byte_size_t(), size,
                                                                    std::move(ptr), nullptr, false))
                           .first;
            }
            known = by_key_.emplace(key, held->second).first;
        }
        const c10::Storage& storage = known->second;
        const auto element = static_cast<std::uint64_t>(c10::elementSize(dtype));
        const auto bytes = static_cast<std::uint64_t>(storage.nbytes());
        if (static_cast<std::uint64_t>(numel) > bytes / element || static_cast<std::uint64_t>(numel) * element != bytes)
            bad("tensor storage " + py::repr(record()) + " does not hold its " + py::repr(numel) + " elements");
        spend(kTensorObjects);
        PickleObject* s = make(Kind::Storage);
        s->tensor = at::empty({0}, at::TensorOptions().dtype(dtype)).set_(storage, 0, {numel}, {1});
        return s;
    }

    static std::vector<std::int64_t> int_tuple(const PickleObject* o, const char* what) {
        if (o->kind != Kind::Tuple) bad(std::string("malformed tensor ") + what);
        std::vector<std::int64_t> out;
        for (const PickleObject* x : o->items) {
            if (x->kind != Kind::Int || x->i < 0) bad(std::string("malformed tensor ") + what);
            out.push_back(x->i);
        }
        return out;
    }

    // _rebuild_tensor_v2(storage, offset, size, stride, requires_grad, hooks[, metadata]):
    // a view of the storage.
    const PickleObject* rebuild_tensor(const PickleObject* args) {
        if (args->items.size() < 6 || args->items.size() > 7 || args->items[0]->kind != Kind::Storage ||
            args->items[1]->kind != Kind::Int || args->items[1]->i < 0)
            bad("malformed tensor");
        const at::Tensor& storage = args->items[0]->tensor;
        const std::int64_t offset = args->items[1]->i;
        const std::vector<std::int64_t> size = int_tuple(args->items[2], "size");
        const std::vector<std::int64_t> stride = int_tuple(args->items[3], "stride");
        if (size.size() != stride.size() || size.size() > 16) bad("malformed tensor shape");
        spend(kTensorObjects);
        PickleObject* t = make(Kind::Tensor);
        const auto options = at::TensorOptions().dtype(storage.scalar_type());
        if (std::find(size.begin(), size.end(), 0) != size.end()) {
            t->tensor = at::empty(size, options);  // no elements: reads nothing
            return t;
        }
        // Only what is read is bounded: the last element reached, with zero strides allowed.
        // Each step stays below 2^127, so 128 bits hold it.
        const auto available = static_cast<unsigned __int128>(storage.numel());
        unsigned __int128 last = static_cast<std::uint64_t>(offset);
        unsigned __int128 count = 1;
        if (last >= available) bad("tensor beyond its storage");
        for (std::size_t k = 0; k < size.size(); ++k) {
            last += static_cast<unsigned __int128>(size[k] - 1) * static_cast<std::uint64_t>(stride[k]);
            if (last >= available) bad("tensor beyond its storage");
            // A broadcast may count more elements than it reads, but no more than a tensor can.
            count *= static_cast<std::uint64_t>(size[k]);
            if (count > static_cast<std::uint64_t>(INT64_MAX)) bad("malformed tensor shape");
        }
        t->tensor = at::empty({0}, options).set_(storage.storage(), offset, size, stride);
        return t;
    }

    const PickleObject* reduce(const PickleObject* callable, const PickleObject* args) {
        if (callable->kind != Kind::Global || args->kind != Kind::Tuple) bad("malformed pickle: call");
        const std::string_view module = callable->s;
        const std::string_view name = callable->name;
        if (module == "torch._utils" && name == "_rebuild_tensor_v2") return rebuild_tensor(args);
        if (module == "collections" && name == "OrderedDict") {
            if (!args->items.empty()) bad("malformed pickle: OrderedDict arguments");
            return make(Kind::Dict);
        }
        // Type tags and typed lists of LibTorch's writer: the value is the first argument.
        if (module == "torch.jit._pickle" &&
            (name == "restore_type_tag" || name == "build_intlist" || name == "build_doublelist" ||
             name == "build_boollist" || name == "build_tensorlist" || name == "build_genericlist")) {
            if (args->items.empty()) bad("malformed pickle: " + global_text(*callable));
            return args->items[0];
        }
        bad("unsupported global " + py::repr(global_text(*callable)));
    }

    const char* p_;
    const char* end_;
    Records& zip_;
    const std::uint64_t file_size_;
    std::uint64_t objects_left_;
    std::deque<PickleObject>& objects_;
    const PickleObject* none_;
    const PickleObject* true_;
    const PickleObject* false_;
    std::vector<const PickleObject*> stack_;
    std::vector<std::size_t> marks_;
    std::unordered_map<std::uint32_t, const PickleObject*> memo_;
    std::unordered_map<std::string_view, PickleObject*> texts_;
    std::unordered_map<std::pair<const PickleObject*, const PickleObject*>, std::size_t, PairHash> places_;
    std::unordered_map<const PickleObject*, c10::Storage> by_key_;
    std::unordered_map<std::string, c10::Storage> storages_;
};

}  // namespace

PickleTree read_pickle(std::string_view archive) {
    try {
        const std::uint64_t budget = kDecodedPerFileByte * archive.size() + kSpareDecoded;
        if (const auto declared = declared_record_bytes(archive); declared && *declared > budget)
            bad("records of " + std::to_string(*declared) + " bytes in a file of " + std::to_string(archive.size()) +
                " bytes");
        Records zip(archive);
        if (!zip.has("data.pkl")) bad("no data.pkl record");
        PickleTree tree;
        auto [ptr, size] = zip.get("data.pkl");
        tree.parts_->program = std::move(ptr);
        Machine machine(std::string_view(static_cast<const char*>(tree.parts_->program.get()), size), zip,
                        archive.size(), tree.parts_->objects);
        tree.root_ = machine.run();
        return tree;
    } catch (const c10::Error& e) {
        throw ValueError(e.what_without_backtrace());
    } catch (const std::bad_alloc&) {
        throw ValueError("sizes beyond memory");
    }
}

}  // namespace orvan::cabr
