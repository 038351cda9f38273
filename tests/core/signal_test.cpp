// Band-pass design, zero-phase filtering, detrending and percentiles against scipy and
// numpy (fixtures made by tests/core/make_signal_fixtures.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/signal.h"
#include "common/hex_float.h"
#include "orvan/core/value.h"

using namespace orvan;
namespace sig = orvan::signal;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using orvan::test::from_hex;
using orvan::test::hex_list;

std::vector<std::complex<double>> cplx_list(const Value& v) {
    std::vector<std::complex<double>> out;
    for (const auto& e : v) out.emplace_back(from_hex(e[0].get<std::string>()), from_hex(e[1].get<std::string>()));
    return out;
}

const Value& fixtures() {
    static const Value doc = [] {
        std::ifstream f(std::string(ORVAN_TEST_DATA_DIR) + "/signal_fixtures.json");
        if (!f) throw std::runtime_error("signal_fixtures.json missing");
        return Value::parse(f);
    }();
    return doc;
}

double max_abs(const std::vector<double>& x) {
    double m = 0.0;
    for (double v : x) m = std::max(m, std::abs(v));
    return m;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string what_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "(no ValueError)";
}

// H(e^jw) of a zpk and of its sections.
std::complex<double> response(const sig::Zpk& f, double w) {
    const std::complex<double> z = std::polar(1.0, w);
    std::complex<double> h = f.k;
    for (const auto& q : f.z) h *= z - q;
    for (const auto& q : f.p) h /= z - q;
    return h;
}

std::complex<double> response(const sig::Sos& sos, double w) {
    const std::complex<double> zi = std::polar(1.0, -w);
    std::complex<double> h = 1.0;
    for (const auto& s : sos) h *= (s[0] + s[1] * zi + s[2] * zi * zi) / (s[3] + s[4] * zi + s[5] * zi * zi);
    return h;
}

}  // namespace

TEST(ButterBandpass, MatchesScipyZpk) {
    for (const auto& c : fixtures()["zpk"]) {
        const int order = c["order"].get<int>();
        SCOPED_TRACE("order " + std::to_string(order));
        const sig::Zpk got = sig::butter_bandpass_zpk(order, c["f0"].get<double>(), c["f1"].get<double>(),
                                                      c["fs"].get<double>());
        const auto z = cplx_list(c["z"]);
        const auto p = cplx_list(c["p"]);
        const double k = from_hex(c["k"].get<std::string>());
        ASSERT_EQ(got.z.size(), z.size());
        ASSERT_EQ(got.p.size(), p.size());
        for (std::size_t i = 0; i < z.size(); ++i) EXPECT_LE(std::abs(got.z[i] - z[i]), 1e-12) << "zero " << i;
        for (std::size_t i = 0; i < p.size(); ++i) EXPECT_LE(std::abs(got.p[i] - p[i]), 1e-12) << "pole " << i;
        EXPECT_LE(std::abs(got.k - k), 1e-12 * std::abs(k));
    }
}

TEST(ButterBandpass, RefusesUnusableSettings) {
    struct Case {
        int order;
        double f0, f1, fs;
    };
    const Case cases[] = {
        {0, 300, 3000, 1e5},     {-2, 300, 3000, 1e5},  {sig::kMaxFilterOrder + 1, 300, 3000, 1e5},
        {4, 0, 3000, 1e5},       {4, -5, 3000, 1e5},    {4, 300, 50000, 1e5},
        {4, 300, 60000, 1e5},    {4, 3000, 300, 1e5},   {4, 300, 300, 1e5},
        {4, kNaN, 3000, 1e5},    {4, 300, kInf, 1e5},   {4, 300, 3000, 0},
        {4, 300, 3000, -1e5},    {4, 300, 3000, kInf},  {4, 300, 3000, kNaN},
        {300, 300, 3000, 1e5},   {sig::kMaxFilterOrder, 300, 3000, 1e5},  // gain out of double range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.order) + " " + std::to_string(c.f0) + " " + std::to_string(c.f1) + " " +
                     std::to_string(c.fs));
        EXPECT_THROW(sig::butter_bandpass_zpk(c.order, c.f0, c.f1, c.fs), ValueError);
    }
}

