#pragma once
// The heap an input's work holds at its peak, counted by the sanitizer's allocation hooks
// (every block, the libraries' too). A target installs the hooks once, in
// LLVMFuzzerInitialize; a PeakHeap measures from where the heap stood when it was made.

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fuzzing {

namespace heap_detail {

inline std::atomic<std::int64_t> live{0};
inline std::atomic<std::int64_t> peak{0};

inline void on_malloc(const volatile void*, std::size_t n) {
    const std::int64_t now = live += static_cast<std::int64_t>(n);
    std::int64_t was = peak.load();
    while (now > was && !peak.compare_exchange_weak(was, now)) {
    }
}

inline void on_free(const volatile void* p) {
    if (p) live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}

}  // namespace heap_detail

inline void count_heap() {
    __sanitizer_install_malloc_and_free_hooks(heap_detail::on_malloc, heap_detail::on_free);
}

// One measurement at a time: making one starts the peak afresh.
class PeakHeap {
public:
    PeakHeap() : start_(heap_detail::live.load()) { heap_detail::peak = start_; }
    std::int64_t held() const { return heap_detail::peak.load() - start_; }

private:
    std::int64_t start_;
};

}  // namespace fuzzing
