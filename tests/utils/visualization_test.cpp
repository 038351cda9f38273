// The training progress picture: which pictures per TRAIN.TARGET, the mask threshold,
// the grid, and the event file the real writer makes of it.

#include <gtest/gtest.h>

#include <ATen/ops/arange.h>
#include <ATen/ops/equal.h>
#include <ATen/ops/full.h>
#include <ATen/ops/ones.h>
#include <ATen/ops/tensor.h>
#include <ATen/ops/zeros.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>

#include "orvan/core/errors.h"
#include "orvan/utils/summary_writer.h"
#include "orvan/utils/visualization.h"

using namespace orvan::utils;
using orvan::config::CfgNode;

namespace {

struct Call {
    std::string tag;
    at::Tensor img;
    std::int64_t step;
    std::string formats;
};

class FakeWriter : public ImageWriter {
public:
    void add_image(const std::string& tag, const at::Tensor& img, std::int64_t step, const std::string& formats) override {
        calls.push_back({tag, img, step, formats});
    }
    std::vector<Call> calls;
};

// [1, C, X, Y, 8] where channel c holds the value c + 1 everywhere (at plane 7 too).
at::Tensor channels(std::int64_t c, std::int64_t x = 4, std::int64_t y = 5) {
    return (at::arange(1, c + 1, at::kFloat)).view({1, c, 1, 1, 1}).expand({1, c, x, y, 8}).contiguous();
}

CfgNode target(const std::string& kind) {
    CfgNode cfg = orvan::config::get_cfg_defaults();
    cfg.set("TRAIN.TARGET", kind);
    return cfg;
}

// Which target/out channels each picture after input and mask shows, by its constant value.
std::vector<float> picture_channels(const std::vector<at::Tensor>& pictures) {
    std::vector<float> out;
    for (std::size_t k = 2; k < pictures.size(); ++k) out.push_back(pictures[k][2][0][0].item<float>());
    return out;
}

}  // namespace

TEST(Visualization, PicturesPerTarget) {
    at::Tensor img = channels(1), mask = channels(1);
    struct Case {
        std::optional<std::string> kind;
        std::int64_t c;
        std::size_t count;
        std::vector<float> last_pair;  // channel 2 of the last two pictures (value = channel + 1)
    };
    for (const Case& k : std::vector<Case>{{std::nullopt, 2, 6, {2, 2}},
                                           {"affinities", 3, 4, {3, 3}},
                                           {"mtlsd", 13, 12, {13, 13}},
                                           {"lsd", 10, 30, {10, 10}},
                                           {"LSD", 2, 6, {2, 2}},
                                           {"other", 1, 4, {1, 1}}}) {
        SCOPED_TRACE(k.kind.value_or("none"));
        CfgNode cfg = target(k.kind.value_or("x"));
        auto pics = progress_pictures(img, mask, channels(k.c), channels(k.c), k.kind ? &cfg : nullptr);
        ASSERT_EQ(pics.size(), k.count);
        for (const at::Tensor& p : pics) EXPECT_EQ(p.sizes(), at::IntArrayRef({3, 4, 5}));
        auto ch = picture_channels(pics);
        EXPECT_EQ(std::vector<float>(ch.end() - 2, ch.end()), k.last_pair);
    }
    // Without a tree: target channel i then output channel i, each repeated three times.
    auto pics = progress_pictures(img, mask, channels(2), channels(2).mul(10), nullptr);
    EXPECT_EQ(picture_channels(pics), (std::vector<float>{1, 10, 2, 20}));
    EXPECT_TRUE(at::equal(pics[2][0], pics[2][1]));
    // "affinities" shows the last three channels as one picture.
    CfgNode aff = target("affinities");
    auto grouped = progress_pictures(img, mask, channels(5), channels(5), &aff);
    EXPECT_EQ(grouped[2][0][0][0].item<float>(), 3.0f);
    EXPECT_EQ(grouped[2][2][0][0].item<float>(), 5.0f);
    EXPECT_EQ(grouped[2].scalar_type(), at::kFloat);
}

