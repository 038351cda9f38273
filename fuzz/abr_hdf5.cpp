// Feeds arbitrary bytes to the HDF5 recording reader through a file. Only the reader's own
// errors are expected; anything else (or a result out of order) is a finding, and so is a
// reading that leaves a libhdf5 object open, or whose heap at its peak, counted by the
// sanitizer's allocation hooks, passes the reader's bound for a file of its size and the
// allowance for libhdf5's caches.

#include <H5Fpublic.h>
#include <H5public.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "orvan/cabr/vault_reader.h"
#include "orvan/core/errors.h"
#include "peak_heap.h"
#include "scratch_file.h"

namespace {

// What libhdf5 holds beside the reading's own bound, whatever the file: its metadata cache
// (2 MiB at first), a chunk cache of 1 MiB for each of the two datasets, and the blocks it
// allocates while it opens a file and decodes its headers. The seeds peak at 0.5-2.7 MB over
// the reading's start (2 MiB of it the log's conversion buffers, which the bound counts), so
// the margin is some 15 MB above what libhdf5 took on any of them.
constexpr std::int64_t kLibhdf5Caches = std::int64_t{16} << 20;

// Stops the run after writing why where the sanitizer writes its report (its log file, else
// stderr): the fuzz test runs the fuzzer in fork mode, whose jobs' own output it never shows,
// and prints the reports.
[[noreturn]] __attribute__((format(printf, 1, 2))) void stop(const char* format, ...) {
    char line[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    __sanitizer_report_error_summary(line);
    std::abort();
}

// Every file, dataset, group and attribute a reading opens is closed when it returns or
// throws. One left open keeps its file open as well, and the next input, written to the same
// path, would be read through the old file's caches; LeakSanitizer sees libhdf5's table of
// open objects as reachable and says nothing. Datatypes are not counted: the C++ binding
// keeps its predefined ones open for the whole run.
void check_all_closed(std::size_t size) {
    constexpr unsigned kinds = H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_ATTR;
    const ssize_t open = H5Fget_obj_count(H5F_OBJ_ALL, kinds);
    if (open == 0) return;
    if (open < 0) stop("reading a recording of %zu bytes: libhdf5 cannot count its open objects", size);
    std::string which;
    for (const auto& [kind, name] : {std::pair{H5F_OBJ_FILE, "file"}, std::pair{H5F_OBJ_DATASET, "dataset"},
                                     std::pair{H5F_OBJ_GROUP, "group"}, std::pair{H5F_OBJ_ATTR, "attribute"}}) {
        const ssize_t n = H5Fget_obj_count(H5F_OBJ_ALL, kind);
        if (n != 0) which += (which.empty() ? "" : ", ") + std::to_string(n) + " " + name + (n == 1 ? "" : "s");
    }
    stop("reading a recording of %zu bytes left libhdf5 objects open: %s", size, which.c_str());
}

}  // namespace

// libhdf5 allocates sizes read from the file and mostly reports a failed allocation as an
// error: let malloc fail instead of stopping the run. libhdf5 1.10 itself still crashes on
// some damaged files (null copies after a failed cache allocation, over-reads while it
// decodes attributes); the fuzz test runs through fuzz/tolerate_crashes.py, which lets
// only crashes inside libhdf5 (and libaec, its szip codec) pass.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

// libhdf5 keeps freed blocks on free lists of its own and hands them out again, so an input
// that leaks one may malloc no more than it frees: libFuzzer's leak check, which looks only
// after such inputs, would pass it and blame a later one. Without the lists every block goes
// back to malloc, and ASan sees libhdf5's uses of freed blocks too (and the hooks its frees).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (H5set_free_list_limits(0, 0, 0, 0, 0, 0) < 0) std::abort();
    fuzzing::count_heap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzzing::write_input(data, size);
    const fuzzing::PeakHeap heap;
    std::int64_t held = -1;
    try {
        const auto experiments = orvan::cabr::load(path);
        held = heap.held();
        for (std::size_t i = 0; i < experiments.size(); ++i) {
            const auto& e = experiments[i];
            if (i && !(experiments[i - 1]->get_frequency() < e->get_frequency()))
                stop("reading a recording of %zu bytes gave experiment %zu out of frequency order", size, i);
            const auto& w = e->get_waveforms();
            for (std::size_t k = 1; k < w.size(); ++k)
                if (w[k - 1]->level() < w[k]->level())
                    stop("reading a recording of %zu bytes gave trace %zu of experiment %zu out of level order",
                         size, k, i);
        }
    } catch (const orvan::Exception&) {
    }
    if (held < 0) held = heap.held();
    check_all_closed(size);
    const std::uint64_t bound = orvan::cabr::reading_bound(size) + static_cast<std::uint64_t>(kLibhdf5Caches);
    if (static_cast<std::uint64_t>(held) > bound)
        stop("reading a recording of %zu bytes held %lld bytes of heap, more than its bound of %llu", size,
             static_cast<long long>(held), static_cast<unsigned long long>(bound));
    return 0;
}
