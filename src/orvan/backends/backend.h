#pragma once
// The detector back end as the panels see it: an opaque model made by init_model(),
// with a hook so tests (and a later real back end) can supply their own.

#include <functional>
#include <memory>

namespace orvan::backends {

// A detector model. The base holds nothing: no weights are made and no file is read.
class DetectorModel {
public:
    virtual ~DetectorModel() = default;
};

using InitModelHook = std::function<std::shared_ptr<DetectorModel>()>;

// A new model from the current hook (a fresh empty DetectorModel by default).
std::shared_ptr<DetectorModel> init_model();
// Replaces the hook; an empty function restores the default.
void set_init_model_hook(InitModelHook hook);

}  // namespace orvan::backends
