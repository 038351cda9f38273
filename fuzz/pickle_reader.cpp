// Feeds arbitrary bytes to the store's pickle reader as the bytes of an archive, and as the
// pickle of an archive LibTorch writes around them (a zip's checksums keep most mutations
// of an archive from reaching the pickle), then to the store itself through a file, as
// opening a store does. Only our own errors may come out; in the tree the reader returns,
// every dictionary key is a text and every tensor lies inside the storage it views
// (libtorch measures it; both ends are touched for ASan). The heap a reading holds at its
// peak, counted by the sanitizer's allocation hooks, stays in proportion to the archive.

#include <ATen/EmptyTensor.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvan/cabr/pickle_reader.h"
#include "orvan/cabr/trace_bank.h"
#include "our_errors.h"
#include "peak_heap.h"
#include "scratch_file.h"
#include "cabr/store_archive.h"

namespace {

using orvan::cabr::PickleObject;

// What a reading may hold: twenty-four bytes per byte of the archive (the reader's budget
// of twenty-three and the file's own bytes), and the fixed amounts a tiny file is granted
// (the reader's spare budgets and LibTorch's own tables). Opening the store is held to the
// same: the map it makes from the tree is counted in the reader's budget.
constexpr std::int64_t kHeldPerByte = 24;
constexpr std::int64_t kHeldFixed = 256 * 1024;

void touch(const at::Tensor& t) {
    if (!t.defined()) std::abort();
    if (t.numel() == 0) return;
    const std::size_t end = at::detail::computeStorageNbytes(t.sizes(), t.strides(), t.itemsize(),
                                                             static_cast<std::size_t>(t.storage_offset()));
    if (end > t.storage().nbytes()) std::abort();
    const volatile char* base = static_cast<const char*>(t.storage().data());
    (void)base[static_cast<std::size_t>(t.storage_offset()) * t.itemsize()];
    (void)base[end - 1];
}

// Walks every object once; containers may hold themselves.
void check(const PickleObject& root) {
    std::vector<const PickleObject*> todo{&root};
    std::unordered_set<const PickleObject*> seen{&root};
    auto visit = [&](const PickleObject* o) {
        if (!o) std::abort();
        if (seen.insert(o).second) todo.push_back(o);
    };
    volatile unsigned char sink = 0;
    while (!todo.empty()) {
        const PickleObject* o = todo.back();
        todo.pop_back();
        for (char c : o->s()) sink = sink ^ static_cast<unsigned char>(c);
        for (char c : o->name()) sink = sink ^ static_cast<unsigned char>(c);
        for (const PickleObject* item : o->items()) visit(item);
        std::unordered_set<std::string_view> keys;
        for (const auto& [k, v] : o->entries()) {
            if (!k || k->kind() != PickleObject::Kind::Str || !keys.insert(k->s()).second) std::abort();
            visit(k);
            visit(v);
        }
        if (o->kind() == PickleObject::Kind::Tensor || o->kind() == PickleObject::Kind::Storage) touch(o->tensor());
    }
}

void check_held(const char* what, std::size_t size, std::int64_t held) {
    const std::int64_t bound = kHeldPerByte * static_cast<std::int64_t>(size) + kHeldFixed;
    if (held > bound) {
        std::fprintf(stderr, "%s of %zu bytes held %lld bytes, more than %lld\n", what, size,
                     static_cast<long long>(held), static_cast<long long>(bound));
        std::abort();
    }
}

// Reads an archive and checks the tree, and the heap the reading held at its peak (until
// it returned or refused the archive).
void read(std::string_view archive) {
    const fuzzing::PeakHeap heap;
    std::int64_t held = -1;
    fuzzing::only_our_errors([&] {
        const auto tree = orvan::cabr::read_pickle(archive);
        held = heap.held();
        check(tree.root());
    });
    if (held < 0) held = heap.held();
    check_held("reading an archive", archive.size(), held);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::count_heap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    read(input);
    read(store_archive::around(input));
    const std::string& path = fuzzing::write_input(data, size);
    const fuzzing::PeakHeap heap;
    std::int64_t held = -1;
    fuzzing::only_our_errors([&] {
        const orvan::cabr::TraceBank bank(path);
        held = heap.held();
        for (const auto& [key, entry] : bank.store()) touch(entry.waveforms);
    });
    if (held < 0) held = heap.held();
    check_held("opening a store", size, held);
    return 0;
}
