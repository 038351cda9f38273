#include "orvan/cabr/pickle_reader.h"

#include <ATen/ops/empty.h>
#include <c10/core/Storage.h>
#include <c10/core/StorageImpl.h>
#include <c10/core/TensorImpl.h>
#include <c10/util/Exception.h>
#include <caffe2/serialize/inline_container.h>
#include <caffe2/serialize/read_adapter_interface.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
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
// bytes than its file holds. The reader allows records of four times the file's size. The
// memory the reading holds (the records it decoded, the objects the pickle builds and what
// they hold, the machine's stack, marks and memo, and the store map made from the tree)
// may reach twenty-three bytes per byte of the file, so that with the file's own bytes a
// store costs at most about twenty-four times its size; each budget has a spare amount for
// tiny files. The densest stores Python's torch.save writes, as measured: at protocol 4
// and 5 (a memo entry one byte, short keys) entries whose traces are empty views of one
// storage hold about 21.6, 14.9 of it the tree; at protocol 2 and 3 the same hold 14.8;
// one entry of a long list of three-byte numbers 15.1 at any protocol. A pickle of
// one-byte opcodes that each make an empty list would hold about thirty. Past a budget (a
// deflated record that claims far more than its file, a pickle that multiplies its bytes,
// one entry named under many keys) a file is refused before the memory is taken.
//
// The map may copy what the tree holds once (keys that name one entry): such copies are
// allowed only while the reading stays within fifteen bytes per byte of the file, so that a
// store of shared entries costs at most about sixteen times its size.
constexpr std::uint64_t kDecodedPerFileByte = 4;
constexpr std::uint64_t kSpareDecoded = 64 * 1024;
constexpr std::uint64_t kHeldPerFileByte = 23;
constexpr std::uint64_t kCopiedPerFileByte = 15;
constexpr std::uint64_t kSpareHeld = 128 * 1024;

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
    if (global.s() != "torch") return false;
    for (const auto& [n, t] : kTypes)
        if (global.name() == n) {
            out = t;
            return true;
        }
    return false;
}

