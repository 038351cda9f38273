#include "orvan/cabr/trace_bank.h"

#include <ATen/core/Dict.h>
#include <ATen/core/List.h>
#include <ATen/core/ivalue.h>
#include <ATen/ops/empty.h>
#include <ATen/ops/from_blob.h>
#include <c10/util/Exception.h>
#include <caffe2/serialize/inline_container.h>
#include <caffe2/serialize/read_adapter_interface.h>
#include <torch/csrc/jit/serialization/pickle.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/core/safe_save.h"
#include "orvan/core/warn.h"

namespace orvan::cabr {

namespace {

constexpr const char* kFileName = "trace_bank.trch";
constexpr std::int64_t kMaxSamples = 256;

const char* const kEntryKeys[] = {"waveforms", "levels", "threshold", "frequency", "filter_params"};

// ---- writing ---------------------------------------------------------------------

c10::IValue number_value(const Number& n) {
    return n.is_int() ? c10::IValue(n.as_int()) : c10::IValue(n.to_double());
}

c10::IValue entry_value(const TraceBankEntry& e) {
    c10::impl::GenericDict d(c10::StringType::get(), c10::AnyType::get());
    d.insert("waveforms", e.waveforms);
    c10::impl::GenericList levels(c10::AnyType::get());
    levels.reserve(e.levels.size());
    for (const Number& l : e.levels) levels.push_back(number_value(l));
    d.insert("levels", levels);
    switch (e.threshold.kind()) {
        case state::ThresholdVerdict::Kind::AllAbove: d.insert("threshold", std::string("ALL_ABOVE")); break;
        case state::ThresholdVerdict::Kind::AllBelow: d.insert("threshold", std::string("ALL_BELOW")); break;
        default: d.insert("threshold", number_value(e.threshold.level())); break;
    }
    d.insert("frequency", number_value(e.frequency));
    c10::impl::GenericDict filter(c10::StringType::get(), c10::AnyType::get());
    if (e.filter_params) {
        filter.insert("f0", number_value(e.filter_params->f0));
        filter.insert("f1", number_value(e.filter_params->f1));
        filter.insert("order", number_value(e.filter_params->order));
    }
    d.insert("filter_params", filter);
    return d;
}

// ---- reading ---------------------------------------------------------------------
//
// LibTorch's own unpickler reads only what LibTorch writes: files from Python's torch.save
// (SETITEM, APPEND, short LONG1) fail in it, and it was not made for untrusted bytes. The
// store is read instead by a small pickle machine that knows the few opcodes and globals
// a store holds, checks every length and index, and builds tensors only from storages
// that cover them.

[[noreturn]] void bad(const std::string& why) {
    throw ValueError(why);
}

struct Obj {
    enum class Kind { None, Bool, Int, Float, Str, List, Tuple, Dict, Global, Storage, Tensor };
    Kind kind = Kind::None;
    bool b = false;
    std::int64_t i = 0;
    double f = 0.0;
    std::string s;  // Str; Global as "module name"
    std::vector<Obj*> items;                       // List, Tuple
    std::vector<std::pair<Obj*, Obj*>> entries;    // Dict, in insertion order
    std::unordered_map<std::string, std::size_t> places;  // Dict: key -> index in entries
    at::ScalarType dtype = at::kFloat;             // Storage
    std::shared_ptr<const std::vector<char>> bytes;  // Storage
    at::Tensor tensor;
};

const char* kind_name(const Obj& o) {
    switch (o.kind) {
        case Obj::Kind::None: return "NoneType";
        case Obj::Kind::Bool: return "bool";
        case Obj::Kind::Int: return "int";
        case Obj::Kind::Float: return "float";
        case Obj::Kind::Str: return "str";
        case Obj::Kind::List: return "list";
        case Obj::Kind::Tuple: return "tuple";
        case Obj::Kind::Dict: return "dict";
        case Obj::Kind::Global: return "global";
        case Obj::Kind::Storage: return "storage";
        case Obj::Kind::Tensor: return "Tensor";
    }
    return "object";
}

// The storage classes a tensor may come from, by their global name.
bool storage_type(const std::string& name, at::ScalarType& out) {
    static const std::pair<const char*, at::ScalarType> kTypes[] = {
        {"torch FloatStorage", at::kFloat}, {"torch DoubleStorage", at::kDouble}, {"torch HalfStorage", at::kHalf},
        {"torch LongStorage", at::kLong},   {"torch IntStorage", at::kInt},       {"torch ShortStorage", at::kShort},
        {"torch CharStorage", at::kChar},   {"torch ByteStorage", at::kByte},     {"torch BoolStorage", at::kBool},
    };
    for (const auto& [n, t] : kTypes)
        if (name == n) {
            out = t;
            return true;
        }
    return false;
}

class Unpickler {
public:
    Unpickler(const char* data, std::size_t size, caffe2::serialize::PyTorchStreamReader& zip)
        : p_(data), end_(data + size), zip_(zip) {}