TEST(ZpkToSos, MatchesScipysSections) {
    // butter(..., output="sos"): zeros paired with the nearest poles, the poles nearest
    // the unit circle last, the gain in the first section.
    for (const auto& c : fixtures()["zpk"]) {
        const int order = c["order"].get<int>();
        SCOPED_TRACE("order " + std::to_string(order) + " " + std::to_string(c["f0"].get<double>()) + "-" +
                     std::to_string(c["f1"].get<double>()));
        const sig::Zpk zpk =
            sig::butter_bandpass_zpk(order, c["f0"].get<double>(), c["f1"].get<double>(), c["fs"].get<double>());
        const sig::Sos sos = sig::zpk_to_sos(zpk);
        const auto want = hex_list(c["sos"]);
        ASSERT_EQ(sos.size(), static_cast<std::size_t>(order));
        ASSERT_EQ(want.size(), 6 * sos.size());
        for (std::size_t s = 0; s < sos.size(); ++s) {
            for (std::size_t j = 0; j < 6; ++j) {
                const double w = want[6 * s + j];
                EXPECT_LE(std::abs(sos[s][j] - w), 1e-12 * std::abs(w)) << "section " << s << " coefficient " << j;
            }
        }
        for (double w : {0.001, 0.02, 0.1, 0.5, 1.0, 2.5, 3.1}) {
            const auto a = response(zpk, w), b = response(sos, w);
            EXPECT_LE(std::abs(a - b), 1e-9 * std::max(1e-3, std::abs(a))) << "w " << w;
        }
    }
}

TEST(ZpkToSos, RefusesOtherShapes) {
    sig::Zpk good = sig::butter_bandpass_zpk(2, 300.0, 3000.0, 100000.0);
    sig::Zpk no_poles;
    sig::Zpk odd_zero = good;
    odd_zero.z[0] = {0.5, 0.0};
    sig::Zpk unbalanced = good;
    unbalanced.z[0] = {-1.0, 0.0};
    sig::Zpk lone_complex = good;
    lone_complex.p[0] = std::conj(lone_complex.p[0]);
    for (const sig::Zpk* z : {&no_poles, &odd_zero, &unbalanced, &lone_complex}) {
        EXPECT_THROW(sig::zpk_to_sos(*z), ValueError);
    }
    EXPECT_NO_THROW(sig::zpk_to_sos(good));
}

TEST(Sosfiltfilt, PadlenAndShortestTraces) {
    for (const auto& c : fixtures()["sosfiltfilt_short"]) {
        const int order = c["order"].get<int>();
        const std::size_t padlen = c["padlen"].get<std::size_t>();
        SCOPED_TRACE("order " + std::to_string(order));
        const sig::Sos sos = sig::butter_bandpass_sos(order, 300.0, 3000.0, 100000.0);
        EXPECT_EQ(sig::sosfiltfilt_padlen(sos), padlen);
        const auto x = hex_list(c["x"]);
        ASSERT_EQ(x.size(), padlen + 1);
        const auto want = hex_list(c["y"]);
        const auto got = sig::sosfiltfilt(sos, x);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * max_abs(x)) << i;
        const std::vector<double> too_short(x.begin(), x.end() - 1);
        EXPECT_EQ(what_of([&] { sig::sosfiltfilt(sos, too_short); }),
                  "The length of the input vector x must be greater than padlen, which is " + std::to_string(padlen) +
                      ".");
    }
    EXPECT_EQ(what_of([] { sig::sosfiltfilt(sig::butter_bandpass_sos(4, 300, 3000, 1e5), std::vector<double>{}); }),
              "The length of the input vector x must be greater than padlen, which is 27.");
}

TEST(Sosfiltfilt, PadlenCountsTapsAsScipy) {
    // 3 * (2 * sections + 1 - min(sections with b2 == 0, sections with a2 == 0)).
    const sig::Section full{1, 0, -1, 1, -1.5, 0.6}, first_order{1, 1, 0, 1, -0.5, 0}, no_b2{1, 1, 0, 1, -1.5, 0.6};
    const std::pair<sig::Sos, std::size_t> cases[] = {
        {{full}, 9},
        {{full, full, full, full}, 27},
        {{first_order}, 6},
        {{first_order, full}, 12},
        {{no_b2, full}, 15},
        {{first_order, first_order, no_b2}, 15},
    };
    for (const auto& [sos, padlen] : cases) EXPECT_EQ(sig::sosfiltfilt_padlen(sos), padlen) << sos.size();
}

TEST(Sosfiltfilt, HighOrdersMatchScipy) {
    // Up to order 20, and at 30 Hz lower edges, where sections that pair every pole with
    // one zero at +1 and one at -1 drift from scipy by 3e-8 (order 10) and 7e-4 (order 16).
    for (const auto& c : fixtures()["sosfiltfilt_high_order"]) {
        const int order = c["order"].get<int>();
        SCOPED_TRACE("order " + std::to_string(order) + " " + std::to_string(c["f0"].get<double>()));
        const sig::Sos sos =
            sig::butter_bandpass_sos(order, c["f0"].get<double>(), c["f1"].get<double>(), c["fs"].get<double>());
        const auto x = hex_list(c["x"]);
        const auto want = hex_list(c["y"]);
        const auto got = sig::sosfiltfilt(sos, x);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * max_abs(x)) << i;
    }
}

