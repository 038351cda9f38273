// MultiDataset's flat index space, its queries and their diagnostic line, colate, and
// a pass of LibTorch's data loader.

#include <gtest/gtest.h>

#include <ATen/ops/tensor.h>
#include <ATen/ops/zeros.h>
#include <c10/util/Exception.h>
#include <torch/data/dataloader.h>
#include <torch/data/datasets/shared.h>
#include <torch/data/samplers/sequential.h>

#include "fixtures.h"
#include "orvan/core/errors.h"
#include "orvan/train/sample_feed.h"

using namespace feed_fixtures;
using namespace orvan::train;

namespace {

// A member of a given size that records which local index it served; it can be told
// to fail with one error kind, and has no files, labels or metadata of its own.
class Stub : public FeedDataset {
public:
    explicit Stub(std::size_t n, std::function<void()> fail = {}) : n_(n), fail_(std::move(fail)) {}
    DataDict get(std::size_t k) override {
        if (fail_) fail_();
        DataDict r = make_data_dict();
        r.insert("image", at::zeros({1, 2, 2, 1}));
        r.insert("local", static_cast<std::int64_t>(k));
        return r;
    }
    c10::optional<std::size_t> size() const override { return n_; }
    std::string type_name() const override { return "Stub"; }

private:
    std::size_t n_;
    std::function<void()> fail_;
};

// A stub with per-sample files, whose file lookup can fail too.
class FiledStub : public Stub {
public:
    using Stub::Stub;
    std::function<void()> file_fail;
    std::string get_file_at_index(std::size_t k) override {
        if (file_fail) file_fail();
        return "f" + std::to_string(k);
    }
};

std::string kind_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const orvan::Exception& e) {
        return e.kind();
    } catch (const c10::IndexError&) {
        return "c10::IndexError";
    } catch (const c10::ValueError&) {
        return "c10::ValueError";
    } catch (const c10::TypeError&) {
        return "c10::TypeError";
    } catch (const c10::NotImplementedError&) {
        return "c10::NotImplementedError";
    } catch (const c10::Error&) {
        return "c10::Error";
    }
    return "none";
}

}  // namespace

TEST(MultiDataset, FlatIndexSpace) {
    auto a = std::make_shared<Stub>(3), empty = std::make_shared<Stub>(0), b = std::make_shared<Stub>(2);
    MultiDataset m(a, 7, empty, std::string("skipped"), b);
    EXPECT_EQ(m.num_datasets, 3u);
    EXPECT_EQ(m.datasets[0], a);
    EXPECT_EQ(m._dataset_lengths, (std::vector<std::size_t>{3, 0, 2}));
    EXPECT_EQ(m._mapped_indicies, (std::vector<std::size_t>{0, 0, 0, 2, 2}));
    EXPECT_EQ(m.size(), 5u);
    for (auto [flat, local] : std::vector<std::pair<std::size_t, std::int64_t>>{{0, 0}, {2, 2}, {3, 0}, {4, 1}})
        EXPECT_EQ(m.get(flat).at("local").toInt(), local) << flat;
    EXPECT_EQ(kind_of([&] { m.get(5); }), "IndexError");

    MultiDataset none;
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(kind_of([&] { none.get(0); }), "IndexError");
    EXPECT_EQ(kind_of([&] { none.get_file_at_index(0); }), "IndexError");
}

TEST(MultiDataset, QueriesOfRealDatasets) {
    QTemporaryDir dir;
    auto meta = std::make_shared<const Metadata>(Metadata{{"animal", "mouse"}});
    auto a = std::make_shared<dataset>(std::vector<std::string>{write_project(dir, "a", {{ramp({2, 2, 3}), {"OHC", "IHC", "IHC"}}})},
                                       Transform{}, 2, "cpu", meta);
    std::string bfile = write_project(dir, "b", {{ramp({2, 2, 3}), {"OHC"}}, {ramp({2, 2, 3}), {"IHC"}}});
    auto b = std::make_shared<dataset>(std::vector<std::string>{bfile});
    MultiDataset m(a, b);
    EXPECT_EQ(m.get_cells_at_index(1), (std::pair<std::int64_t, std::int64_t>{1, 2}));
    EXPECT_EQ(m.get_cells_at_index(3), (std::pair<std::int64_t, std::int64_t>{0, 1}));
    EXPECT_EQ(m.get_file_at_index(3), bfile);
    EXPECT_EQ(m.get_metadata_at_index(0), meta);
    EXPECT_EQ(m.get_metadata_at_index(1), meta);
    EXPECT_EQ(m.get_metadata_at_index(2), nullptr);

    EXPECT_ANY_THROW(m.cuda());
    EXPECT_EQ(&m.cpu(), &m);
    EXPECT_EQ(a->device, "cpu");

    // Members lacking an operation.
    MultiDataset stubs(std::make_shared<Stub>(1));
    EXPECT_EQ(kind_of([&] { stubs.get_cells_at_index(0); }), "AttributeError");
    EXPECT_EQ(kind_of([&] { stubs.get_file_at_index(0); }), "AttributeError");
    EXPECT_EQ(kind_of([&] { stubs.get_metadata_at_index(0); }), "AttributeError");
    MultiDataset nested(std::make_shared<MultiDataset>(a));
    EXPECT_EQ(kind_of([&] { nested.get_cells_at_index(0); }), "AttributeError");
    EXPECT_EQ(nested.get_file_at_index(1), a->files[0]);
}

