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
#include <string_view>
#include <utility>
#include <vector>

namespace orvan::cabr {

// One object of a pickle. A memo reference gives the same object again, so objects are
// shared, and a container may hold itself.
struct PickleObject {
    enum class Kind : std::uint8_t { None, Bool, Int, Float, Str, List, Tuple, Dict, Global, Storage, Tensor };
    Kind kind = Kind::None;
    bool b = false;
    std::int64_t i = 0;
    double f = 0.0;
    std::string_view s;     // Str; Global: its module. Views bytes the tree keeps.
    std::string_view name;  // Global
    std::vector<const PickleObject*> items;  // List, Tuple
    // Dict, in insertion order, each key a Str and none twice.
    std::vector<std::pair<const PickleObject*, const PickleObject*>> entries;
    // Tensor: a view inside its storage. Storage: all of its elements, on one axis.
    at::Tensor tensor;

    // The object's type as Python names it, for messages.
    const char* kind_name() const;
    // The value under a key of a Dict, nullptr when it has none.
    const PickleObject* find(std::string_view key) const;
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
// writers store records plainly, so every decoded byte and every object stand for about
// one byte of the file.
PickleTree read_pickle(std::string_view archive);

}  // namespace orvan::cabr