    Obj* run() {
        while (true) {
            const auto op = static_cast<unsigned char>(byte());
            switch (op) {
                case 0x80: byte(); break;                // PROTO
                case 0x95: take(8); break;               // FRAME
                case '.': return pop();                  // STOP
                case '(': marks_.push_back(stack_.size()); break;
                case 'N': push(make(Obj::Kind::None)); break;
                case 0x88: push_bool(true); break;       // NEWTRUE
                case 0x89: push_bool(false); break;      // NEWFALSE
                case 'K': push_int(static_cast<unsigned char>(byte())); break;
                case 'M': push_int(static_cast<std::int64_t>(le(2))); break;
                case 'J': push_int(static_cast<std::int32_t>(static_cast<std::uint32_t>(le(4)))); break;
                case 0x8a: push_int(long1()); break;     // LONG1
                case 'G': push_float(); break;           // BINFLOAT
                case 'X': push_str(le(4)); break;        // BINUNICODE
                case 0x8c: push_str(le(1)); break;       // SHORT_BINUNICODE
                case 0x8d: push_str(le(8)); break;       // BINUNICODE8
                case 'c': {                              // GLOBAL
                    std::string module = line();
                    std::string name = line();
                    push_global(module + " " + name);
                    break;
                }
                case 0x93: {                             // STACK_GLOBAL
                    Obj* name = pop();
                    Obj* module = pop();
                    if (name->kind != Obj::Kind::Str || module->kind != Obj::Kind::Str) bad("malformed global");
                    push_global(module->s + " " + name->s);
                    break;
                }
                case 'q': memo_put(static_cast<std::uint32_t>(le(1))); break;  // BINPUT
                case 'r': memo_put(static_cast<std::uint32_t>(le(4))); break;  // LONG_BINPUT
                case 0x94: memo_put(static_cast<std::uint32_t>(memo_.size())); break;  // MEMOIZE
                case 'h': memo_get(static_cast<std::uint32_t>(le(1))); break;  // BINGET
                case 'j': memo_get(static_cast<std::uint32_t>(le(4))); break;  // LONG_BINGET
                case '}': push(make(Obj::Kind::Dict)); break;
                case ']': push(make(Obj::Kind::List)); break;
                case ')': push(make(Obj::Kind::Tuple)); break;
                case 0x85: tuple_of(1); break;           // TUPLE1
                case 0x86: tuple_of(2); break;           // TUPLE2
                case 0x87: tuple_of(3); break;           // TUPLE3
                case 't': {                              // TUPLE
                    std::vector<Obj*> items = pop_mark();
                    Obj* t = make(Obj::Kind::Tuple);
                    t->items = std::move(items);
                    push(t);
                    break;
                }
                case 'l': {                              // LIST
                    std::vector<Obj*> items = pop_mark();
                    Obj* l = make(Obj::Kind::List);
                    l->items = std::move(items);
                    push(l);
                    break;
                }
                case 'd': {                              // DICT
                    std::vector<Obj*> items = pop_mark();
                    Obj* d = make(Obj::Kind::Dict);
                    set_items(d, items);
                    push(d);
                    break;
                }
                case 'a': {                              // APPEND
                    Obj* v = pop();
                    list_top()->items.push_back(v);
                    break;
                }
                case 'e': {                              // APPENDS
                    std::vector<Obj*> items = pop_mark();
                    Obj* l = list_top();
                    l->items.insert(l->items.end(), items.begin(), items.end());
                    break;
                }
                case 's': {                              // SETITEM
                    Obj* v = pop();
                    Obj* k = pop();
                    set_items(dict_top(), {k, v});
                    break;
                }
                case 'u': {                              // SETITEMS
                    std::vector<Obj*> items = pop_mark();
                    set_items(dict_top(), items);
                    break;
                }
                case '0': pop(); break;                  // POP
                case '1': pop_mark(); break;             // POP_MARK
                case '2': push(top()); break;            // DUP
                case 'Q': push(persistent_load(pop())); break;  // BINPERSID
                case 'R': {                              // REDUCE
                    Obj* args = pop();
                    Obj* callable = pop();
                    push(reduce(callable, args));
                    break;
                }
                default: bad("unsupported pickle opcode " + py::repr(static_cast<std::int64_t>(op)));
            }
        }
    }

private:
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
    std::string line() {
        const char* start = p_;
        while (p_ != end_ && *p_ != '\n') ++p_;
        if (p_ == end_) bad("the pickle ends early");
        std::string s(start, p_);
        ++p_;
        return s;
    }

