// Feeds arbitrary bytes to the box-file reader through a file, as the import does.
// Only our own errors are expected; anything else is a finding. Nested objects make the
// result grow with the square of the input, so each input is first read under a limit
// that a few kilobytes can pass: a result it lets through must stay within it, and a
// result it refuses must really be larger.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/errors.h"
#include "orvan/lib/tally_reader.h"
#include "our_errors.h"
#include "scratch_file.h"

namespace {

constexpr std::size_t kLimit = 256;

void check(const orvan::lib::BoxesAndLabels& result, std::size_t limit) {
    const auto& [boxes, labels] = result;
    if (boxes.size() != labels.size() || boxes.size() > limit) std::abort();
    for (auto l : labels)
        if (l != orvan::lib::CellClassId::OHC && l != orvan::lib::CellClassId::IHC) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzzing::write_input(data, size);
    fuzzing::only_our_errors([&] {
        std::optional<orvan::lib::BoxesAndLabels> within;
        try {
            within = orvan::lib::data_from_xml(path, kLimit);
        } catch (const orvan::ValueError& e) {
            if (!std::string_view(e.what()).starts_with("too many boxes")) throw;
        }
        if (within) return check(*within, kLimit);
        const auto full = orvan::lib::data_from_xml(path);
        check(full, orvan::lib::kMaxBoxes);
        if (full.first.size() <= kLimit) {
            std::fprintf(stderr, "refused under a limit of %zu, but gives %zu boxes\n", kLimit, full.first.size());
            std::abort();
        }
    });
    return 0;
}