TEST(MultiDataset, DiagnosticLineFollowsRuntimeKindsAndTheErrorIsRethrown) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string kind;
        bool line;
    };
    std::vector<Case> cases{
        {"RuntimeError", [] { throw orvan::RuntimeError("x"); }, "RuntimeError", true},
        {"NotImplementedError", [] { throw orvan::NotImplementedError("x"); }, "NotImplementedError", true},
        {"c10::Error", [] { TORCH_CHECK(false, "x"); }, "c10::Error", true},
        {"c10::IndexError", [] { TORCH_CHECK_INDEX(false, "x"); }, "c10::IndexError", false},
        {"c10::ValueError", [] { TORCH_CHECK_VALUE(false, "x"); }, "c10::ValueError", false},
        {"c10::TypeError", [] { TORCH_CHECK_TYPE(false, "x"); }, "c10::TypeError", false},
        {"c10::NotImplementedError", [] { TORCH_CHECK_NOT_IMPLEMENTED(false, "x"); }, "c10::NotImplementedError", true},
        {"ValueError", [] { throw orvan::ValueError("x"); }, "ValueError", false},
        {"IndexError", [] { throw orvan::IndexError("x"); }, "IndexError", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto good = std::make_shared<Stub>(3);
        auto filed = std::make_shared<FiledStub>(2, c.fail);
        auto bare = std::make_shared<Stub>(2, c.fail);
        MultiDataset m(good, filed, bare);
        testing::internal::CaptureStdout();
        std::string k1 = kind_of([&] { m.get(4); });
        std::string k2 = kind_of([&] { m.get(5); });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(k1, c.kind);
        EXPECT_EQ(k2, c.kind);
        // i, offset, local index, flat index, member size, the sample's own file ("?" without).
        EXPECT_EQ(out, c.line ? "1 3 1 4 2 f1\n2 5 0 5 2 ?\n" : "");
    }

    auto filed = std::make_shared<FiledStub>(2);
    MultiDataset m(std::make_shared<Stub>(1), filed);
    filed->file_fail = [] { throw orvan::IndexError("list index out of range"); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(kind_of([&] { m.get_file_at_index(2); }), "IndexError");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 1 1 2 2 <Stub of 2 samples>\n");
    filed->file_fail = [] { throw orvan::ValueError("x"); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(kind_of([&] { m.get_file_at_index(2); }), "ValueError");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Colate, TakesTheImagesOutOfTheRecords) {
    auto record = [](std::vector<std::int64_t> shape) {
        DataDict r = make_data_dict();
        r.insert("image", at::zeros(shape));
        r.insert("boxes", at::zeros({1, 4}));
        r.insert("labels", at::tensor({1}, at::kLong));
        return r;
    };
    std::vector<DataDict> batch{record({3, 64, 64, 1}), record({3, 64, 64})};
    auto [images, records] = colate(batch);
    ASSERT_EQ(images.size(), 2u);
    for (const at::Tensor& img : images) EXPECT_EQ(img.sizes(), at::IntArrayRef({3, 64, 64}));
    for (const DataDict& r : batch) {
        std::vector<std::string> keys;
        for (const auto& e : r) keys.push_back(e.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"boxes", "labels"}));
    }
    EXPECT_TRUE(records[0].is(batch[0]));

    std::vector<DataDict> broken{record({3, 2, 2}), record({3, 2, 2})};
    (void)broken[1].erase("image");
    EXPECT_EQ(kind_of([&] { colate(broken); }), "KeyError");
    EXPECT_FALSE(broken[0].contains("image"));
}

TEST(MultiDataset, ServesLibTorchsDataLoader) {
    QTemporaryDir dir;
    auto a = std::make_shared<dataset>(std::vector<std::string>{write_project(dir, "a", {{ramp({2, 2, 3}), {"OHC"}}})}, Transform{}, 3);
    auto b = std::make_shared<dataset>(std::vector<std::string>{write_project(dir, "b", {{ramp({2, 2, 3}), {"IHC", "IHC"}}})});
    auto m = std::make_shared<MultiDataset>(a, b);
    auto loader = torch::data::make_data_loader<torch::data::samplers::SequentialSampler>(
        torch::data::datasets::SharedBatchDataset<FeedDataset>(m), torch::data::DataLoaderOptions().batch_size(3));
    std::vector<std::int64_t> label_counts;
    std::size_t images = 0;
    for (std::vector<DataDict>& batch : *loader) {
        auto [imgs, records] = colate(batch);
        images += imgs.size();
        for (const DataDict& r : records) label_counts.push_back(r.at("labels").toTensor().numel());
    }
    EXPECT_EQ(images, 4u);
    EXPECT_EQ(label_counts, (std::vector<std::int64_t>{1, 1, 1, 2}));
}
