#pragma once
// Bytes the process has allocated and not freed, all threads together: the sanitizer's
// exact count under AddressSanitizer, glibc's arenas and mapped blocks otherwise.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// g++ ships no header for the allocator's counters; its libasan has them all the same.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace test_heap {

inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

}  // namespace test_heap
