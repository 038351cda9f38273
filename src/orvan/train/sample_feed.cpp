#include "orvan/train/sample_feed.h"

#include <ATen/core/grad_mode.h>
#include <ATen/ops/cat.h>
#include <ATen/ops/empty.h>
#include <ATen/ops/empty_strided.h>
#include <ATen/ops/zeros.h>
#include <c10/util/Exception.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/train/state_file.h"
#include "orvan/state/cell.h"
#include "orvan/state/cochlea.h"
#include "orvan/state/piece.h"

namespace orvan::train {

namespace {

std::string count(std::size_t n) { return py::repr(static_cast<std::int64_t>(n)); }

[[noreturn]] void list_index_error() { throw IndexError("list index out of range"); }

at::Tensor squeeze_last(const at::Tensor& t) {
    if (t.dim() > 0 && t.size(-1) == 1) return t.squeeze(-1);
    return t;
}

// numpy's image / scale: integer images divide in float64, floating ones in their type.
at::Tensor scaled(const NdArray& a, double scale) {
    auto n = static_cast<std::int64_t>(a.size());
    std::vector<std::int64_t> shape(a.shape().begin(), a.shape().end());
    if (a.dtype() == DType::Float32) {
        at::Tensor t = at::empty({n}, at::kFloat);
        float* out = t.data_ptr<float>();
        const float* in = a.as<float>();
        const auto s = static_cast<float>(scale);
        for (std::int64_t i = 0; i < n; ++i) out[i] = in[i] / s;
        return t.view(shape);
    }
    at::Tensor t = at::empty({n}, at::kDouble);
    double* out = t.data_ptr<double>();
    for (std::int64_t i = 0; i < n; ++i) out[i] = a.at_flat(static_cast<std::size_t>(i)) / scale;
    return t.view(shape);
}

// Half precision with the first axis fastest in memory, then the last, then the middle:
// for (c, h, w) element (c, h, w) at (h * w_count + w) * c_count + c.
at::Tensor channel_fastest_half(const at::Tensor& t) {
    auto s = t.sizes();
    at::Tensor out = at::empty_strided(s, {1, s[0] * s[2], s[0]}, at::TensorOptions().dtype(at::kHalf));
    out.copy_(t);
    return out;
}

// Whether a sample error is of the RuntimeError family (the kinds the diagnostic follows).
bool runtime_kind(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const RuntimeError&) {
        return true;
    } catch (const NotImplementedError&) {
        return true;
    } catch (const c10::IndexError&) {
        return false;
    } catch (const c10::ValueError&) {
        return false;
    } catch (const c10::TypeError&) {
        return false;
    } catch (const c10::Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool index_kind(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const IndexError&) {
        return true;
    } catch (const c10::IndexError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

DataDict make_data_dict() {
    return c10::impl::toTypedDict<std::string, c10::IValue>(
        c10::impl::GenericDict(c10::StringType::get(), c10::AnyType::get()));
}

// ---- FeedDataset -------------------------------------------------------------------

void FeedDataset::no_attribute(const char* name) const {
    throw AttributeError("'" + type_name() + "' object has no attribute '" + name + "'");
}

std::string FeedDataset::get_file_at_index(std::size_t) { no_attribute("get_file_at_index"); }
at::Tensor FeedDataset::get_labels_at_index(std::size_t) { no_attribute("get_labels_at_index"); }
MetadataPtr FeedDataset::get_metadata() const { no_attribute("metadata"); }
FeedDataset& FeedDataset::to(const std::string&) { no_attribute("to"); }
FeedDataset& FeedDataset::cuda() { no_attribute("cuda"); }
FeedDataset& FeedDataset::cpu() { no_attribute("cpu"); }

std::string FeedDataset::repr() const { return "<" + type_name() + " of " + count(length()) + " samples>"; }

// ---- dataset -----------------------------------------------------------------------

dataset::dataset(std::vector<std::string> files_, Transform transforms_, std::int64_t sample_per_image_,
                 std::string device_, MetadataPtr metadata_)
    : files(std::move(files_)),
      transforms(std::move(transforms_)),
      metadata(std::move(metadata_)),
      device(std::move(device_)),
      sample_per_image(sample_per_image_) {
    // Each piece stands for sample_per_image indices: fewer than one divides by zero.
    if (sample_per_image < 1)
        throw ValueError("sample_per_image must be at least 1, not " + py::repr(sample_per_image));
    for (const std::string& path : files) {
        std::shared_ptr<state::Cochlea> cochlea = read_state_file(path);
        for (const state::NodePtr& node : cochlea->iter()) {
            auto piece = std::dynamic_pointer_cast<state::Piece>(node);
            if (!piece) continue;
            if (!piece->image) continue;
            const NdArray& img = *piece->image;
            if (img.ndim() != 3)
                throw ValueError(path + ": a piece image must have 3 axes (height, width, channels), not " +
                                 count(img.ndim()));
            double m = img.max();
            double scale = m <= 256 ? 255.0 : 65536.0;

            std::vector<float> box_values;
            std::vector<std::int64_t> label_values;
            for (const state::NodePtr& child : piece->iter()) {
                auto cell = std::dynamic_pointer_cast<state::Cell>(child);
                if (!cell) continue;
                if (cell->bbox.size() != 4)
                    throw ValueError(path + ": a cell box must hold 4 numbers, not " + count(cell->bbox.size()));
                for (const Number& v : cell->bbox) box_values.push_back(static_cast<float>(v.to_double()));
                label_values.push_back(cell->type == "OHC" ? lib::CellClassId::OHC : lib::CellClassId::IHC);
            }
            if (label_values.empty()) continue;

            at::Tensor t, stored;
            try {
                t = scaled(img, scale);
                if (t.size(-1) <= 3) t = t.permute({2, 0, 1});
                stored = channel_fastest_half(t);
            } catch (const std::bad_alloc&) {
                throw RuntimeError(path + ": not enough memory for a piece image of " + count(img.size()) + " values");
            } catch (const c10::Error& e) {
                // The size comes from the file: a failed allocation is its error, not a crash.
                throw RuntimeError(path + ": cannot hold a piece image of " + count(img.size()) + " values: " +
                                   e.what_without_backtrace());
            }
            auto n = static_cast<std::int64_t>(label_values.size());
            at::Tensor b = at::empty({n, 4}, at::kFloat);
            std::memcpy(b.data_ptr<float>(), box_values.data(), box_values.size() * sizeof(float));
            at::Tensor l = at::empty({n}, at::kLong);
            std::memcpy(l.data_ptr<std::int64_t>(), label_values.data(), label_values.size() * sizeof(std::int64_t));

            image.push_back(std::move(stored));
            boxes.push_back(std::move(b));
            labels.push_back(std::move(l));
            piece_files_.push_back(path);
        }
    }
}

c10::optional<std::size_t> dataset::size() const {
    return image.size() * static_cast<std::size_t>(sample_per_image);
}

std::size_t dataset::piece_at(std::size_t item) const {
    std::size_t p = item / static_cast<std::size_t>(sample_per_image);
    if (p >= image.size()) list_index_error();
    return p;
}

DataDict dataset::get(std::size_t k) {
    std::size_t p = piece_at(k);
    at::NoGradGuard no_grad;
    DataDict record = make_data_dict();
    record.insert("image", squeeze_last(image[p]));
    record.insert("boxes", boxes[p]);
    record.insert("labels", labels[p]);
    if (!transforms) return record;
    return transforms(std::move(record));
}

std::string dataset::get_file_at_index(std::size_t item) { return piece_files_[piece_at(item)]; }

at::Tensor dataset::get_labels_at_index(std::size_t item) { return labels[piece_at(item)]; }

dataset& dataset::to(const std::string& new_device) {
    c10::Device target(new_device);
    auto moved = [&](const std::vector<at::Tensor>& list) {
        std::vector<at::Tensor> out;
        out.reserve(list.size());
        for (const at::Tensor& t : list) out.push_back(t.to(target));
        return out;
    };
    std::vector<at::Tensor> new_image = moved(image);
    std::vector<at::Tensor> new_boxes = moved(boxes);
    std::vector<at::Tensor> new_labels = moved(labels);
    device = new_device;
    image = std::move(new_image);
    boxes = std::move(new_boxes);
    labels = std::move(new_labels);
    return *this;
}

at::Tensor dataset::prepare_image(at::Tensor img, const std::string& device) {
    if (img.dim() < 3)
        throw ValueError("not enough values to unpack (expected 3, got " + py::repr(img.dim()) + ")");
    if (img.dim() > 3) throw ValueError("too many values to unpack (expected 3)");
    // The division below is in place: on an integer tensor it would truncate to 0 and 1.
    if (!at::isFloatingType(img.scalar_type())) img = img.to(at::kFloat);
    const std::int64_t c = img.size(0);
    for (std::int64_t i = 0; i < c; ++i) {
        at::Tensor channel = img.select(0, i);
        double m = channel.max().item<double>();
        if (m == 0) m = 1;
        channel.div_(m);
    }
    if (c < 3) {
        at::Tensor zero = at::zeros({1, img.size(1), img.size(2)}, img.options());
        img = at::cat({zero, img}, 0);
    }
    return img.to(c10::Device(device)).to(at::kFloat);
}

// ---- MultiDataset ------------------------------------------------------------------

void MultiDataset::build_index() {
    for (const FeedPtr& d : datasets) _dataset_lengths.push_back(d->length());
    num_datasets = datasets.size();
    for (std::size_t i = 0; i < datasets.size(); ++i) _mapped_indicies.insert(_mapped_indicies.end(), datasets[i]->length(), i);
}

MultiDataset::Resolved MultiDataset::resolve(std::size_t item) const {
    if (item >= _mapped_indicies.size()) list_index_error();
    Resolved r{};
    r.i = _mapped_indicies[item];
    for (std::size_t j = 0; j < r.i; ++j) r.offset += _dataset_lengths[j];
    r.local = item - r.offset;
    return r;
}

void MultiDataset::diagnostic(const Resolved& r, std::size_t item, const std::string& last) const {
    std::string line = count(r.i) + " " + count(r.offset) + " " + count(r.local) + " " + count(item) + " " +
                       count(datasets[r.i]->length()) + " " + last + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

DataDict MultiDataset::get(std::size_t item) {
    Resolved r = resolve(item);
    try {
        return datasets[r.i]->get(r.local);
    } catch (...) {
        if (runtime_kind(std::current_exception())) {
            // The line names the sample's own file; it must never replace the error.
            std::string file = "?";
            try {
                file = datasets[r.i]->get_file_at_index(r.local);
            } catch (...) {
            }
            diagnostic(r, item, file);
        }
        throw;
    }
}

std::string MultiDataset::get_file_at_index(std::size_t item) {
    Resolved r = resolve(item);
    try {
        return datasets[r.i]->get_file_at_index(r.local);
    } catch (...) {
        if (index_kind(std::current_exception())) diagnostic(r, item, datasets[r.i]->repr());
        throw;
    }
}

std::pair<std::int64_t, std::int64_t> MultiDataset::get_cells_at_index(std::size_t item) {
    Resolved r = resolve(item);
    at::Tensor l = datasets[r.i]->get_labels_at_index(r.local);
    return {l.eq(lib::CellClassId::OHC).sum().item<std::int64_t>(), l.eq(lib::CellClassId::IHC).sum().item<std::int64_t>()};
}

MetadataPtr MultiDataset::get_metadata_at_index(std::size_t item) {
    Resolved r = resolve(item);
    try {
        return datasets[r.i]->get_metadata();
    } catch (...) {
        if (index_kind(std::current_exception())) diagnostic(r, item, datasets[r.i]->repr());
        throw;
    }
}

MultiDataset& MultiDataset::to(const std::string& device) {
    for (const FeedPtr& d : datasets) d->to(device);
    return *this;
}

// ---- colate ------------------------------------------------------------------------

std::pair<std::vector<at::Tensor>, std::vector<DataDict>> colate(const std::vector<DataDict>& data_dict) {
    std::vector<at::Tensor> images;
    images.reserve(data_dict.size());
    for (DataDict record : data_dict) {  // copies share: the caller's record loses its image
        auto it = record.find("image");
        if (it == record.end()) throw KeyError("'image'");
        at::Tensor img = it->value().toTensor();
        (void)record.erase("image");
        images.push_back(squeeze_last(img));
    }
    return {std::move(images), data_dict};
}

}  // namespace orvan::train
