#pragma once
// The training progress picture: input, mask, targets and outputs of the first sample
// at plane 7, laid out two per row, written to a TensorBoard event log.

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvan/config/config.h"
#include "orvan/utils/summary_writer.h"

namespace orvan::utils {

// The pictures ([3, X, Y] each, host memory) in grid order. ValueError when TRAIN.TARGET
// asks for the shape of a `target` without 5 axes; LibTorch's error for indices out of range.
std::vector<at::Tensor> progress_pictures(const at::Tensor& images, const at::Tensor& masks, const at::Tensor& target,
                                          const at::Tensor& out, const config::CfgNode* cfg = nullptr);

// torchvision's make_grid(pictures, nrow, padding, normalize=True, scale_each=True):
// each picture to (x - min) / max(max - min, 1e-5), cells `padding` apart, fill 0.
at::Tensor make_grid(const std::vector<at::Tensor>& pictures, std::int64_t nrow = 2, std::int64_t padding = 2);

// One picture per call, axes "CWH", under `tag` at step `epoch`. Nothing is written when
// a step fails.
void write_progress(ImageWriter& writer, const std::string& tag, std::int64_t epoch, const at::Tensor& images,
                    const at::Tensor& masks, const at::Tensor& target, const at::Tensor& out,
                    const config::CfgNode* cfg = nullptr);

}  // namespace orvan::utils
