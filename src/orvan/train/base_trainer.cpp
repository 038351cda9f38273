#include "orvan/train/base_trainer.h"

#include <ATen/Context.h>

#include "orvan/core/errors.h"

// Referenced by the library's link options, so this object (and its initialiser) is
// part of every program that links the library.
extern "C" {
int orvan_base_trainer_anchor = 0;
}

namespace orvan::train {

namespace {

// The process-wide settings of a training program, made before main runs.
struct StartupSettings {
    StartupSettings() {
        at::manual_seed(101196);
        at::globalContext().setFloat32MatmulPrecision("high");
    }
};

const StartupSettings startup_settings;

}  // namespace

void train(const std::shared_ptr<torch::nn::Module>&, const config::CfgNode&) {}

void _valid_targets() { throw NotImplementedError("test"); }

}  // namespace orvan::train
