// Feeds arbitrary bytes to the store's pickle reader as the bytes of an archive, then to
// the store itself through a file, as opening a store does. Only our own errors may come
// out; in the tree the reader returns, every dictionary key is a text and every tensor lies
// inside the storage it views (libtorch measures it; both ends are touched for ASan).

#include <ATen/EmptyTensor.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvan/cabr/pickle_reader.h"
#include "orvan/cabr/trace_bank.h"
#include "our_errors.h"
#include "scratch_file.h"

namespace {

using orvan::cabr::PickleObject;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::only_our_errors([&] {
        const auto tree = orvan::cabr::read_pickle(std::string_view(reinterpret_cast<const char*>(data), size));
        check(tree.root());
    });
    const std::string& path = fuzzing::write_input(data, size);
    fuzzing::only_our_errors([&] {
        const orvan::cabr::TraceBank bank(path);
        for (const auto& [key, entry] : bank.store()) touch(entry.waveforms);
    });
    return 0;
}