    Obj* make(Obj::Kind kind) {
        arena_.push_back(std::make_unique<Obj>());
        arena_.back()->kind = kind;
        return arena_.back().get();
    }
    void push(Obj* o) { stack_.push_back(o); }
    Obj* top() {
        if (stack_.size() <= floor()) bad("malformed pickle: empty stack");
        return stack_.back();
    }
    Obj* pop() {
        Obj* o = top();
        stack_.pop_back();
        return o;
    }
    std::size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
    std::vector<Obj*> pop_mark() {
        if (marks_.empty()) bad("malformed pickle: no mark");
        const std::size_t m = marks_.back();
        marks_.pop_back();
        std::vector<Obj*> items(stack_.begin() + static_cast<std::ptrdiff_t>(m), stack_.end());
        stack_.resize(m);
        return items;
    }
    Obj* list_top() {
        Obj* l = top();
        if (l->kind != Obj::Kind::List) bad("malformed pickle: append to a " + std::string(kind_name(*l)));
        return l;
    }
    Obj* dict_top() {
        Obj* d = top();
        if (d->kind != Obj::Kind::Dict) bad("malformed pickle: item set on a " + std::string(kind_name(*d)));
        return d;
    }
    // Python's dict: a key set again keeps its place and takes the new value.
    void set_items(Obj* d, const std::vector<Obj*>& items) {
        if (items.size() % 2) bad("malformed pickle: odd item list");
        for (std::size_t k = 0; k < items.size(); k += 2) {
            Obj* key = items[k];
            if (key->kind != Obj::Kind::Str) bad(std::string("a dictionary key of type ") + kind_name(*key));
            // Indexed: a scan per item would make a file of many keys take quadratic time.
            const auto [place, added] = d->places.try_emplace(key->s, d->entries.size());
            if (added)
                d->entries.emplace_back(key, items[k + 1]);
            else
                d->entries[place->second].second = items[k + 1];
        }
    }
    void push_bool(bool v) {
        Obj* o = make(Obj::Kind::Bool);
        o->b = v;
        push(o);
    }
    void push_int(std::int64_t v) {
        Obj* o = make(Obj::Kind::Int);
        o->i = v;
        push(o);
    }
    void push_float() {
        std::uint64_t bits = 0;
        const auto* b = reinterpret_cast<const unsigned char*>(take(8));
        for (int k = 0; k < 8; ++k) bits = (bits << 8) | b[k];  // big-endian
        Obj* o = make(Obj::Kind::Float);
        std::memcpy(&o->f, &bits, sizeof bits);
        push(o);
    }
    void push_str(std::uint64_t n) {
        Obj* o = make(Obj::Kind::Str);
        const char* s = take(n);
        o->s.assign(s, n);
        push(o);
    }
    void push_global(std::string name) {
        Obj* o = make(Obj::Kind::Global);
        o->s = std::move(name);
        push(o);
    }
    void tuple_of(std::size_t n) {
        if (stack_.size() < floor() + n) bad("malformed pickle: empty stack");
        Obj* t = make(Obj::Kind::Tuple);
        t->items.assign(stack_.end() - static_cast<std::ptrdiff_t>(n), stack_.end());
        stack_.resize(stack_.size() - n);
        push(t);
    }
    void memo_put(std::uint32_t index) {
        memo_[index] = top();
    }
    void memo_get(std::uint32_t index) {
        auto it = memo_.find(index);
        if (it == memo_.end()) bad("malformed pickle: unknown memo entry");
        push(it->second);
    }

