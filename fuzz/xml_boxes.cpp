// Feeds arbitrary bytes to the box-file reader through a file, as the import does.
// Only our own errors are expected; anything else is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvan/core/errors.h"
#include "orvan/lib/tally_reader.h"
#include "our_errors.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzzing::write_input(data, size);
    fuzzing::only_our_errors([&] {
        auto [boxes, labels] = orvan::lib::data_from_xml(path);
        if (boxes.size() != labels.size()) std::abort();
        for (auto l : labels)
            if (l != orvan::lib::CellClassId::OHC && l != orvan::lib::CellClassId::IHC) std::abort();
    });
    return 0;
}
