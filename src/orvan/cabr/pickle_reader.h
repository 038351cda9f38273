#pragma once
// The pickle of a LibTorch archive (the zip that Python's torch.save and LibTorch's
// pickle_save write), read from untrusted bytes.
//
// LibTorch's own unpickler reads only what LibTorch writes: files from Python's torch.save
// (SETITEM, APPEND, short LONG1) fail in it, and it was not made for untrusted bytes. This
// small machine knows the few opcodes and globals such archives hold, checks every length
// and index, rebuilds tensors as views of the archive's storages (as torch.load does), and
// keeps what it builds and decodes proportional to the archive's size.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace orvan::cabr {

// One object of a pickle. A memo reference gives the same object again, so objects are
// shared, and a container may hold itself. An object is small (kind and one word): what
// it holds beyond a number lives beside it in its tree, so that the objects a pickle makes
// of a byte or two each (empty lists and dicts, numbers) cost little more than their bytes.
class PickleObject {
public:
    enum class Kind : std::uint8_t { None, Bool, Int, Float, Str, List, Tuple, Dict, Global, Storage, Tensor };
    using Entry = std::pair<const PickleObject*, const PickleObject*>;

    Kind kind() const { return kind_; }
    // Bool, Int, Float; false or 0 for other kinds.
    bool b() const { return kind_ == Kind::Bool && b_; }
    std::int64_t i() const { return kind_ == Kind::Int ? i_ : 0; }
    double f() const { return kind_ == Kind::Float ? f_ : 0.0; }
    // Str; Global: its module. Views bytes the tree keeps. Empty for other kinds.
    std::string_view s() const;
    // Global; empty for other kinds.
    std::string_view name() const;
    // List, Tuple; empty for other kinds.
    std::span<const PickleObject* const> items() const;
    // Dict, in insertion order, each key a Str and none twice; empty for other kinds.
    std::span<const Entry> entries() const;
    // Tensor: a view inside its storage. Storage: all of its elements, on one axis.
    // Undefined for other kinds.
    const at::Tensor& tensor() const;

    // The object's type as Python names it, for messages.
    const char* kind_name() const;
    // The value under a key of a Dict, nullptr when it has none.
    const PickleObject* find(std::string_view key) const;
    // Marks the object for a reader of the tree, which may find it in many places (it
    // takes no room: the object has it spare); whether it was marked before.
    bool mark() const { return std::exchange(marked_, true); }

private:
    friend class PickleMachine;

    Kind kind_ = Kind::None;
    mutable bool marked_ = false;
    union {
        bool b_;
        std::int64_t i_ = 0;
        double f_;
        const std::string_view* text_;                // Str
        const std::pair<std::string_view, std::string_view>* global_;  // Global: module, name
        std::vector<const PickleObject*>* items_;     // List, Tuple; null while empty
        std::vector<Entry>* entries_;                 // Dict; null while empty
        const at::Tensor* tensor_;                    // Storage, Tensor
    };
};

// The memory one reading holds, in bytes, counted before it is taken against a limit in
// proportion to the file's size; past the limit the file is refused. What the pickle
// builds is counted here, and so is what a reader of the tree builds from it: a pickle
// may name one object in many places, which the tree holds once but a copy per place
// would multiply.
class PickleBudget {
public:
    explicit PickleBudget(std::uint64_t file_size);
    // ValueError, "more objects than a file of N bytes holds", past the limit.
    void spend(std::uint64_t bytes);
    // The same for a copy of what the tree holds once: with it the reading must stay within
    // a lower limit, so that a store whose keys share objects costs at most about sixteen
    // times its file.
    void spend_copy(std::uint64_t bytes);
    void give_back(std::uint64_t bytes) { held_ -= bytes; }
    std::uint64_t held() const { return held_; }
    // The most held at once.
    std::uint64_t peak() const { return peak_; }
    std::uint64_t limit() const { return limit_; }

    // The heap a request of n bytes takes from glibc's malloc: the request and a word, in
    // steps of 16 bytes, 32 at least.
    static constexpr std::uint64_t chunk(std::uint64_t n) { return n + 8 + 15 < 32 ? 32 : (n + 8 + 15) / 16 * 16; }

private:
    std::uint64_t file_size_;
    std::uint64_t limit_;
    std::uint64_t copy_limit_;
    std::uint64_t held_ = 0;
    std::uint64_t peak_ = 0;
};

// Every object one pickle built, and the bytes its texts view; alive with the tree (the
// tensors keep their storages on their own).
class PickleTree {
public:
    PickleTree(PickleTree&&) noexcept;
    PickleTree& operator=(PickleTree&&) noexcept;
    ~PickleTree();

    // What the pickle returned.
    const PickleObject& root() const { return *root_; }
    // What the reading holds so far; a reader of the tree counts what it builds from it here.
    PickleBudget& budget();

private:
    friend PickleTree read_pickle(std::string_view archive);
    struct Parts;
    explicit PickleTree(std::uint64_t file_size);
    std::unique_ptr<Parts> parts_;
    const PickleObject* root_ = nullptr;
};

// Runs the pickle "data.pkl" of the archive whose bytes are given, taking tensor storages
// from its "data/" records. ValueError for anything malformed, and for an archive whose
// records decode to, or whose pickle builds, more than its size allows: LibTorch's
// writers store records plainly, so every decoded byte stands for about one byte of the
// file, and what the pickle builds (objects, containers, the machine's stack and memo) is
// counted in bytes of memory against a fixed number per byte of the file.
PickleTree read_pickle(std::string_view archive);

}  // namespace orvan::cabr
