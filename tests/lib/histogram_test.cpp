// The channel histogram: levels per element type (rounding, ties, clipping, NaN),
// pooling, the untouched input, and numpy's counts on whole ranges of values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orvan/core/ndarray.h"
#include "orvan/lib/histogram.h"

using orvan::DType;
using orvan::NdArray;
using orvan::lib::histogram;

namespace {

template <typename T>
NdArray array_of(DType dtype, const std::vector<T>& values, std::vector<std::int64_t> shape = {}) {
    if (shape.empty()) shape = {static_cast<std::int64_t>(values.size())};
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return NdArray(dtype, std::move(shape), std::move(bytes));
}

std::vector<std::int64_t> counts_of(const NdArray& image) {
    auto [counts, levels] = histogram(image);
    EXPECT_EQ(counts.dtype(), DType::Int64);
    EXPECT_EQ(levels.dtype(), DType::Int64);
    EXPECT_EQ(counts.shape(), (std::vector<std::int64_t>{256}));
    EXPECT_EQ(levels.shape(), (std::vector<std::int64_t>{256}));
    for (int k = 0; k < 256; ++k) EXPECT_EQ(levels.as<std::int64_t>()[k], k);
    const auto* c = counts.as<std::int64_t>();
    return std::vector<std::int64_t>(c, c + 256);
}

// Only the listed levels may be non-zero.
std::vector<std::int64_t> sparse(const std::map<int, std::int64_t>& at) {
    std::vector<std::int64_t> out(256, 0);
    for (auto [level, n] : at) out[level] = n;
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Histogram, LevelsPerElementType) {
    struct Case {
        const char* name;
        NdArray image;
        std::map<int, std::int64_t> expected;
    };
    const Case cases[] = {
        {"uint8 zeros", NdArray(DType::UInt8, {4, 5}), {{0, 20}}},
        {"uint8 255 is level 255", array_of<std::uint8_t>(DType::UInt8, {255, 255, 1}), {{255, 2}, {1, 1}}},
        {"uint16 255 is level 1", array_of<std::uint16_t>(DType::UInt16, {255}), {{1, 1}}},
        {"uint16 127 / 128", array_of<std::uint16_t>(DType::UInt16, {127, 128}), {{0, 1}, {1, 1}}},
        {"uint16 64897 / 64898", array_of<std::uint16_t>(DType::UInt16, {64897, 64898}), {{254, 1}, {255, 1}}},
        {"uint16 65535 clips", array_of<std::uint16_t>(DType::UInt16, {65535, 65280}), {{255, 2}}},
        {"float ties to even", array_of<double>(DType::Float64, {382.5, 637.5, 127.5, 892.5}),
         {{2, 2}, {0, 1}, {4, 1}}},
        {"float32 ties to even", array_of<float>(DType::Float32, {382.5f, 637.5f}), {{2, 2}}},
        {"NaN counts nowhere", array_of<double>(DType::Float64, {kNaN, 510.0, kNaN}), {{2, 1}}},
        {"float32 NaN", array_of<float>(DType::Float32, {std::nanf(""), 0.0f}), {{0, 1}}},
        {"infinities clip", array_of<double>(DType::Float64, {kInf, -kInf, -0.0}), {{255, 1}, {0, 2}}},
        {"negative values", array_of<double>(DType::Float64, {-1e300, -128.0}), {{0, 2}}},
        {"int8 all in 0", array_of<std::int8_t>(DType::Int8, {-128, -1, 0, 127}), {{0, 4}}},
        {"float 0..1 in 0", array_of<float>(DType::Float32, {0.0f, 0.25f, 0.5f, 1.0f}), {{0, 4}}},
        {"int16", array_of<std::int16_t>(DType::Int16, {-32768, -1, 32767, 128}), {{0, 2}, {128, 1}, {1, 1}}},
        {"int32", array_of<std::int32_t>(DType::Int32, {INT32_MIN, INT32_MAX, 1020}), {{0, 1}, {255, 1}, {4, 1}}},
        {"uint32", array_of<std::uint32_t>(DType::UInt32, {UINT32_MAX, 383}), {{255, 1}, {2, 1}}},
        {"int64", array_of<std::int64_t>(DType::Int64, {INT64_MIN, INT64_MAX, 255}), {{0, 1}, {255, 1}, {1, 1}}},
        {"uint64", array_of<std::uint64_t>(DType::UInt64, {UINT64_MAX, 0}), {{255, 1}, {0, 1}}},
        {"bool", array_of<std::uint8_t>(DType::Bool, {0, 1, 1}), {{0, 3}}},
        {"empty", NdArray(DType::Float64, {0, 3}), {}},
        {"empty uint8", NdArray(DType::UInt8, {0}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(counts_of(c.image), sparse(c.expected));
    }
}

TEST(Histogram, PoolsChannelsAndCountsEveryElement) {
    // 7 x 5 x 3 uint8 and uint16 with every block length the counting loops have tails for.
    for (std::int64_t h : {1, 7, 33}) {
        std::vector<std::uint8_t> v8;
        std::vector<std::uint16_t> v16;
        for (std::int64_t i = 0; i < h * 5 * 3; ++i) {
            v8.push_back(static_cast<std::uint8_t>(i * 37));
            v16.push_back(static_cast<std::uint16_t>(i * 2017));
        }
        const auto c8 = counts_of(array_of(DType::UInt8, v8, {h, 5, 3}));
        const auto c16 = counts_of(array_of(DType::UInt16, v16, {h, 5, 3}));
        std::vector<std::int64_t> e8(256, 0), e16(256, 0);
        for (auto x : v8) ++e8[x];
        for (auto x : v16) ++e16[std::min(255, (2 * x + 255) / 510)];
        EXPECT_EQ(c8, e8) << h;
        EXPECT_EQ(c16, e16) << h;
        std::int64_t total = 0;
        for (auto n : c8) total += n;
        EXPECT_EQ(total, 3 * h * 5);
    }
}

TEST(Histogram, LeavesTheImageUnchanged) {
    const std::vector<double> values = {382.5, kNaN, -kInf, 70000.0, 3.0};
    NdArray image = array_of(DType::Float64, values, {5, 1});
    const std::vector<std::uint8_t> before = image.bytes();
    histogram(image);
    EXPECT_EQ(image.bytes(), before);
    EXPECT_EQ(image.dtype(), DType::Float64);
    EXPECT_EQ(image.shape(), (std::vector<std::int64_t>{5, 1}));
}

TEST(Histogram, EverySixteenBitValueMatchesTheIntegerRule) {
    // round(v / 255) = (2v + 255) / 510 in integers: quotients by 255 never tie.
    for (int v = 0; v < 65536; ++v) {
        const auto c = counts_of(array_of<std::uint16_t>(DType::UInt16, {static_cast<std::uint16_t>(v)}));
        const int expected = std::min(255, (2 * v + 255) / 510);
        if (c[expected] != 1) {
            ADD_FAILURE() << v;
            break;
        }
    }
}

std::map<std::string, std::vector<std::int64_t>> reference() {
    std::map<std::string, std::vector<std::int64_t>> out;
    std::ifstream f(std::string(ORVAN_TEST_DATA_DIR) + "/histogram_reference.txt");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        std::vector<std::int64_t> counts(256);
        for (auto& n : counts) in >> n;
        out[name] = counts;
    }
    return out;
}

std::vector<double> quarters() {
    std::vector<double> v;
    for (int k = -4000; k < 280000; ++k) v.push_back(k / 4.0);
    v.insert(v.end(), {kNaN, kInf, -kInf});
    return v;
}

template <typename T>
std::vector<T> range(std::int64_t from, std::int64_t to, std::int64_t step = 1) {
    std::vector<T> v;
    for (std::int64_t x = from; x < to; x += step) v.push_back(static_cast<T>(x));
    return v;
}

TEST(Histogram, AgreesWithNumpyOnWholeRanges) {
    const auto ref = reference();
    ASSERT_EQ(ref.size(), 7u);
    std::vector<std::uint8_t> u8;
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 256; ++x) u8.push_back(static_cast<std::uint8_t>(x));
    const auto q = quarters();
    std::vector<float> q32(q.begin(), q.end());
    const std::map<std::string, NdArray> cases = {
        {"uint8_all", array_of(DType::UInt8, u8)},
        {"int8_all", array_of(DType::Int8, range<std::int8_t>(-128, 128))},
        {"uint16_all", array_of(DType::UInt16, range<std::uint16_t>(0, 65536))},
        {"int16_all", array_of(DType::Int16, range<std::int16_t>(-32768, 32768))},
        {"int32_step7", array_of(DType::Int32, range<std::int32_t>(-100000, 100000, 7))},
        {"float64_quarters", array_of(DType::Float64, q)},
        {"float32_quarters", array_of(DType::Float32, q32)},
    };
    for (const auto& [name, image] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ref.count(name));
        EXPECT_EQ(counts_of(image), ref.at(name));
    }
}

}  // namespace
