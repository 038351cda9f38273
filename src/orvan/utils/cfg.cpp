#include "orvan/utils/cfg.h"

#include "orvan/core/errors.h"

namespace orvan::utils {

std::shared_ptr<torch::nn::Module> cfg_to_model(const config::CfgNode&) {
    throw NotImplementedError("Should return a torch model thing...");
}

}  // namespace orvan::utils
