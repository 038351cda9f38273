// Feeds arbitrary bytes to the text training reader as a recording with a fixed companion
// file beside it. Only the reader's own errors are expected; anything else is a finding.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvan/cabr/series_reader.h"
#include "orvan/core/errors.h"
#include "scratch_file.h"

namespace {

// "<scratch>-analyzed.txt": the companion the reader looks for first.
void write_companion(const std::string& recording) {
    static const bool done = [&] {
        const std::string path = recording + "-analyzed.txt";
        std::FILE* fp = std::fopen(path.c_str(), "wb");
        if (!fp) std::abort();
        std::fputs("Threshold (dB SPL): 50; 45\n", fp);
        std::fclose(fp);
        static std::string remove_at_exit = path;
        std::atexit([] { std::remove(remove_at_exit.c_str()); });
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzzing::write_input(data, size);
    write_companion(path);
    try {
        const auto out = orvan::cabr::parse_abr_file(path);
        if (!out) std::abort();  // the companion is always there
        const at::Tensor& t = out->first;
        if (t.dim() != 4 || t.size(0) != 1 || t.size(1) != 1 || t.size(2) < 10 || t.size(3) > 256) std::abort();
        if (out->second < 0 || out->second >= t.size(2)) std::abort();
    } catch (const orvan::Exception&) {
    }
    return 0;
}
