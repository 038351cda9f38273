#pragma once
// Random augmentation of one ABR training sample: polarity flip, scaling, noise and a
// baseline shift, each applied with probability one half.

#include <ATen/core/Tensor.h>

#include <string>

#include "orvan/core/ordered_dict.h"

namespace orvan::cabr {

// One training sample: "waveforms", "threshold_index", "levels", "threshold".
using TraceSample = OrderedDict<std::string, at::Tensor>;

// A new sample whose "waveforms" is an altered copy of the input's; the other three
// values are the input's own tensors. Draws from the global generators, so seeding
// them makes the sequence repeatable. KeyError names a missing key.
TraceSample merged_transform(const TraceSample& data_dict);

}  // namespace orvan::cabr