TEST(Visualization, MaskThresholdAndShapeErrors) {
    at::Tensor mask = at::zeros({1, 1, 2, 2, 8});
    mask.select(-1, 7)[0][0][0][0] = 0.5;
    mask.select(-1, 7)[0][0][0][1] = 0.5001;
    auto pics = progress_pictures(channels(1, 2, 2), mask, channels(1, 2, 2), channels(1, 2, 2));
    EXPECT_TRUE(at::equal(pics[1][0], at::tensor({0.0f, 1.0f, 0.0f, 0.0f}).view({2, 2})));
    EXPECT_EQ(pics[1].scalar_type(), at::kFloat);

    CfgNode aff = target("affinities"), lsd = target("lsd");
    at::Tensor four = at::zeros({1, 3, 2, 2});
    auto message = [&](const CfgNode* cfg, const at::Tensor& t) {
        try {
            progress_pictures(channels(1, 2, 2), channels(1, 2, 2), t, t, cfg);
        } catch (const orvan::ValueError& e) {
            return std::string(e.what());
        } catch (const std::exception&) {
            return std::string("other error");
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(&aff, four), "not enough values to unpack (expected 5, got 4)");
    EXPECT_EQ(message(&lsd, at::zeros({1, 10, 2, 2, 8, 1})), "too many values to unpack (expected 5)");
    EXPECT_EQ(message(&lsd, channels(9, 2, 2)), "other error");  // too few channels: LibTorch's error
    FakeWriter w;
    EXPECT_ANY_THROW(write_progress(w, "t", 1, channels(1), channels(1), channels(2), channels(1)));
    EXPECT_TRUE(w.calls.empty());
}

TEST(Visualization, GridTwoPerRowNormalisedEach) {
    FakeWriter w;
    write_progress(w, "train", 12, channels(1), channels(1), channels(2), channels(2), nullptr);
    ASSERT_EQ(w.calls.size(), 1u);
    const Call& c = w.calls[0];
    EXPECT_EQ(c.tag, "train");
    EXPECT_EQ(c.step, 12);
    EXPECT_EQ(c.formats, "CWH");
    // 6 pictures of X=4, Y=5: 3 rows -> [3, 3 * (4 + 2) + 2, 2 * (5 + 2) + 2].
    EXPECT_EQ(c.img.sizes(), at::IntArrayRef({3, 20, 16}));

    at::Tensor a = at::arange(0, 6, at::kFloat).view({2, 3}).unsqueeze(0).repeat({3, 1, 1});
    at::Tensor flat = at::full({3, 2, 3}, 4.0);
    at::Tensor grid = make_grid({a, flat, a.mul(2).add(1)});
    EXPECT_EQ(grid.sizes(), at::IntArrayRef({3, 2 * (2 + 2) + 2, 2 * (3 + 2) + 2}));
    EXPECT_FLOAT_EQ(grid[0][2][2].item<float>(), 0.0f);
    EXPECT_FLOAT_EQ(grid[0][3][4].item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(grid[0][2][3].item<float>(), 0.2f);
    EXPECT_FLOAT_EQ(grid[1][2][7].item<float>(), 0.0f);  // an all-equal picture is 0
    EXPECT_FLOAT_EQ(grid[0][6][2].item<float>(), 0.0f);  // row 1, column 0
    EXPECT_FLOAT_EQ(grid[0][7][4].item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(grid[0][0][0].item<float>(), 0.0f);  // padding
    EXPECT_FLOAT_EQ(grid[0][7][8].item<float>(), 0.0f);  // the empty cell
}

namespace {

// ---- reading the event file back -----------------------------------------------

std::uint64_t read_varint(const std::string& s, std::size_t& at) {
    std::uint64_t v = 0;
    for (int shift = 0; at < s.size(); shift += 7) {
        auto b = static_cast<std::uint8_t>(s[at++]);
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
    }
    return v;
}

// Field number -> raw value (varint as text of its number, others as bytes).
struct Field {
    int number = 0;
    int wire = 0;
    std::uint64_t varint = 0;
    std::string bytes;
};

std::vector<Field> fields(const std::string& msg) {
    std::vector<Field> out;
    std::size_t at = 0;
    while (at < msg.size()) {
        std::uint64_t key = read_varint(msg, at);
        Field f;
        f.number = static_cast<int>(key >> 3);
        f.wire = static_cast<int>(key & 7);
        if (f.wire == 0) f.varint = read_varint(msg, at);
        else if (f.wire == 1) {
            f.bytes = msg.substr(at, 8);
            at += 8;
        } else if (f.wire == 2) {
            std::size_t n = read_varint(msg, at);
            f.bytes = msg.substr(at, n);
            at += n;
        } else {
            ADD_FAILURE() << "unexpected wire type";
            break;
        }
        out.push_back(f);
    }
    return out;
}

std::vector<std::string> frames(const std::string& file) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 12 <= file.size()) {
        std::uint64_t len;
        std::uint32_t len_crc, data_crc;
        std::memcpy(&len, file.data() + at, 8);
        std::memcpy(&len_crc, file.data() + at + 8, 4);
        EXPECT_EQ(len_crc, masked_crc32c(file.data() + at, 8));
        std::string data = file.substr(at + 12, len);
        std::memcpy(&data_crc, file.data() + at + 12 + len, 4);
        EXPECT_EQ(data_crc, masked_crc32c(data.data(), data.size()));
        out.push_back(data);
        at += 12 + len + 4;
    }
    EXPECT_EQ(at, file.size());
    return out;
}

}  // namespace

TEST(SummaryWriter, Crc32c) {
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(masked_crc32c("", 0), 0xa282ead8u);
}

TEST(SummaryWriter, EventFileParsesBack) {
    QTemporaryDir dir;
    std::string log_dir = dir.filePath("runs/a").toStdString();
    std::string path;
    {
        SummaryWriter writer(log_dir);
        path = writer.path();
        at::Tensor images = at::zeros({1, 1, 4, 3, 8});
        images.select(-1, 7)[0][0][3][2] = 5.0;  // the maximum of the input picture
        at::Tensor masks = at::ones({1, 1, 4, 3, 8});
        write_progress(writer, "progress", 7, images, masks, channels(1, 4, 3), channels(1, 4, 3), nullptr);
    }
    QString name = QFileInfo(QString::fromStdString(path)).fileName();
    EXPECT_TRUE(QRegularExpression(R"(^events\.out\.tfevents\.\d{10}\..+\.\d+\.\d+$)").match(name).hasMatch())
        << name.toStdString();
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).path(), QDir::cleanPath(QString::fromStdString(log_dir)));

    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto events = frames(f.readAll().toStdString());
    ASSERT_EQ(events.size(), 2u);

    auto first = fields(events[0]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].number, 1);  // wall_time
    double wall;
    std::memcpy(&wall, first[0].bytes.data(), 8);
    EXPECT_GT(wall, 1.6e9);
    EXPECT_EQ(first[1].number, 3);
    EXPECT_EQ(first[1].bytes, "brain.Event:2");

    auto second = fields(events[1]);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[1].number, 2);
    EXPECT_EQ(second[1].varint, 7u);
    ASSERT_EQ(second[2].number, 5);
    auto value = fields(fields(second[2].bytes).at(0).bytes);
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value[0].bytes, "progress");
    ASSERT_EQ(value[1].number, 4);
    auto image = fields(value[1].bytes);
    ASSERT_EQ(image.size(), 4u);
    // 4 pictures, 2 rows, X = 4, Y = 3: R(X+2)+2 = 14 wide, 2(Y+2)+2 = 12 high.
    EXPECT_EQ(image[0].varint, 12u);
    EXPECT_EQ(image[1].varint, 14u);
    EXPECT_EQ(image[2].varint, 3u);
    QImage png = QImage::fromData(QByteArray::fromStdString(image[3].bytes), "PNG");
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.width(), 14);
    EXPECT_EQ(png.height(), 12);
    // X runs across: the input picture's maximum at x = 3, y = 2 (plus padding), white.
    EXPECT_EQ(png.pixel(2 + 3, 2 + 2), qRgb(255, 255, 255));
    EXPECT_EQ(png.pixel(2, 2), qRgb(0, 0, 0));
    EXPECT_EQ(png.pixel(0, 0), qRgb(0, 0, 0));
    // The mask picture below it: all ones normalise to 0 (all equal).
    EXPECT_EQ(png.pixel(2, 7), qRgb(0, 0, 0));
}

TEST(SummaryWriter, ConversionAndRefusals) {
    QTemporaryDir dir;
    SummaryWriter w(dir.path().toStdString());
    at::Tensor half = at::full({3, 2, 2}, 0.5);
    half[0][0][0] = 2.0;   // clipped
    half[1][0][0] = -1.0;  // clipped
    half[2][0][0] = std::nan("");
    EXPECT_NO_THROW(w.add_image("t", half, 0, "CHW"));
    EXPECT_THROW(w.add_image("t", at::zeros({2, 2, 2}), 0, "CHW"), orvan::ValueError);  // two channels
    EXPECT_THROW(w.add_image("t", at::zeros({3, 2}), 0, "CHW"), orvan::ValueError);
    EXPECT_THROW(w.add_image("t", at::zeros({3, 2, 2}), 0, "CXY"), orvan::ValueError);

    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        SummaryWriter bad(dir.filePath("file/inside").toStdString());
        ADD_FAILURE() << "no OSError";
    } catch (const orvan::OSError& e) {
        EXPECT_NE(std::string(e.what()).find("file/inside/events.out.tfevents."), std::string::npos) << e.what();
    }
}
