#pragma once
// How one colour channel of a piece is displayed: a brightness and a contrast.
// A piece holds three (red, green, blue) and shares them with the adjustment panel,
// which edits them in place.

#include <cstdint>
#include <memory>
#include <vector>

#include "orvan/core/number.h"
#include "orvan/core/value.h"

namespace orvan::state {

struct ChannelAdjustment {
    std::int64_t channel = 0;
    std::int64_t brightness = 0;
    Number contrast = 0.0;  // keeps int vs real as last written
    std::int64_t saturation = 0;

    // {"channel": .., "brightness": .., "contrast": .., "saturation": ..}
    Value to_value() const;
};

using AdjustmentRef = std::shared_ptr<ChannelAdjustment>;

// Three new records, channels 0, 1 and 2.
std::vector<AdjustmentRef> make_default_adjustments();

}  // namespace orvan::state