    // ('storage', storage class, record key, location, element count)
    Obj* persistent_load(Obj* pid) {
        if (pid->kind != Obj::Kind::Tuple || pid->items.size() != 5 || pid->items[0]->kind != Obj::Kind::Str ||
            pid->items[0]->s != "storage" || pid->items[1]->kind != Obj::Kind::Global ||
            pid->items[2]->kind != Obj::Kind::Str || pid->items[4]->kind != Obj::Kind::Int)
            bad("malformed tensor storage reference");
        Obj* s = make(Obj::Kind::Storage);
        if (!storage_type(pid->items[1]->s, s->dtype)) bad("unsupported storage " + py::repr(pid->items[1]->s));
        const std::int64_t numel = pid->items[4]->i;
        const std::string record = "data/" + pid->items[2]->s;
        if (numel < 0 || !zip_.hasRecord(record)) bad("missing tensor storage " + py::repr(record));
        auto [ptr, size] = zip_.getRecord(record);
        const auto element = static_cast<std::uint64_t>(c10::elementSize(s->dtype));
        if (static_cast<std::uint64_t>(numel) > size / element || static_cast<std::uint64_t>(numel) * element != size)
            bad("tensor storage " + py::repr(record) + " does not hold its " + py::repr(numel) + " elements");
        const char* data = static_cast<const char*>(ptr.get());
        s->bytes = std::make_shared<const std::vector<char>>(data, data + size);
        return s;
    }

    static std::vector<std::int64_t> int_tuple(const Obj* o, const char* what) {
        if (o->kind != Obj::Kind::Tuple) bad(std::string("malformed tensor ") + what);
        std::vector<std::int64_t> out;
        for (const Obj* x : o->items) {
            if (x->kind != Obj::Kind::Int || x->i < 0) bad(std::string("malformed tensor ") + what);
            out.push_back(x->i);
        }
        return out;
    }

