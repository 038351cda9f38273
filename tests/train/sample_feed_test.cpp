// The detection dataset: what each kept piece becomes (checked against python3-torch),
// which pieces are kept, indices, files, refused files, prepare_image and device moves.

#include <gtest/gtest.h>

#include <ATen/ops/arange.h>
#include <ATen/ops/equal.h>
#include <ATen/ops/ones.h>
#include <ATen/ops/tensor.h>
#include <ATen/ops/zeros.h>

#include <QFile>
#include <cstring>
#include <fstream>

#include "fixtures.h"
#include "orvan/core/errors.h"
#include "orvan/train/sample_feed.h"

using namespace feed_fixtures;
using orvan::train::DataDict;
using orvan::train::dataset;

namespace {

// The fixture's image as an array of its dtype.
std::shared_ptr<NdArray> fixture_image(const Value& c) {
    DType dtype;
    EXPECT_TRUE(dtype_from_name(c["dtype"].get<std::string>(), dtype));
    auto img = std::make_shared<NdArray>(dtype, c["shape"].get<std::vector<std::int64_t>>());
    const Value& values = c["values"];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (dtype == DType::UInt16) img->as<std::uint16_t>()[i] = values[i].get<std::uint16_t>();
        else if (dtype == DType::UInt8) img->as<std::uint8_t>()[i] = values[i].get<std::uint8_t>();
        else img->as<float>()[i] = static_cast<float>(values[i].get<double>());
    }
    return img;
}

std::vector<std::int64_t> half_bits(const at::Tensor& t) {
    at::Tensor c = t.contiguous();
    std::vector<std::int64_t> out;
    const auto* p = static_cast<const std::uint16_t*>(c.data_ptr());
    for (std::int64_t i = 0; i < c.numel(); ++i) out.push_back(p[i]);
    return out;
}

std::vector<std::int64_t> dims(at::IntArrayRef r) { return std::vector<std::int64_t>(r.begin(), r.end()); }

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const orvan::Exception& e) {
        return std::string(e.kind()) + ": " + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "no error";
}

}  // namespace

TEST(Dataset, PieceTensorsEqualTorchsByteForByte) {
    std::ifstream in(ORVAN_TEST_DATA_DIR "/scaled_half.json");
    ASSERT_TRUE(in);
    Value cases = Value::parse(in);
    ASSERT_EQ(cases.size(), 5u);
    QTemporaryDir dir;
    for (const Value& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        dataset d({write_project(dir, "p", {{fixture_image(c), {"OHC"}}})});
        ASSERT_EQ(d.image.size(), 1u);
        const at::Tensor& t = d.image[0];
        EXPECT_EQ(t.scalar_type(), at::kHalf);
        auto s = dims(t.sizes());
        EXPECT_EQ(s, c["tensor_shape"].get<std::vector<std::int64_t>>());
        // The first axis fastest, then the last, then the middle one.
        EXPECT_EQ(dims(t.strides()), (std::vector<std::int64_t>{1, s[0] * s[2], s[0]}));
        EXPECT_EQ(half_bits(t), c["half_bits"].get<std::vector<std::int64_t>>());
    }
}

TEST(Dataset, KeepsPiecesWithCellsAndTheirBoxesInChildOrder) {
    QTemporaryDir dir;
    std::string a = write_project(dir, "a", {{ramp({2, 3, 3}), {}}, {ramp({2, 3, 3}, 9), {"OHC", "OHC", "IHC"}}});
    std::string b = write_project(dir, "b", {{ramp({2, 1, 3}), {"IHC"}}});
    dataset d({a, b});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.files, (std::vector<std::string>{a, b}));
    EXPECT_EQ(d.device, "cpu");
    EXPECT_TRUE(at::equal(d.labels[0], at::tensor({1, 1, 2}, at::kLong)));
    EXPECT_TRUE(at::equal(d.labels[1], at::tensor({2}, at::kLong)));
    EXPECT_EQ(d.boxes[0].scalar_type(), at::kFloat);
    EXPECT_EQ(dims(d.boxes[0].sizes()), (std::vector<std::int64_t>{3, 4}));
    EXPECT_TRUE(at::equal(d.boxes[0][2], at::tensor({2.0f, 12.0f, 22.0f, 32.5f})));

    // The record holds the stored tensors themselves; a trailing axis of 1 is dropped.
    DataDict r = d.get(0);
    std::vector<std::string> keys;
    for (const auto& e : r) keys.push_back(e.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"image", "boxes", "labels"}));
    EXPECT_EQ(r.at("image").toTensor().data_ptr(), d.image[0].data_ptr());
    EXPECT_TRUE(r.at("boxes").toTensor().is_same(d.boxes[0]));
    EXPECT_TRUE(r.at("labels").toTensor().is_same(d.labels[0]));
    EXPECT_EQ(dims(d.image[1].sizes()), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(dims(d.get(1).at("image").toTensor().sizes()), (std::vector<std::int64_t>{3, 2}));
    EXPECT_FALSE(r.at("image").toTensor().requires_grad());
}

