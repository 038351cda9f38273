#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/ndarray.h"

using namespace orvan;

namespace {
struct TextCase {
    const char* dtype;
    std::int64_t size;
    std::vector<std::uint8_t> bytes;
    const char* min;
    const char* max;
};

const TextCase kTextCases[] = {
#include "ndarray_text_cases.inc"
};
}  // namespace

TEST(NdArrayText, MinMaxAsNumpyWritesThem) {
    for (const auto& c : kTextCases) {
        DType t;
        ASSERT_TRUE(dtype_from_name(c.dtype, t)) << c.dtype;
        NdArray a(t, {c.size}, c.bytes);
        auto [mn, mx] = a.minmax_text();
        EXPECT_EQ(mn, c.min) << c.dtype << " " << c.min;
        EXPECT_EQ(mx, c.max) << c.dtype << " " << c.max;
    }
}

TEST(NdArrayText, EmptyArrayIsRefused) {
    for (DType t : {DType::UInt8, DType::Float32, DType::Bool}) {
        NdArray a(t, {0, 3});
        EXPECT_THROW(a.minmax_text(), ValueError);
    }
}

TEST(NdArrayText, WholeImageOverAllChannels) {
    NdArray a(DType::UInt16, {2, 2, 3});
    for (std::size_t i = 0; i < a.size(); ++i) a.as<std::uint16_t>()[i] = 10;
    a.as<std::uint16_t>()[4] = 3;      // second channel of the second pixel
    a.as<std::uint16_t>()[11] = 4095;  // last channel of the last pixel
    EXPECT_EQ(a.minmax_text(), (std::pair<std::string, std::string>{"3", "4095"}));
}