TEST(Sosfiltfilt, RefusesMalformedSections) {
    const std::vector<double> x(100, 1.0);
    EXPECT_THROW(sig::sosfiltfilt(sig::Sos{}, x), ValueError);
    EXPECT_THROW(sig::sosfiltfilt(sig::Sos{{1, 0, -1, 2, 0.1, 0.2}}, x), ValueError);
}

TEST(Sosfiltfilt, ConstantInputGivesZero) {
    // Every section starts in its steady state, so a band-pass sends DC to zero at once.
    const sig::Sos sos = sig::butter_bandpass_sos(4, 300.0, 3000.0, 100000.0);
    const std::vector<double> dc(500, 7.5);
    for (double v : sig::sosfiltfilt(sos, dc)) EXPECT_NEAR(v, 0.0, 1e-9);
}

TEST(DetrendLinear, MatchesScipy) {
    for (const auto& c : fixtures()["detrend"]) {
        const auto x = hex_list(c["x"]);
        const auto want = hex_list(c["y"]);
        SCOPED_TRACE("length " + std::to_string(x.size()));
        const auto got = sig::detrend_linear(x);
        ASSERT_EQ(got.size(), want.size());
        const double tol = 1e-12 * std::max(1.0, max_abs(x));
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
    }
    EXPECT_TRUE(sig::detrend_linear(std::vector<double>{}).empty());
}

TEST(Percentile, BitEqualToNumpy) {
    for (const auto& c : fixtures()["percentile"]) {
        const auto x = hex_list(c["x"]);
        const auto qs = hex_list(c["q"]);
        const auto want = hex_list(c["values"]);
        SCOPED_TRACE("length " + std::to_string(x.size()));
        const auto all = sig::percentile(x, qs);
        for (std::size_t i = 0; i < qs.size(); ++i) {
            const double one = sig::percentile(x, qs[i]);
            EXPECT_TRUE(same_bits(one, want[i])) << "q " << qs[i] << ": " << one << " vs " << want[i];
            EXPECT_TRUE(same_bits(all[i], want[i])) << "q " << qs[i];
        }
    }
}

TEST(Percentile, InfinitiesFollowNumpysArithmetic) {
    // numpy: percentile([1, inf], q) for q = 0, 25, 50, 100 is nan, inf, nan, nan.
    const std::vector<double> x{kInf, 1.0};
    EXPECT_TRUE(std::isnan(sig::percentile(x, 0)));
    EXPECT_EQ(sig::percentile(x, 25), kInf);
    EXPECT_TRUE(std::isnan(sig::percentile(x, 50)));
    EXPECT_TRUE(std::isnan(sig::percentile(x, 100)));
    const std::vector<double> y{2.0, -kInf, 1.0};
    EXPECT_EQ(sig::percentile(y, 25), -kInf);
    EXPECT_EQ(sig::percentile(y, 75), 1.5);
}

TEST(Percentile, AnyNaNGivesNaN) {
    const std::vector<std::vector<double>> cases{{kNaN}, {kNaN, 1.0, 2.0}, {1.0, 2.0, kNaN}, {3.0, kNaN, -1.0, 0.0}};
    for (const auto& x : cases) {
        for (double q : {0.0, 50.0, 100.0}) EXPECT_TRUE(std::isnan(sig::percentile(x, q)));
        const std::vector<double> qs{10.0, 90.0};
        for (double v : sig::percentile(x, qs)) EXPECT_TRUE(std::isnan(v));
    }
}

TEST(Percentile, RefusesQOutsideTheRangeAndEmptyInput) {
    const std::vector<double> x{1.0, 2.0};
    for (double q : {-1e-300, -1.0, 100.00000000000002, 1e9, kNaN, kInf, -kInf}) {
        EXPECT_EQ(what_of([&] { sig::percentile(x, q); }), "Percentiles must be in the range [0, 100]") << q;
    }
    const std::vector<double> bad{50.0, kNaN};
    EXPECT_EQ(what_of([&] { sig::percentile(x, bad); }), "Percentiles must be in the range [0, 100]");
    EXPECT_THROW(sig::percentile(std::vector<double>{}, 50.0), ValueError);
    EXPECT_THROW(sig::percentile(std::vector<double>{}, std::vector<double>{50.0}), ValueError);
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    const std::pair<double, double> cases[] = {{0.5, 0.0}, {1.5, 2.0}, {2.5, 2.0}, {-0.5, -0.0}, {-1.5, -2.0},
                                               {2.4999, 2.0}, {2.5001, 3.0}, {-3.5, -4.0}, {1e300, 1e300}};
    for (const auto& [in, out] : cases) EXPECT_TRUE(same_bits(sig::round_half_even(in), out)) << in;
}
