#pragma once
// The 256-bin histogram of an image's display levels, the data the histogram canvas
// draws: counts and levels, both int64 of shape (256).

#include <utility>

#include "orvan/core/ndarray.h"

namespace orvan::lib {

// (counts, levels) over every element of `image`, whatever its shape: an H x W x 3
// array pools its channels. uint8 is counted as it stands; any other type maps a
// value to round_half_even(value / 255) clipped to 0..255, and NaN counts nowhere.
// The image is only read.
std::pair<NdArray, NdArray> histogram(const NdArray& image);

}  // namespace orvan::lib
