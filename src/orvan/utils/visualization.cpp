#include "orvan/utils/visualization.h"

#include <ATen/ops/full.h>
#include <ATen/ops/stack.h>

#include <algorithm>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan::utils {

namespace {

constexpr std::int64_t kPlane = 7;

void five_axes(const at::Tensor& t) {
    if (t.dim() < 5) throw ValueError("not enough values to unpack (expected 5, got " + py::repr(t.dim()) + ")");
    if (t.dim() > 5) throw ValueError("too many values to unpack (expected 5)");
}

// Channels [first, first + 3) of sample 0 at the plane, as float32 on the host.
at::Tensor group(const at::Tensor& t, std::int64_t first) {
    at::Tensor cut = t.select(0, 0).select(-1, kPlane);
    return cut.narrow(0, first, 3).to(at::kFloat).cpu();
}

// One channel of sample 0 at the plane repeated three times.
at::Tensor single(const at::Tensor& t, std::int64_t channel) {
    return t.select(0, 0).select(0, channel).select(-1, kPlane).unsqueeze(0).repeat({3, 1, 1});
}

}  // namespace

std::vector<at::Tensor> progress_pictures(const at::Tensor& images, const at::Tensor& masks, const at::Tensor& target,
                                          const at::Tensor& out, const config::CfgNode* cfg) {
    std::vector<at::Tensor> pictures;
    pictures.push_back(single(images, 0).cpu());
    pictures.push_back(single(masks, 0).gt(0.5).to(at::kFloat).cpu());

    std::string kind = cfg ? cfg->get_str("TRAIN.TARGET") : std::string();
    if (cfg && (kind == "lsd" || kind == "mtlsd")) {
        five_axes(target);
        for (std::int64_t first : {0, 3, 6}) {
            pictures.push_back(group(target, first));
            pictures.push_back(group(out, first));
        }
        pictures.push_back(single(target, 9).to(at::kFloat).cpu());
        pictures.push_back(single(out, 9).to(at::kFloat).cpu());
    }
    if (cfg && (kind == "affinities" || kind == "mtlsd")) {
        five_axes(target);
        std::int64_t c = target.size(1);
        pictures.push_back(group(target, c - 3));
        pictures.push_back(group(out, c - 3));
    } else {
        std::int64_t c = target.size(1);
        for (std::int64_t i = 0; i < c; ++i) {
            pictures.push_back(single(target, i).to(at::kFloat).cpu());
            pictures.push_back(single(out, i).to(at::kFloat).cpu());
        }
    }
    return pictures;
}

at::Tensor make_grid(const std::vector<at::Tensor>& pictures, std::int64_t nrow, std::int64_t padding) {
    if (pictures.empty()) throw ValueError("make_grid needs at least one picture");
    at::Tensor stacked = at::stack(pictures, 0);  // promotes the element types, as torch.stack does
    if (!at::isFloatingType(stacked.scalar_type())) stacked = stacked.to(at::kFloat);
    const std::int64_t n = stacked.size(0);
    for (std::int64_t k = 0; k < n; ++k) {
        at::Tensor p = stacked[k];
        double low = p.min().item<double>(), high = p.max().item<double>();
        p.clamp_(low, high).sub_(low).div_(std::max(high - low, 1e-5));
    }
    const std::int64_t xmaps = std::min(nrow, n);
    const std::int64_t ymaps = (n + xmaps - 1) / xmaps;
    const std::int64_t height = stacked.size(2) + padding, width = stacked.size(3) + padding;
    at::Tensor grid = at::full({stacked.size(1), height * ymaps + padding, width * xmaps + padding}, 0.0, stacked.options());
    for (std::int64_t k = 0; k < n; ++k) {
        std::int64_t y = k / xmaps, x = k % xmaps;
        grid.narrow(1, y * height + padding, height - padding).narrow(2, x * width + padding, width - padding).copy_(stacked[k]);
    }
    return grid;
}

void write_progress(ImageWriter& writer, const std::string& tag, std::int64_t epoch, const at::Tensor& images,
                    const at::Tensor& masks, const at::Tensor& target, const at::Tensor& out,
                    const config::CfgNode* cfg) {
    at::Tensor grid = make_grid(progress_pictures(images, masks, target, out, cfg), 2, 2);
    writer.add_image(tag, grid, epoch, "CWH");
}

}  // namespace orvan::utils