    // _rebuild_tensor_v2(storage, offset, size, stride, requires_grad, hooks[, metadata])
    Obj* rebuild_tensor(const Obj* args) {
        if (args->items.size() < 6 || args->items.size() > 7 || args->items[0]->kind != Obj::Kind::Storage ||
            args->items[1]->kind != Obj::Kind::Int || args->items[1]->i < 0)
            bad("malformed tensor");
        const Obj* storage = args->items[0];
        const std::vector<std::int64_t> size = int_tuple(args->items[2], "size");
        const std::vector<std::int64_t> stride = int_tuple(args->items[3], "stride");
        if (size.size() != stride.size() || size.size() > 16) bad("malformed tensor shape");
        const auto element = static_cast<std::uint64_t>(c10::elementSize(storage->dtype));
        const std::uint64_t available = storage->bytes->size() / element;
        // The last element reached must lie inside the storage.
        unsigned __int128 last = static_cast<std::uint64_t>(args->items[1]->i);
        unsigned __int128 count = 1;
        for (std::size_t k = 0; k < size.size(); ++k) {
            count *= static_cast<std::uint64_t>(size[k]);
            if (size[k] > 0) last += static_cast<unsigned __int128>(size[k] - 1) * static_cast<std::uint64_t>(stride[k]);
            if (count > available + 1 || last > static_cast<unsigned __int128>(available) + (std::uint64_t{1} << 62))
                bad("tensor beyond its storage");
        }
        if (count > 0 && last >= available) bad("tensor beyond its storage");
        Obj* t = make(Obj::Kind::Tensor);
        if (count == 0) {
            t->tensor = at::empty(size, at::TensorOptions().dtype(storage->dtype));
        } else {
            char* base = const_cast<char*>(storage->bytes->data()) + args->items[1]->i * static_cast<std::int64_t>(element);
            t->tensor = at::from_blob(base, size, stride, at::TensorOptions().dtype(storage->dtype)).clone(at::MemoryFormat::Contiguous);
        }
        return t;
    }

    Obj* reduce(Obj* callable, Obj* args) {
        if (callable->kind != Obj::Kind::Global || args->kind != Obj::Kind::Tuple) bad("malformed pickle: call");
        const std::string& name = callable->s;
        if (name == "torch._utils _rebuild_tensor_v2") return rebuild_tensor(args);
        if (name == "collections OrderedDict") {
            if (!args->items.empty()) bad("malformed pickle: OrderedDict arguments");
            return make(Obj::Kind::Dict);
        }
        // Type tags and typed lists of LibTorch's writer: the value is the first argument.
        if (name == "torch.jit._pickle restore_type_tag" || name == "torch.jit._pickle build_intlist" ||
            name == "torch.jit._pickle build_doublelist" || name == "torch.jit._pickle build_boollist" ||
            name == "torch.jit._pickle build_tensorlist" || name == "torch.jit._pickle build_genericlist") {
            if (args->items.empty()) bad("malformed pickle: " + name);
            return args->items[0];
        }
        bad("unsupported global " + py::repr(name));
    }

    const char* p_;
    const char* end_;
    caffe2::serialize::PyTorchStreamReader& zip_;
    std::vector<std::unique_ptr<Obj>> arena_;
    std::vector<Obj*> stack_;
    std::vector<std::size_t> marks_;
    std::unordered_map<std::uint32_t, Obj*> memo_;
};

// The zip archive in memory, for LibTorch's archive reader.
class BufferAdapter : public caffe2::serialize::ReadAdapterInterface {
public:
    explicit BufferAdapter(const std::vector<char>& bytes) : bytes_(bytes) {}
    std::size_t size() const override { return bytes_.size(); }
    std::size_t read(std::uint64_t pos, void* buf, std::size_t n, const char*) const override {
        if (pos >= bytes_.size()) return 0;
        n = std::min<std::uint64_t>(n, bytes_.size() - pos);
        std::memcpy(buf, bytes_.data() + pos, n);
        return n;
    }

private:
    const std::vector<char>& bytes_;
};

// Names the file, entry and field of whatever is wrong with a loaded entry.
struct EntryCheck {
    const std::string& path;
    const std::string& key;

    [[noreturn]] void fail(const std::string& field, const std::string& why) const {
        throw ValueError(path + ": entry " + py::repr(key) + ", field " + py::repr(field) + ": " + why);
    }

