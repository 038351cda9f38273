// Feeds arbitrary bytes to the HDF5 recording reader through a file. Only the reader's own
// errors are expected; anything else (or a result out of order) is a finding.

#include <H5public.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvan/cabr/vault_reader.h"
#include "orvan/core/errors.h"
#include "scratch_file.h"

// libhdf5 allocates sizes read from the file and mostly reports a failed allocation as an
// error: let malloc fail instead of stopping the run. libhdf5 1.10 itself still crashes on
// some damaged files (null copies after a failed cache allocation, over-reads while it
// decodes attributes); the fuzz test runs through fuzz/tolerate_crashes.py, which lets
// only crashes inside libhdf5 pass.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

// libhdf5 keeps freed blocks on free lists of its own and hands them out again, so an input
// that leaks one may malloc no more than it frees: libFuzzer's leak check, which looks only
// after such inputs, would pass it and blame a later one. Without the lists every block goes
// back to malloc, and ASan sees libhdf5's uses of freed blocks too.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (H5set_free_list_limits(0, 0, 0, 0, 0, 0) < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzzing::write_input(data, size);
    try {
        const auto experiments = orvan::cabr::load(path);
        for (std::size_t i = 0; i < experiments.size(); ++i) {
            const auto& e = experiments[i];
            if (i && !(experiments[i - 1]->get_frequency() < e->get_frequency())) std::abort();
            const auto& w = e->get_waveforms();
            for (std::size_t k = 1; k < w.size(); ++k)
                if (w[k - 1]->level() < w[k]->level()) std::abort();
        }
    } catch (const orvan::Exception&) {
    }
    return 0;
}