std::string global_text(const PickleObject& g) {
    return std::string(g.s()) + " " + std::string(g.name());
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

// Where the objects of one tree and what they hold beside them live. Deques: elements keep
// their places as they grow.
struct PickleHeap {
    std::deque<PickleObject> objects;
    std::deque<std::string_view> texts;
    std::deque<std::pair<std::string_view, std::string_view>> globals;
    std::deque<std::vector<const PickleObject*>> lists;
    std::deque<std::vector<PickleObject::Entry>> dicts;
    std::deque<at::Tensor> tensors;
};

// An object stays two words, its mark in the room its kind leaves.
static_assert(sizeof(PickleObject) == 16);

struct PickleTree::Parts {
    explicit Parts(std::uint64_t file_size) : budget(file_size) {}
    PickleBudget budget;
    at::DataPtr program;
    PickleHeap heap;
};

PickleBudget::PickleBudget(std::uint64_t file_size)
    : file_size_(file_size),
      limit_(kHeldPerFileByte * file_size + kSpareHeld),
      copy_limit_(kCopiedPerFileByte * file_size + kSpareHeld) {}

void PickleBudget::spend(std::uint64_t bytes) {
    if (bytes > limit_ - held_) bad("more objects than a file of " + std::to_string(file_size_) + " bytes holds");
    held_ += bytes;
    peak_ = std::max(peak_, held_);
}

void PickleBudget::spend_copy(std::uint64_t bytes) {
    if (held_ > copy_limit_ || bytes > copy_limit_ - held_)
        bad("more objects than a file of " + std::to_string(file_size_) + " bytes holds");
    spend(bytes);
}

PickleBudget& PickleTree::budget() {
    return parts_->budget;
}

PickleTree::PickleTree(std::uint64_t file_size) : parts_(std::make_unique<Parts>(file_size)) {}
PickleTree::PickleTree(PickleTree&&) noexcept = default;
PickleTree& PickleTree::operator=(PickleTree&&) noexcept = default;
PickleTree::~PickleTree() = default;

std::string_view PickleObject::s() const {
    if (kind_ == Kind::Str) return *text_;
    if (kind_ == Kind::Global) return global_->first;
    return {};
}

std::string_view PickleObject::name() const {
    return kind_ == Kind::Global ? global_->second : std::string_view();
}

std::span<const PickleObject* const> PickleObject::items() const {
    if ((kind_ == Kind::List || kind_ == Kind::Tuple) && items_) return *items_;
    return {};
}

std::span<const PickleObject::Entry> PickleObject::entries() const {
    if (kind_ == Kind::Dict && entries_) return *entries_;
    return {};
}

const at::Tensor& PickleObject::tensor() const {
    static const at::Tensor undefined;
    return kind_ == Kind::Tensor || kind_ == Kind::Storage ? *tensor_ : undefined;
}

const char* PickleObject::kind_name() const {
    switch (kind_) {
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
    for (const auto& [k, v] : entries())
        if (k->s() == key) return v;
    return nullptr;
}

namespace {

// ---- what memory costs ---------------------------------------------------------------

constexpr std::uint64_t chunk(std::uint64_t n) {
    return PickleBudget::chunk(n);
}

// libstdc++'s deque allocates its elements in blocks of 512 bytes (one element when it is
// larger) and keeps a word per block in its map, which grows by doubling.
template <typename T>
constexpr std::uint64_t kPerBlock = sizeof(T) < 512 ? 512 / sizeof(T) : 1;

// A map ordered by its keys (a red-black tree) rather than hashed.
template <typename Map>
constexpr bool kOrdered = requires { typename Map::key_compare; };

// A node of a map. A hash map's: the link, the element and the cached hash. A tree's: the
// colour (padded to a word), the links to parent and children, and the element.
template <typename Map>
constexpr std::uint64_t kNode = kOrdered<Map> ? chunk(4 * sizeof(void*) + sizeof(typename Map::value_type))
                                              : chunk(sizeof(void*) + sizeof(typename Map::value_type) +
                                                      sizeof(std::size_t));
// libstdc++'s tree node is laid out so.
#if defined(__GLIBCXX__)
static_assert(sizeof(std::_Rb_tree_node<std::pair<const std::uint32_t, const void*>>) ==
              4 * sizeof(void*) + sizeof(std::pair<const std::uint32_t, const void*>));
#endif

std::uint64_t buckets_held(std::size_t buckets) {
    return buckets > 1 ? chunk(buckets * sizeof(void*)) : 0;  // a single bucket lives in the map
}

// A tensor's header: its TensorImpl, with sizes and strides of more than five axes on the
// heap.
std::uint64_t tensor_held(std::size_t axes) {
    return chunk(sizeof(c10::TensorImpl)) + (axes > 5 ? chunk(2 * axes * sizeof(std::int64_t)) : 0);
}

// A record LibTorch decoded, in a buffer it aligns to 64 bytes.
std::uint64_t record_held(std::uint64_t bytes) {
    return chunk(bytes + 64);
}

// Dictionaries of up to this many keys are searched for a key; larger ones are indexed.
constexpr std::size_t kScannedKeys = 8;

}  // namespace

// Runs a pickle. Every byte of memory it makes the tree or itself hold (objects, what they
// hold beside them, the stack, the marks, the memo and its other tables, the records it
// reads) is counted against a budget in proportion to the file, before it is taken (a
// record, whose size shows only when LibTorch decoded it, right after); past the budget
// the file is refused.
class PickleMachine {
public:
    PickleMachine(std::string_view program, Records& zip, PickleBudget& budget, PickleHeap& heap)
        : p_(program.data()), end_(program.data() + program.size()), zip_(zip), budget_(budget), heap_(heap) {
        spend(record_held(program.size()));
        none_ = make(Kind::None);
        PickleObject* t = make(Kind::Bool);
        t->b_ = true;
        true_ = t;
        PickleObject* f = make(Kind::Bool);
        f->b_ = false;
        false_ = f;
        empty_tuple_ = make(Kind::Tuple);
    }

    const PickleObject* run() {
        while (true) {
            const auto op = static_cast<unsigned char>(byte());
            switch (op) {
                case 0x80: byte(); break;                // PROTO
                case 0x95: take(8); break;               // FRAME
                case '.': return pop();                  // STOP
                case '(':                                // MARK
                    room(marks_, 1);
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
                    if (name->kind_ != Kind::Str || module->kind_ != Kind::Str) bad("malformed global");
                    push_global(*module->text_, *name->text_);
                    break;
                }
                case 'q': memo_put(static_cast<std::uint32_t>(le(1))); break;  // BINPUT
                case 'r': memo_put(static_cast<std::uint32_t>(le(4))); break;  // LONG_BINPUT
                case 0x94: memo_put(static_cast<std::uint32_t>(memo_.size() + sparse_memo_.size())); break;  // MEMOIZE
                case 'h': memo_get(static_cast<std::uint32_t>(le(1))); break;  // BINGET
                case 'j': memo_get(static_cast<std::uint32_t>(le(4))); break;  // LONG_BINGET
                case '}': push(make(Kind::Dict)); break;
                case ']': push(make(Kind::List)); break;
                case ')': push(empty_tuple_); break;
                case 0x85: tuple_of(1); break;           // TUPLE1
                case 0x86: tuple_of(2); break;           // TUPLE2
                case 0x87: tuple_of(3); break;           // TUPLE3
                case 't': push_marked(Kind::Tuple); break;  // TUPLE
                case 'l': push_marked(Kind::List); break;   // LIST
                case 'd': {                              // DICT
                    const std::size_t m = pop_mark();
                    PickleObject* d = make(Kind::Dict);
                    set_items(d, m);
                    push(d);
                    break;
                }
                case 'a': {                              // APPEND
                    if (stack_.size() < floor() + 1) bad("malformed pickle: empty stack");
                    const std::size_t m = stack_.size() - 1;
                    append(below(m), m);
                    break;
                }
                case 'e': {                              // APPENDS
                    const std::size_t m = pop_mark();
                    append(below(m), m);
                    break;
                }
                case 's': {                              // SETITEM
                    if (stack_.size() < floor() + 2) bad("malformed pickle: empty stack");
                    const std::size_t m = stack_.size() - 2;
                    set_items(dict_below(m), m);
                    break;
                }
                case 'u': {                              // SETITEMS
                    const std::size_t m = pop_mark();
                    set_items(dict_below(m), m);
                    break;
                }
                case '0': pop(); break;                  // POP
                case '1': stack_.resize(pop_mark()); break;  // POP_MARK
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
    // ---- the budget -----------------------------------------------------------------

    void spend(std::uint64_t n) { budget_.spend(n); }
    void give_back(std::uint64_t n) { budget_.give_back(n); }

    // A new element of one of the heap's deques.
    template <typename T, typename... Args>
    T& add(std::deque<T>& d, Args&&... args) {
        if (d.size() % kPerBlock<T> == 0) spend(chunk(kPerBlock<T> * sizeof(T)) + 2 * sizeof(void*));
        return d.emplace_back(std::forward<Args>(args)...);
    }

    // Room in a vector for more elements. It grows by half, which keeps the buffers of a
    // long list within 1.5 times its items; the new buffer is counted while the old one is
    // still held, which is given back once the elements moved.
    template <typename T>
    void room(std::vector<T>& v, std::size_t more) {
        if (more <= v.capacity() - v.size()) return;
        const std::size_t want = std::max(v.size() + more, v.capacity() + v.capacity() / 2);
        spend(chunk(static_cast<std::uint64_t>(want) * sizeof(T)));
        const std::uint64_t old = v.capacity() ? chunk(static_cast<std::uint64_t>(v.capacity()) * sizeof(T)) : 0;
        v.reserve(want);
        give_back(old);
    }

    // A key into a hash map unless it holds it: the node is counted, and a growth of the
    // bucket array is counted ahead at an upper bound, then settled at what it took.
    template <typename Map, typename Value>
        requires(!kOrdered<Map>)
    std::pair<typename Map::iterator, bool> insert(Map& map, const typename Map::key_type& key, Value&& value) {
        if (auto it = map.find(key); it != map.end()) return {it, false};
        const std::size_t buckets = map.bucket_count();
        const bool grows = static_cast<double>(map.size() + 1) > static_cast<double>(map.max_load_factor()) * buckets;
        const std::uint64_t ahead = grows ? buckets_held(4 * buckets + 64) : 0;
        spend(kNode<Map> + ahead);
        auto out = map.emplace(key, std::forward<Value>(value));
        give_back(ahead);
        if (map.bucket_count() != buckets) {
            spend(buckets_held(map.bucket_count()));
            give_back(buckets_held(buckets));
        }
        return out;
    }
    // The same for a tree map, which takes a node and nothing else.
    template <typename Map, typename Value>
        requires kOrdered<Map>
    std::pair<typename Map::iterator, bool> insert(Map& map, const typename Map::key_type& key, Value&& value) {
        const auto at = map.lower_bound(key);
        if (at != map.end() && !map.key_comp()(key, at->first)) return {at, false};
        spend(kNode<Map>);
        return {map.emplace_hint(at, key, std::forward<Value>(value)), true};
    }

    // ---- reading the program ----------------------------------------------------------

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

    // ---- objects and the stack ------------------------------------------------------------

    PickleObject* make(Kind kind) {
        PickleObject& o = add(heap_.objects);
        o.kind_ = kind;
        if (kind == Kind::List || kind == Kind::Tuple)
            o.items_ = nullptr;
        else if (kind == Kind::Dict)
            o.entries_ = nullptr;
        return &o;
    }
    // The items of a list or tuple, made when it gets its first.
    std::vector<const PickleObject*>& items_of(PickleObject* o) {
        if (!o->items_) o->items_ = &add(heap_.lists);
        return *o->items_;
    }
    void push(const PickleObject* o) {
        room(stack_, 1);
        stack_.push_back(o);
    }
    std::size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
    const PickleObject* top() {
        if (stack_.size() <= floor()) bad("malformed pickle: empty stack");
        return stack_.back();
    }
    const PickleObject* pop() {
        const PickleObject* o = top();
        stack_.pop_back();
        return o;
    }
    // Ends the last mark and gives its place: the objects above it are the stack's from there
    // on, for the caller to take and drop.
    std::size_t pop_mark() {
        if (marks_.empty()) bad("malformed pickle: no mark");
        const std::size_t m = marks_.back();
        marks_.pop_back();
        return m;
    }
    // The object below place m of the stack, which must be above the last mark.
    const PickleObject* below(std::size_t m) {
        if (m <= floor() || m > stack_.size()) bad("malformed pickle: empty stack");
        return stack_[m - 1];
    }
    // The objects on the stack are the machine's own; only the tree's readers see them const.
    static PickleObject* own(const PickleObject* o) { return const_cast<PickleObject*>(o); }
    // Appends the objects from place m of the stack to the list below them, and drops them.
    void append(const PickleObject* l, std::size_t m) {
        if (l->kind_ != Kind::List) bad("malformed pickle: append to a " + std::string(l->kind_name()));
        const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(m);
        if (first != stack_.end()) {
            std::vector<const PickleObject*>& items = items_of(own(l));
            room(items, static_cast<std::size_t>(stack_.end() - first));
            items.insert(items.end(), first, stack_.end());
        }
        stack_.resize(m);
    }
    PickleObject* dict_below(std::size_t m) {
        const PickleObject* d = below(m);
        if (d->kind_ != Kind::Dict) bad("malformed pickle: item set on a " + std::string(d->kind_name()));
        return own(d);
    }
    // Python's dict: sets the key and value pairs from place m of the stack, and drops them.
    // A key set again keeps its place and takes the new value. Texts are interned, so a key
    // is found by its object, whatever its length: in a small dictionary by a search, in a
    // larger one through the index of places, which then holds all of its keys.
    void set_items(PickleObject* d, std::size_t m) {
        if ((stack_.size() - m) % 2) bad("malformed pickle: odd item list");
        for (std::size_t k = m; k < stack_.size(); k += 2) {
            const PickleObject* key = stack_[k];
            if (key->kind_ != Kind::Str) bad(std::string("a dictionary key of type ") + key->kind_name());
            if (!d->entries_) d->entries_ = &add(heap_.dicts);
            std::vector<PickleObject::Entry>& entries = *d->entries_;
            std::size_t place = 0;
            if (entries.size() <= kScannedKeys) {
                while (place < entries.size() && entries[place].first != key) ++place;
            } else if (auto known = places_.find({d, key}); known != places_.end()) {
                place = known->second;
            } else {
                place = entries.size();
            }
            if (place < entries.size()) {
                entries[place].second = stack_[k + 1];
                continue;
            }
            room(entries, 1);
            entries.emplace_back(key, stack_[k + 1]);
            if (entries.size() == kScannedKeys + 1)
                for (std::size_t e = 0; e < entries.size(); ++e) insert(places_, {d, entries[e].first}, e);
            else if (entries.size() > kScannedKeys + 1)
                insert(places_, {d, key}, place);
        }
        stack_.resize(m);
    }
    // Python's small integers: one object for each of 0 to 255, as BININT1 gives them.
    void push_int(std::int64_t v) {
        const bool small = v >= 0 && v < static_cast<std::int64_t>(std::size(small_ints_));
        const auto at = static_cast<std::size_t>(v);
        if (small && small_ints_[at]) return push(small_ints_[at]);
        PickleObject* o = make(Kind::Int);
        o->i_ = v;
        if (small) small_ints_[at] = o;
        push(o);
    }
    void push_float() {
        std::uint64_t bits = 0;
        const auto* b = reinterpret_cast<const unsigned char*>(take(8));
        for (int k = 0; k < 8; ++k) bits = (bits << 8) | b[k];  // big-endian
        PickleObject* o = make(Kind::Float);
        o->f_ = std::bit_cast<double>(bits);
        push(o);
    }
    // One object per distinct text, which views the pickle's own bytes.
    void push_str(std::uint64_t n) {
        const std::string_view text(take(n), n);
        const auto [it, added] = insert(texts_, text, nullptr);
        if (added) {
            it->second = make(Kind::Str);
            it->second->text_ = &add(heap_.texts, text);
        }
        push(it->second);
    }
    void push_global(std::string_view module, std::string_view name) {
        PickleObject* o = make(Kind::Global);
        o->global_ = &add(heap_.globals, module, name);
        push(o);
    }
    // A tuple or list of the objects above the last mark.
    void push_marked(Kind kind) {
        const std::size_t m = pop_mark();
        const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(m);
        PickleObject* o = kind == Kind::Tuple && first == stack_.end() ? own(empty_tuple_) : make(kind);
        if (first != stack_.end()) {
            std::vector<const PickleObject*>& items = items_of(o);
            room(items, static_cast<std::size_t>(stack_.end() - first));
            items.assign(first, stack_.end());
        }
        stack_.resize(m);
        push(o);
    }
    void tuple_of(std::size_t n) {
        if (stack_.size() < floor() + n) bad("malformed pickle: empty stack");
        PickleObject* t = make(Kind::Tuple);
        std::vector<const PickleObject*>& items = items_of(t);
        room(items, n);
        items.assign(stack_.end() - static_cast<std::ptrdiff_t>(n), stack_.end());
        stack_.resize(stack_.size() - n);
        push(t);
    }
    // Writers number the memo from 0 up: such entries are kept in a vector, others in a
    // map ordered by index, whose lookups take a logarithmic number of steps whatever the
    // indices are (a pickle picks them: in a hash map they could all share one bucket). An
    // index the vector reaches is dropped from the map, whose entry is the older.
    void memo_put(std::uint32_t index) {
        const PickleObject* o = top();
        if (index < memo_.size()) {
            memo_[index] = o;
        } else if (index == memo_.size()) {
            room(memo_, 1);
            memo_.push_back(o);
            if (sparse_memo_.erase(index)) give_back(kNode<decltype(sparse_memo_)>);
        } else {
            insert(sparse_memo_, index, o).first->second = o;
        }
    }
    void memo_get(std::uint32_t index) {
        if (index < memo_.size()) return push(memo_[index]);
        auto it = sparse_memo_.find(index);
        if (it == sparse_memo_.end()) bad("malformed pickle: unknown memo entry");
        push(it->second);
    }
    // A tensor object, its header counted before it is made, with the empty StorageImpl
    // at::empty makes: a view gives that back once it is set to its storage.
    template <typename Make>
    PickleObject* make_tensor(Kind kind, std::size_t axes, bool view, Make&& build) {
        const std::uint64_t empty_storage = chunk(sizeof(c10::StorageImpl));
        spend(tensor_held(axes) + empty_storage);
        at::Tensor tensor = build();
        if (view) give_back(empty_storage);
        PickleObject* o = make(kind);
        o->tensor_ = &add(heap_.tensors, std::move(tensor));
        return o;
    }

    // ---- tensors --------------------------------------------------------------------------

    // ('storage', storage class, record key, location, element count). A record is read
    // once, however its key is spelt: every reference shares its storage.
    const PickleObject* persistent_load(const PickleObject* pid) {
        const std::span<const PickleObject* const> id = pid->items();
        if (pid->kind_ != Kind::Tuple || id.size() != 5 || id[0]->kind_ != Kind::Str || id[0]->s() != "storage" ||
            id[1]->kind_ != Kind::Global || id[2]->kind_ != Kind::Str || id[4]->kind_ != Kind::Int)
            bad("malformed tensor storage reference");
        at::ScalarType dtype = at::kFloat;
        if (!storage_type(*id[1], dtype)) bad("unsupported storage " + py::repr(global_text(*id[1])));
        const PickleObject* key = id[2];
        const std::int64_t numel = id[4]->i_;
        auto record = [&] { return "data/" + std::string(key->s()); };
        if (numel < 0) bad("missing tensor storage " + py::repr(record()));
        // Texts are interned: a key seen before is found by its object, whatever its length.
        auto known = by_key_.find(key);
        if (known == by_key_.end()) {
            const std::string name = record();
            if (!zip_.has(name)) bad("missing tensor storage " + py::repr(name));
            const std::string lookup = lookup_name(name);
            auto held = storages_.find(lookup);
            if (held == storages_.end()) {
                auto [ptr, size] = zip_.get(name);
                spend(record_held(size) + chunk(lookup.size()));
                held = insert(storages_, lookup,
                              c10::Storage(c10::Storage::use_byte_size_t(), size, std::move(ptr), nullptr, false))
                           .first;
            }
            known = insert(by_key_, key, held->second).first;
        }
        const c10::Storage& storage = known->second;
        const auto element = static_cast<std::uint64_t>(c10::elementSize(dtype));
        const auto bytes = static_cast<std::uint64_t>(storage.nbytes());
        if (static_cast<std::uint64_t>(numel) > bytes / element || static_cast<std::uint64_t>(numel) * element != bytes)
            bad("tensor storage " + py::repr(record()) + " does not hold its " + py::repr(numel) + " elements");
        // One object per record and type, as torch.load gives one storage per key: writers
        // name the storage again for every view of it.
        auto same = storage_objects_.find(key);
        if (same != storage_objects_.end() && same->second->tensor_->scalar_type() == dtype) return same->second;
        const PickleObject* o = make_tensor(Kind::Storage, 1, true, [&] {
            return at::empty({0}, at::TensorOptions().dtype(dtype)).set_(storage, 0, {numel}, {1});
        });
        if (same == storage_objects_.end()) insert(storage_objects_, key, o);
        return o;
    }

    static std::vector<std::int64_t> int_tuple(const PickleObject* o, const char* what) {
        if (o->kind_ != Kind::Tuple) bad(std::string("malformed tensor ") + what);
        std::vector<std::int64_t> out;
        for (const PickleObject* x : o->items()) {
            if (x->kind_ != Kind::Int || x->i_ < 0) bad(std::string("malformed tensor ") + what);
            out.push_back(x->i_);
        }
        return out;
    }

    // _rebuild_tensor_v2(storage, offset, size, stride, requires_grad, hooks[, metadata]):
    // a view of the storage.
    const PickleObject* rebuild_tensor(const PickleObject* call) {
        const std::span<const PickleObject* const> args = call->items();
        if (args.size() < 6 || args.size() > 7 || args[0]->kind_ != Kind::Storage || args[1]->kind_ != Kind::Int ||
            args[1]->i_ < 0)
            bad("malformed tensor");
        const at::Tensor& storage = *args[0]->tensor_;
        const std::int64_t offset = args[1]->i_;
        const std::vector<std::int64_t> size = int_tuple(args[2], "size");
        const std::vector<std::int64_t> stride = int_tuple(args[3], "stride");
        if (size.size() != stride.size() || size.size() > 16) bad("malformed tensor shape");
        const auto options = at::TensorOptions().dtype(storage.scalar_type());
        if (std::find(size.begin(), size.end(), 0) != size.end())  // no elements: reads nothing
            return make_tensor(Kind::Tensor, size.size(), false, [&] { return at::empty(size, options); });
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
        return make_tensor(Kind::Tensor, size.size(), true,
                           [&] { return at::empty({0}, options).set_(storage.storage(), offset, size, stride); });
    }

    const PickleObject* reduce(const PickleObject* callable, const PickleObject* args) {
        if (callable->kind_ != Kind::Global || args->kind_ != Kind::Tuple) bad("malformed pickle: call");
        const std::string_view module = callable->s();
        const std::string_view name = callable->name();
        if (module == "torch._utils" && name == "_rebuild_tensor_v2") return rebuild_tensor(args);
        if (module == "collections" && name == "OrderedDict") {
            if (!args->items().empty()) bad("malformed pickle: OrderedDict arguments");
            return make(Kind::Dict);
        }
        // Type tags and typed lists of LibTorch's writer: the value is the first argument.
        if (module == "torch.jit._pickle" &&
            (name == "restore_type_tag" || name == "build_intlist" || name == "build_doublelist" ||
             name == "build_boollist" || name == "build_tensorlist" || name == "build_genericlist")) {
            if (args->items().empty()) bad("malformed pickle: " + global_text(*callable));
            return args->items()[0];
        }
        bad("unsupported global " + py::repr(global_text(*callable)));
    }

    const char* p_;
    const char* end_;
    Records& zip_;
    PickleBudget& budget_;
    PickleHeap& heap_;
    const PickleObject* none_;
    const PickleObject* true_;
    const PickleObject* false_;
    const PickleObject* empty_tuple_;
    const PickleObject* small_ints_[256] = {};
    std::vector<const PickleObject*> stack_;
    std::vector<std::size_t> marks_;
    std::vector<const PickleObject*> memo_;
    std::map<std::uint32_t, const PickleObject*> sparse_memo_;
    std::unordered_map<std::string_view, PickleObject*> texts_;
    std::unordered_map<std::pair<const PickleObject*, const PickleObject*>, std::size_t, PairHash> places_;
    std::unordered_map<const PickleObject*, c10::Storage> by_key_;
    std::unordered_map<const PickleObject*, const PickleObject*> storage_objects_;
    std::unordered_map<std::string, c10::Storage> storages_;
};

PickleTree read_pickle(std::string_view archive) {
    try {
        const std::uint64_t budget = kDecodedPerFileByte * archive.size() + kSpareDecoded;
        if (const auto declared = declared_record_bytes(archive); declared && *declared > budget)
            bad("records of " + std::to_string(*declared) + " bytes in a file of " + std::to_string(archive.size()) +
                " bytes");
        Records zip(archive);
        if (!zip.has("data.pkl")) bad("no data.pkl record");
        PickleTree tree(archive.size());
        auto [ptr, size] = zip.get("data.pkl");
        tree.parts_->program = std::move(ptr);
        PickleMachine machine(std::string_view(static_cast<const char*>(tree.parts_->program.get()), size), zip,
                              tree.parts_->budget, tree.parts_->heap);
        tree.root_ = machine.run();
        return tree;
    } catch (const c10::Error& e) {
        throw ValueError(e.what_without_backtrace());
    } catch (const std::bad_alloc&) {
        throw ValueError("sizes beyond memory");
    }
}

}  // namespace orvan::cabr
