#pragma once
// Reader of tab-separated ABR text recordings with their "-analyzed.txt" companions into
// training samples: the traces of every level, highest first, and the threshold's row.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvan::cabr {

// (float32 tensor 1 x 1 x max(L, 10) x min(N, 256), threshold row), or nullopt when the
// recording has no companion file. Rows past the L levels are zeros; the threshold row
// is the last real one when no level equals the threshold.
//
// RuntimeError for a missing levels or frequency field, ValueError for a frequency or
// table value that is not a number and for a malformed table, OSError for a file that
// cannot be read.
std::optional<std::pair<at::Tensor, std::int64_t>> parse_abr_file(const std::string& filepath);

}  // namespace orvan::cabr
