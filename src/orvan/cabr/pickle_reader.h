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

private:
    friend class PickleMachine;

    Kind kind_ = Kind::None;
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

// Every object one pickle built, and the bytes its texts view; alive with the tree (the
// tensors keep their storages on their own).
class PickleTree {
public:
    PickleTree(PickleTree&&) noexcept;
    PickleTree& operator=(PickleTree&&) noexcept;
    ~PickleTree();

    // What the pickle returned.
    const PickleObject& root() const { return *root_; }

private:
    friend PickleTree read_pickle(std::string_view archive);
    struct Parts;
    PickleTree();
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
