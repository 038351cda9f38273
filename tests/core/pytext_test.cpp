#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvan/core/pytext.h"

using namespace orvan;

TEST(PyText, FloatReprMatchesPython) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {288.0, "288.0"},
        {1e-05, "1e-05"},
        {2.5e16, "2.5e+16"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1.5, "1.5"},
        {123456.789, "123456.789"},
        {-3.25e-7, "-3.25e-07"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(py::repr(c.v), c.text) << c.text;
}

TEST(PyText, IntegersAndPadding) {
    EXPECT_EQ(py::repr(std::int64_t{-42}), "-42");
    EXPECT_EQ(py::repr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(py::repr(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(py::zero_pad(7, 4), "0007");
    EXPECT_EQ(py::zero_pad(-7, 4), "-007");
    EXPECT_EQ(py::zero_pad(12345, 4), "12345");
    EXPECT_EQ(py::zero_pad(std::numeric_limits<std::int64_t>::min(), 2), "-9223372036854775808");
    EXPECT_EQ(py::fixed(2.675, 2), "2.67");  // the double lies below 2.675
    EXPECT_EQ(py::fixed(0.5, 0), "0");
    EXPECT_EQ(py::fixed(-1.005, 2), "-1.00");
}

TEST(PyText, ValuesAsPythonPrintsThem) {
    Value dict = Value::object();
    dict["name"] = "it's";
    dict["pts"] = Value::array({Value::array({1.0, 2.0}), Value::array({3, 4})});
    dict["none"] = nullptr;
    dict["flag"] = true;
    EXPECT_EQ(py::repr(dict), "{'name': \"it's\", 'pts': [[1.0, 2.0], [3, 4]], 'none': None, 'flag': True}");
    EXPECT_EQ(py::str(Value("plain")), "plain");
    EXPECT_EQ(py::repr(Value("a'b\"c\n")), "'a\\'b\"c\\n'");
    EXPECT_EQ(py::str(Value(nullptr)), "None");
    EXPECT_EQ(py::str(Value(false)), "False");
    EXPECT_EQ(py::tuple({"1024", "2048", "3"}), "(1024, 2048, 3)");
    EXPECT_EQ(py::tuple({"5"}), "(5,)");
    EXPECT_EQ(py::list({}), "[]");
}
