#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "orvan/core/errors.h"
#include "orvan/core/ndarray.h"
#include "orvan/core/number.h"
#include "orvan/core/ordered_dict.h"
#include "orvan/core/warn.h"

using namespace orvan;

TEST(OrderedDict, PythonDictSemantics) {
    OrderedDict<std::int64_t, std::string> d;
    d.set(3, "a");
    d.set(1, "b");
    d.set(2, "c");
    d.set(1, "B");  // in place
    EXPECT_EQ(d.keys(), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_EQ(*d.find(1), "B");
    EXPECT_EQ(d.pop(3), std::optional<std::string>("a"));
    EXPECT_EQ(d.pop(3), std::nullopt);
    d.set(3, "again");
    EXPECT_EQ(d.keys(), (std::vector<std::int64_t>{1, 2, 3}));

    // Many erasures compact the storage without disturbing the order.
    for (std::int64_t i = 100; i < 200; ++i) d.set(i, "x");
    for (std::int64_t i = 100; i < 190; ++i) d.pop(i);
    auto k = d.keys();
    ASSERT_EQ(k.size(), 13u);
    EXPECT_EQ(k[0], 1);
    EXPECT_EQ(k[3], 190);
    EXPECT_EQ(*d.find(199), "x");
    std::vector<std::int64_t> seen;
    for (const auto& [key, value] : d) seen.push_back(key);
    EXPECT_EQ(seen, k);

    EXPECT_THROW(
        {
            for (const auto& kv : d) d.pop(kv.first);
        },
        RuntimeError);
}

TEST(NdArray, ShapesAndReductions) {
    NdArray a(DType::UInt16, {2, 3, 1});
    EXPECT_EQ(a.nbytes(), 12u);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a.dtype_name(), "uint16");
    a.as<std::uint16_t>()[4] = 65535;
    EXPECT_EQ(a.max(), 65535);
    EXPECT_EQ(a.min(), 0);
    a.reshape({6});
    EXPECT_EQ(a.ndim(), 1u);
    EXPECT_THROW(a.reshape({4}), ValueError);
    EXPECT_THROW(NdArray(DType::UInt8, {-1, 2}), ValueError);
    EXPECT_THROW(NdArray::element_count({std::numeric_limits<std::int64_t>::max(), 4}), ValueError);
    EXPECT_THROW(NdArray(DType::UInt8, {2, 2}, std::vector<std::uint8_t>(3)), ValueError);
    EXPECT_THROW(NdArray(DType::UInt8, {0}).max(), ValueError);
    DType t;
    EXPECT_TRUE(dtype_from_name("float32", t));
    EXPECT_EQ(t, DType::Float32);
    EXPECT_FALSE(dtype_from_name("complex64", t));
}

TEST(Number, KeepsIntVersusReal) {
    EXPECT_EQ(Number(8).repr(), "8");
    EXPECT_EQ(Number(8.0).repr(), "8.0");
    EXPECT_EQ(Number::from_value(Value(8)).to_value().dump(), "8");
    EXPECT_EQ(Number::from_value(Value(8.0)).to_value().dump(), "8.0");
    EXPECT_EQ(Number::from_value(Value(std::numeric_limits<std::int64_t>::min())).as_int(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(Number::from_value(Value(std::numeric_limits<std::uint64_t>::max())), ValueError);
    EXPECT_THROW(Number::from_value(Value("8")), TypeError);
    EXPECT_THROW(Number(2.5).as_int(), TypeError);
}

TEST(Number, ComparesExactlyAsPythonDoes) {
    constexpr std::int64_t p53 = std::int64_t{1} << 53;
    constexpr auto imax = std::numeric_limits<std::int64_t>::max();
    constexpr auto imin = std::numeric_limits<std::int64_t>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double two63 = 9223372036854775808.0;
    struct Case {
        Number a, b;
        bool eq, lt;
    };
    const Case cases[] = {
        {p53 - 1, p53 - 1, true, false},
        {p53, double(p53), true, false},
        {p53 + 1, double(p53), false, false},  // 2**53 + 1 == 2.0**53 is False
        {double(p53), p53 + 1, false, true},
        {p53 + 1, p53, false, false},
        {imax, imax - 1, false, false},
        {imax - 1, imax, false, true},
        {imax, two63, false, true},  // 2**63 - 1 < 2.0**63
        {imin, -two63, true, false},
        {imin, imin + 1, false, true},
        {0, -0.0, true, false},
        {0.0, -0.0, true, false},
        {Number(2), 2.5, false, true},
        {Number(3), 2.5, false, false},
        {Number(-3), -2.5, false, true},
        {nan, nan, false, false},
        {Number(0), nan, false, false},
        {nan, Number(0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.repr() + " vs " + c.b.repr());
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.b == c.a, c.eq);
        EXPECT_EQ(c.a < c.b, c.lt);
        if (c.eq) {
            EXPECT_EQ(std::hash<Number>{}(c.a), std::hash<Number>{}(c.b));
        }
    }
}

TEST(Errors, KindsAndWarnings) {
    EXPECT_STREQ(ValueError("x").kind(), "ValueError");
    EXPECT_STREQ(NotImplementedError().what(), "");
    EXPECT_STREQ(error_kind(std::out_of_range("x")), "IndexError");
    std::string seen;
    auto previous = set_warning_handler([&](const std::string& t) { seen = t; });
    warn("careful");
    set_warning_handler(previous);
    EXPECT_EQ(seen, "careful");
}
