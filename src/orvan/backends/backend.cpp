#include "orvan/backends/backend.h"

#include <utility>

namespace orvan::backends {

namespace {

InitModelHook& hook() {
    static InitModelHook h;
    return h;
}

}  // namespace

std::shared_ptr<DetectorModel> init_model() {
    if (hook()) return hook()();
    return std::make_shared<DetectorModel>();
}

void set_init_model_hook(InitModelHook h) { hook() = std::move(h); }

}  // namespace orvan::backends
