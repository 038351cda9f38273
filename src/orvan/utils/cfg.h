#pragma once
// The hook that is to build the detector from a configuration tree.

#include <memory>

#include "orvan/config/config.h"

namespace torch::nn {
class Module;
}

namespace orvan::utils {

// Not defined yet: NotImplementedError("Should return a torch model thing...").
[[noreturn]] std::shared_ptr<torch::nn::Module> cfg_to_model(const config::CfgNode& cfg);

}  // namespace orvan::utils