TEST(Dataset, SamplePerImageIndicesFilesAndTransform) {
    QTemporaryDir dir;
    std::string a = write_project(dir, "a", {{ramp({1, 1, 3}), {"OHC"}}, {ramp({1, 1, 3}), {"IHC", "IHC"}}});
    std::string b = write_project(dir, "b", {{ramp({1, 1, 3}), {"OHC"}}});
    int calls = 0;
    dataset d({a, b}, [&](DataDict r) {
        ++calls;
        r.insert("call", calls);
        return r;
    }, 3);
    ASSERT_EQ(d.size(), 9u);
    struct Case {
        std::size_t k;
        std::int64_t n_labels;
        std::string file;
    };
    for (const Case& c : std::vector<Case>{{0, 1, a}, {2, 1, a}, {3, 2, a}, {5, 2, a}, {6, 1, b}, {8, 1, b}}) {
        SCOPED_TRACE(c.k);
        DataDict r = d.get(c.k);
        EXPECT_EQ(r.at("labels").toTensor().numel(), c.n_labels);
        EXPECT_EQ(r.at("call").toInt(), calls);
        EXPECT_EQ(d.get_file_at_index(c.k), c.file);  // the sample's own file
        EXPECT_EQ(d.get_labels_at_index(c.k).numel(), c.n_labels);
    }
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(error_of([&] { d.get(9); }), "IndexError: list index out of range");
    EXPECT_EQ(error_of([&] { d.get_file_at_index(9); }), "IndexError: list index out of range");
    EXPECT_EQ(error_of([&] { d.get_labels_at_index(9); }), "IndexError: list index out of range");

    dataset two({a}, {}, 2);
    EXPECT_EQ(two.get_file_at_index(3), a);
    EXPECT_EQ(dataset({}).size(), 0u);
}

TEST(Dataset, RefusesBadFilesAndArguments) {
    QTemporaryDir dir;
    std::string good = write_project(dir, "good", {{ramp({2, 2, 3}), {"OHC"}}});
    std::string flat = write_project(dir, "flat", {{ramp({4, 3}), {"OHC"}}});
    auto write = [&](const std::string& name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromStdString(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName().toStdString();
    };
    QFile g(QString::fromStdString(good));
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    QByteArray whole = g.readAll();
    std::string truncated = write("truncated.json", whole.left(whole.size() / 2));
    std::string pickle = write("state.pt", QByteArray("\x80\x02}q\x00.", 6));
    std::string missing = dir.filePath("missing.json").toStdString();

    struct Case {
        std::vector<std::string> files;
        std::string starts;
    };
    for (const Case& c : std::vector<Case>{{{good, missing}, "OSError: "},
                                           {{dir.path().toStdString()}, "OSError: "},
                                           {{truncated}, "ValueError: invalid JSON"},
                                           {{pickle}, "ValueError: invalid JSON"},
                                           {{flat}, "ValueError: " + flat + ": a piece image must have 3 axes"}}) {
        SCOPED_TRACE(c.files.back());
        std::string e = error_of([&] { dataset d(c.files); });
        EXPECT_EQ(e.substr(0, c.starts.size()), c.starts) << e;
    }
    EXPECT_EQ(error_of([&] { dataset d({good}, {}, 0); }), "ValueError: sample_per_image must be at least 1, not 0");
}

TEST(Dataset, PrepareImage) {
    // (2, x, y) with an all-zero first channel: a zero channel in front, the zero
    // channel, then the second divided by its maximum; the caller's tensor changes.
    at::Tensor two = at::zeros({2, 2, 2});
    two[1] = at::tensor({1.0f, 2.0f, 3.0f, 4.0f}).view({2, 2});
    at::Tensor out = dataset::prepare_image(two);
    EXPECT_EQ(dims(out.sizes()), (std::vector<std::int64_t>{3, 2, 2}));
    EXPECT_EQ(out.scalar_type(), at::kFloat);
    EXPECT_TRUE(at::equal(out[0], at::zeros({2, 2})));
    EXPECT_TRUE(at::equal(out[1], at::zeros({2, 2})));
    EXPECT_TRUE(at::equal(out[2], at::tensor({0.25f, 0.5f, 0.75f, 1.0f}).view({2, 2})));
    EXPECT_TRUE(at::equal(two[1], out[2]));

    // Integer input is converted first: the caller's values stay.
    at::Tensor bytes = at::arange(1, 13, at::kByte).view({3, 2, 2});
    at::Tensor scaled = dataset::prepare_image(bytes);
    EXPECT_EQ(bytes[0][0][0].item<int>(), 1);
    EXPECT_EQ(dims(scaled.sizes()), (std::vector<std::int64_t>{3, 2, 2}));
    EXPECT_FLOAT_EQ(scaled[0][0][0].item<float>(), 0.25f);
    EXPECT_EQ(dims(dataset::prepare_image(at::ones({1, 2, 2})).sizes()), (std::vector<std::int64_t>{2, 2, 2}));

    EXPECT_EQ(error_of([] { dataset::prepare_image(at::zeros({2, 2})); }),
              "ValueError: not enough values to unpack (expected 3, got 2)");
    EXPECT_EQ(error_of([] { dataset::prepare_image(at::zeros({1, 2, 2, 2})); }),
              "ValueError: too many values to unpack (expected 3)");
}

TEST(Dataset, DeviceMovesAreAllOrNothing) {
    QTemporaryDir dir;
    dataset d({write_project(dir, "a", {{ramp({2, 2, 3}), {"OHC"}}})});
    at::Tensor before = d.image[0];
    EXPECT_ANY_THROW(d.cuda());  // no GPU here
    EXPECT_EQ(d.device, "cpu");
    EXPECT_TRUE(d.image[0].is_same(before));
    EXPECT_EQ(&d.cpu(), &d);
    EXPECT_EQ(d.device, "cpu");
    EXPECT_EQ(d.image[0].device(), c10::Device("cpu"));
    EXPECT_EQ(d.boxes[0].device(), c10::Device("cpu"));
}
