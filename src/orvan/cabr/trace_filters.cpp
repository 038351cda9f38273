#include "orvan/cabr/trace_filters.h"

#include <ATen/TensorOperators.h>
#include <ATen/ops/rand.h>
#include <ATen/ops/rand_like.h>

#include "orvan/core/errors.h"

namespace orvan::cabr {

namespace {

const at::Tensor& require(const TraceSample& sample, const char* key) {
    const at::Tensor* t = sample.find(key);
    if (!t) throw KeyError(key);
    return *t;
}

// One coin per step, always from the host's generator whatever the sample's device.
bool coin() {
    return at::rand({1}).item<float>() < 0.5f;
}

}  // namespace

TraceSample merged_transform(const TraceSample& data_dict) {
    const at::Tensor& waveforms = require(data_dict, "waveforms");
    const at::Tensor threshold_index = require(data_dict, "threshold_index");
    if (!waveforms.defined()) throw ValueError("waveforms holds no tensor");

    at::Tensor w = waveforms.clone();
    const auto on_device = at::TensorOptions().device(w.device());

    if (coin()) w = w * -1;
    if (coin()) {
        const at::Tensor u = at::rand({1}, on_device);
        w = w * u + 1;
    }
    if (coin()) w = w + at::rand_like(w) / 5;
    if (coin()) {
        const at::Tensor v = at::rand({1}, on_device);
        w = w + v;
    }

    TraceSample out;
    out.set("waveforms", w);
    out.set("threshold_index", threshold_index);
    out.set("levels", require(data_dict, "levels"));
    out.set("threshold", require(data_dict, "threshold"));
    return out;
}

}  // namespace orvan::cabr
