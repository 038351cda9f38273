#include "orvan/state/channel_adjustment.h"

namespace orvan::state {

Value ChannelAdjustment::to_value() const {
    Value v = Value::object();
    v["channel"] = channel;
    v["brightness"] = brightness;
    v["contrast"] = contrast.to_value();
    v["saturation"] = saturation;
    return v;
}

std::vector<AdjustmentRef> make_default_adjustments() {
    std::vector<AdjustmentRef> out;
    for (std::int64_t c = 0; c < 3; ++c) {
        auto a = std::make_shared<ChannelAdjustment>();
        a->channel = c;
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace orvan::state