    Number number(const std::string& field, const Obj* v) const {
        if (v->kind == Obj::Kind::Int) return Number(v->i);
        if (v->kind == Obj::Kind::Float) return Number(v->f);
        fail(field, std::string("expected a number, got ") + kind_name(*v));
    }
};

const Obj* find(const Obj* dict, const char* name) {
    for (const auto& [k, v] : dict->entries)
        if (k->s == name) return v;
    return nullptr;
}

TraceBankEntry entry_from(const Obj* v, const std::string& path, const std::string& key) {
    const EntryCheck check{path, key};
    if (v->kind != Obj::Kind::Dict)
        throw ValueError(path + ": entry " + py::repr(key) + ": expected a dictionary, got " + kind_name(*v));
    for (const auto& item : v->entries)
        if (std::find(std::begin(kEntryKeys), std::end(kEntryKeys), item.first->s) == std::end(kEntryKeys))
            check.fail(item.first->s, "not a field of a store entry");
    auto field = [&](const char* name) {
        const Obj* f = find(v, name);
        if (!f) check.fail(name, "missing");
        return f;
    };

    TraceBankEntry e;

    const Obj* w = field("waveforms");
    if (w->kind != Obj::Kind::Tensor) check.fail("waveforms", std::string("expected a tensor, got ") + kind_name(*w));
    const at::Tensor& t = w->tensor;
    if (t.scalar_type() != at::kFloat || t.dim() != 4 || t.size(0) != 1 || t.size(1) != 1 || t.size(3) > kMaxSamples)
        check.fail("waveforms", "expected a float32 tensor of 1 x 1 x L x N with N at most 256");
    e.waveforms = t;

    const Obj* levels = field("levels");
    if (levels->kind != Obj::Kind::List) check.fail("levels", std::string("expected a list, got ") + kind_name(*levels));
    for (const Obj* l : levels->items) e.levels.push_back(check.number("levels", l));
    if (static_cast<std::int64_t>(e.levels.size()) != t.size(2))
        check.fail("levels", "holds " + py::repr(static_cast<std::int64_t>(e.levels.size())) + " levels for " +
                                 py::repr(t.size(2)) + " traces");

    const Obj* thr = field("threshold");
    if (thr->kind == Obj::Kind::Str) {
        if (thr->s == "ALL_ABOVE")
            e.threshold = state::ThresholdVerdict::all_above();
        else if (thr->s == "ALL_BELOW")
            e.threshold = state::ThresholdVerdict::all_below();
        else
            check.fail("threshold", "expected \"ALL_ABOVE\", \"ALL_BELOW\" or a level, got " + py::repr(thr->s));
    } else {
        e.threshold = state::ThresholdVerdict::at_level(check.number("threshold", thr));
    }

    e.frequency = check.number("frequency", field("frequency"));

    const Obj* fp = field("filter_params");
    if (fp->kind != Obj::Kind::Dict)
        check.fail("filter_params", std::string("expected a dictionary, got ") + kind_name(*fp));
    if (!fp->entries.empty()) {
        if (fp->entries.size() != 3) check.fail("filter_params", "expected {} or \"f0\", \"f1\" and \"order\"");
        auto param = [&](const char* name) {
            const Obj* p = find(fp, name);
            if (!p) check.fail("filter_params", std::string("missing \"") + name + "\"");
            return check.number("filter_params", p);
        };
        e.filter_params = StoredFilter{param("f0"), param("f1"), param("order")};
    }
    return e;
}

// The store map of a file's bytes; ValueError naming the path for anything malformed.
OrderedDict<std::string, TraceBankEntry> parse_store(const std::vector<char>& bytes, const std::string& path) {
    try {
        caffe2::serialize::PyTorchStreamReader zip(std::make_shared<BufferAdapter>(bytes));
        if (!zip.hasRecord("data.pkl")) bad("no data.pkl record");
        auto [ptr, size] = zip.getRecord("data.pkl");
        Unpickler unpickler(static_cast<const char*>(ptr.get()), size, zip);
        const Obj* root = unpickler.run();
        if (root->kind != Obj::Kind::Dict) bad(std::string("expected a dictionary, got ") + kind_name(*root));
        OrderedDict<std::string, TraceBankEntry> out;
        for (const auto& [k, v] : root->entries) out.set(k->s, entry_from(v, path, k->s));
        return out;
    } catch (const ValueError& e) {
        const std::string what = e.what();
        if (what.rfind(path + ":", 0) == 0) throw;
        throw ValueError(path + ": not a store file: " + what);
    } catch (const c10::Error& e) {
        throw ValueError(path + ": not a store file: " + e.what_without_backtrace());
    } catch (const std::bad_alloc&) {
        throw ValueError(path + ": not a store file: sizes beyond memory");
    }
}

}  // namespace

// ---- TraceBank -------------------------------------------------------------------

TraceBank::TraceBank() : TraceBank(default_location()) {}

TraceBank::TraceBank(std::string store_file) {
    store_file_location_ = std::move(store_file);
    load();
}

std::string TraceBank::default_location() {
    QString dir;
    if (const char* env = std::getenv("ORVAN_CABR_DIR"); env && *env) {
        dir = QString::fromLocal8Bit(env);
    } else {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (data.isEmpty()) throw OSError("no data folder for the ABR store; set ORVAN_CABR_DIR");
        dir = data + QStringLiteral("/orvan/cabr");
    }
    return QDir(dir).filePath(QString::fromLatin1(kFileName)).toStdString();
}

std::string TraceBank::key_of(const state::ABRExperiment& experiment) {
    return experiment.get_filepath() + experiment.get_frequency().repr();
}

void TraceBank::load() {
    const QFileInfo info(QString::fromStdString(store_file_location_));
    if (!info.exists()) return;
    const std::string& path = store_file_location_;

    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        throw OSError("cannot read " + path + ": " + file.errorString().toStdString());
    std::vector<char> bytes;
    try {
        const qint64 size = file.size();
        if (size < 0) throw OSError("cannot read " + path + ": " + file.errorString().toStdString());
        bytes.resize(static_cast<std::size_t>(size));
        qint64 got = 0;
        while (got < size) {
            const qint64 n = file.read(bytes.data() + got, size - got);
            if (n <= 0) throw OSError("cannot read " + path + ": " + file.errorString().toStdString());
            got += n;
        }
    } catch (const std::bad_alloc&) {
        throw OSError("cannot read " + path + ": the file does not fit in memory");
    }

    store_ = parse_store(bytes, path);
}

at::Tensor TraceBank::_waveform_mat_from_experiment(const state::ABRExperiment& experiment) {
    const auto& waveforms = experiment.get_waveforms();
    if (waveforms.empty()) throw ValueError(experiment.get_filepath() + ": the experiment holds no traces");
    const std::size_t n = waveforms.front()->size();
    for (const auto& w : waveforms)
        if (w->size() != n)
            throw ValueError(experiment.get_filepath() + ": traces of unequal length (" +
                             py::repr(static_cast<std::int64_t>(n)) + " and " +
                             py::repr(static_cast<std::int64_t>(w->size())) + " samples)");
    const auto rows = static_cast<std::int64_t>(waveforms.size());
    const std::int64_t cols = std::min<std::int64_t>(static_cast<std::int64_t>(n), kMaxSamples);
    at::Tensor out = at::empty({1, 1, rows, cols}, at::kFloat);
    float* p = out.data_ptr<float>();
    for (const auto& w : waveforms) {
        const double* d = w->data().data();
        for (std::int64_t c = 0; c < cols; ++c) *p++ = static_cast<float>(d[c]);
    }
    return out;
}

TraceBank& TraceBank::add_experiment(const state::ABRExperimentPtr& experiment, bool autosave, bool overwrite) {
    return add_experiment(std::vector<state::ABRExperimentPtr>{experiment}, autosave, overwrite);
}

TraceBank& TraceBank::add_experiment(const std::vector<state::ABRExperimentPtr>& experiments, bool autosave,
                                     bool overwrite) {
    for (const auto& e : experiments)
        if (!e) throw RuntimeError("Only a single, or list of multiple, ABRExperiments may be added to the store.");

    for (const auto& experiment : experiments) {
        std::vector<Number> levels = experiment->get_levels();
        const state::ThresholdVerdict read = experiment->get_threshold();
        const Number frequency = experiment->get_frequency();
        at::Tensor waveforms = _waveform_mat_from_experiment(*experiment);

        state::ThresholdVerdict threshold = read;
        if (experiment->all_above_threshold())
            threshold = state::ThresholdVerdict::all_above();
        else if (experiment->all_below_threshold())
            threshold = state::ThresholdVerdict::all_below();
        if (threshold.is_none()) throw RuntimeError("Threshold must be set before adding to Trace Bank...");

        const std::string key = key_of(*experiment);
        if (const TraceBankEntry* held = store_.find(key)) {
            // No separator in the key: "exp1" at 6 and "exp" at 16 meet under one key.
            if (held->frequency.repr() != frequency.repr())
                throw ValueError("the store key " + py::repr(key) + " is held by an experiment at frequency " +
                                 held->frequency.repr() + ", not " + frequency.repr());
            if (!overwrite) {
                warn("The ABR file has been previously written to the store and has been skipped. To disable "
                     "this behavior, pass the keyword argument overwrite=True to this function.");
                continue;
            }
        }

        TraceBankEntry entry;
        entry.waveforms = std::move(waveforms);
        entry.levels = std::move(levels);
        entry.threshold = threshold;
        entry.frequency = frequency;
        if (const auto fp = experiment->get_filter_params())
            entry.filter_params = StoredFilter{Number(fp->f0), Number(fp->f1), Number(fp->order)};
        store_.set(key, std::move(entry));
    }
    if (autosave) save();
    return *this;
}

bool TraceBank::contains(const state::ABRExperimentPtr& experiment) const {
    if (!experiment) return false;
    const TraceBankEntry* held = store_.find(key_of(*experiment));
    return held && held->frequency.repr() == experiment->get_frequency().repr();
}

const TraceBankEntry& TraceBank::at(const std::string& key) const {
    const TraceBankEntry* held = store_.find(key);
    if (!held) throw KeyError(key);
    return *held;
}

const TraceBankEntry& TraceBank::at(const state::ABRExperimentPtr& experiment) const {
    if (!experiment) throw KeyError("item is not in store.");
    const std::string key = key_of(*experiment);
    const TraceBankEntry* held = store_.find(key);
    if (!held || held->frequency.repr() != experiment->get_frequency().repr()) throw KeyError(key);
    return *held;
}

std::vector<std::pair<std::string, TraceBankEntry>> TraceBank::items() const {
    std::vector<std::pair<std::string, TraceBankEntry>> out;
    out.reserve(store_.size());
    for (const auto& [k, v] : store_) out.emplace_back(k, v);
    return out;
}

TraceBank& TraceBank::save() {
    const QFileInfo info(QString::fromStdString(store_file_location_));
    if (!QDir().mkpath(info.absolutePath()))
        throw OSError("cannot make the folder " + info.absolutePath().toStdString() + " for " +
                      store_file_location_);
    write(store_file_location_);
    return *this;
}

TraceBank& TraceBank::save_as(const std::string& filepath) {
    write(filepath);
    return *this;
}

void TraceBank::write(const std::string& path) const {
    c10::impl::GenericDict root(c10::StringType::get(), c10::AnyType::get());
    for (const auto& [key, entry] : store_) root.insert(key, entry_value(entry));
    std::vector<char> bytes;
    try {
        bytes = torch::jit::pickle_save(root);
    } catch (const c10::Error& e) {
        throw OSError("cannot save " + path + ": " + e.what_without_backtrace());
    }
    SafeSave out(path);
    out.write(std::string_view(bytes.data(), bytes.size()));
    out.commit();
}

}  // namespace orvan::cabr
