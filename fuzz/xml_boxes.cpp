// Feeds arbitrary bytes to the box-file reader through a file, as the import does.
// Only the reader's own errors are expected; anything else is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "orvan/core/errors.h"
#include "orvan/lib/tally_reader.h"

namespace {

const std::string& scratch_path() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_xml_boxes_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { std::remove(scratch_path().c_str()); });
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratch_path();
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) std::abort();
    if (size && std::fwrite(data, 1, size, fp) != size) std::abort();
    std::fclose(fp);
    try {
        auto [boxes, labels] = orvan::lib::data_from_xml(path);
        if (boxes.size() != labels.size()) std::abort();
        for (auto l : labels)
            if (l != orvan::lib::CellClassId::OHC && l != orvan::lib::CellClassId::IHC) std::abort();
    } catch (const orvan::Exception&) {
    }
    return 0;
}
