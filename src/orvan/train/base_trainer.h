#pragma once
// The training entry. Linking this library seeds LibTorch's global generator with
// 101196 and sets the float32 matmul precision to "high" at start-up, once per process.

#include <memory>

#include "orvan/config/config.h"

namespace torch::nn {
class Module;
}

namespace orvan::train {

// A run is not defined yet: returns at once, leaving the model and the tree untouched.
void train(const std::shared_ptr<torch::nn::Module>& base_model, const config::CfgNode& cfg);
// Always NotImplementedError("test").
[[noreturn]] void _valid_targets();

}  // namespace orvan::train
