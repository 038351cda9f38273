#pragma once
// Detection samples for the hair-cell detector: one record of image, boxes and class
// numbers per annotated piece of saved projects (`dataset`), several datasets joined
// into one index space (`MultiDataset`), and the batch split of a data loader (`colate`).

#include <ATen/core/Dict.h>
#include <ATen/core/Tensor.h>
#include <ATen/core/ivalue.h>
#include <torch/data/datasets/base.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvan/lib/tally_reader.h"

namespace orvan::train {

// {"image", "boxes", "labels"} in that order (plus what a transform adds). Copies share
// their entries, like the records a loader hands on.
using DataDict = c10::Dict<std::string, c10::IValue>;
using Transform = std::function<DataDict(DataDict)>;
// A new empty record (a DataDict has no default constructor: its values are any IValue).
DataDict make_data_dict();
using Metadata = std::map<std::string, std::string>;
using MetadataPtr = std::shared_ptr<const Metadata>;

// The common base of the datasets, held by shared_ptr; a loader takes it through
// torch::data::datasets::SharedBatchDataset<FeedDataset>. Operations a member lacks
// fail with AttributeError, as with any object.
class FeedDataset : public torch::data::datasets::Dataset<FeedDataset, DataDict> {
public:
    DataDict get(std::size_t index) override = 0;
    c10::optional<std::size_t> size() const override = 0;
    std::size_t length() const { return size().value_or(0); }

    virtual std::string get_file_at_index(std::size_t item);
    virtual at::Tensor get_labels_at_index(std::size_t item);
    virtual MetadataPtr get_metadata() const;
    virtual FeedDataset& to(const std::string& device);
    virtual FeedDataset& cuda();
    virtual FeedDataset& cpu();

    // Class name in messages ("dataset", "MultiDataset").
    virtual std::string type_name() const { return "FeedDataset"; }
    // Text form in diagnostic lines, e.g. "<dataset of 6 samples>".
    virtual std::string repr() const;

protected:
    [[noreturn]] void no_attribute(const char* name) const;
};

using FeedPtr = std::shared_ptr<FeedDataset>;

class dataset : public FeedDataset {
public:
    // Reads every training state file (JSON project files) at once. OSError for a
    // missing or unreadable file, the reader's error for a damaged one, ValueError for
    // a sample_per_image below 1, a piece image without 3 axes or a cell box without
    // 4 numbers (naming the file).
    explicit dataset(std::vector<std::string> files, Transform transforms = {}, std::int64_t sample_per_image = 1,
                     std::string device = "cpu", MetadataPtr metadata = nullptr);

    // The record of piece k / sample_per_image through the transform; IndexError past the end.
    DataDict get(std::size_t k) override;
    c10::optional<std::size_t> size() const override;
    // The state file of the sample's own piece; IndexError past the end.
    std::string get_file_at_index(std::size_t item) override;
    at::Tensor get_labels_at_index(std::size_t item) override;
    MetadataPtr get_metadata() const override { return metadata; }
    // All or nothing: device and lists change only when every entry has moved.
    dataset& to(const std::string& device) override;
    dataset& cuda() override { return to("cuda:0"); }
    dataset& cpu() override { return to("cpu"); }
    std::string type_name() const override { return "dataset"; }

    // Channel-wise division by each channel's maximum (0 counts as 1), an all-zero
    // channel in front when there are fewer than 3, float32 on `device`. A floating
    // input is changed in place; an integer one is converted to float32 first.
    // ValueError unless the image has exactly 3 axes.
    static at::Tensor prepare_image(at::Tensor image, const std::string& device = "cpu");
    static lib::BoxesAndLabels data_from_xml(const std::string& f) { return lib::data_from_xml(f); }

    // Per kept piece: half-precision image (channel axis fastest in memory), float32
    // boxes [n, 4], int64 class numbers [n].
    std::vector<at::Tensor> image;
    std::vector<at::Tensor> boxes;
    std::vector<at::Tensor> labels;
    std::vector<std::string> files;
    Transform transforms;
    MetadataPtr metadata;
    std::string device;
    std::int64_t sample_per_image;

private:
    std::size_t piece_at(std::size_t item) const;
    std::vector<std::string> piece_files_;  // the state file of each kept piece
};

class MultiDataset : public FeedDataset {
public:
    // Every argument that is a shared_ptr to a FeedDataset becomes a member, in order;
    // other arguments are skipped.
    template <typename... Args>
    explicit MultiDataset(Args&&... args) {
        (add_member(std::forward<Args>(args)), ...);
        build_index();
    }

    DataDict get(std::size_t item) override;
    c10::optional<std::size_t> size() const override { return _mapped_indicies.size(); }
    std::string get_file_at_index(std::size_t item) override;
    // (OHC count, IHC count) of the sample's stored class numbers.
    std::pair<std::int64_t, std::int64_t> get_cells_at_index(std::size_t item);
    MetadataPtr get_metadata_at_index(std::size_t item);
    MultiDataset& to(const std::string& device) override;
    MultiDataset& cuda() override { return to("cuda:0"); }
    MultiDataset& cpu() override { return to("cpu"); }
    std::string type_name() const override { return "MultiDataset"; }

    std::vector<FeedPtr> datasets;
    std::vector<std::size_t> _dataset_lengths;
    std::size_t num_datasets = 0;
    std::vector<std::size_t> _mapped_indicies;

private:
    struct Resolved {
        std::size_t i, offset, local;
    };
    template <typename T>
    void add_member(T&& arg) {
        using D = std::decay_t<T>;
        if constexpr (is_feed_ptr<D>::value) {
            if (arg) datasets.push_back(std::static_pointer_cast<FeedDataset>(arg));
        }
    }
    template <typename D>
    struct is_feed_ptr : std::false_type {};
    template <typename D>
    struct is_feed_ptr<std::shared_ptr<D>> : std::is_base_of<FeedDataset, D> {};

    void build_index();
    Resolved resolve(std::size_t item) const;
    void diagnostic(const Resolved& r, std::size_t item, const std::string& last) const;
};

// (images, records): each record's "image" moved out, a trailing axis of length 1
// removed. KeyError for a record without one (earlier records have lost theirs).
std::pair<std::vector<at::Tensor>, std::vector<DataDict>> colate(const std::vector<DataDict>& data_dict);

}  // namespace orvan::train
