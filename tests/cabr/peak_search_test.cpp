#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "orvan/cabr/distributions.h"
#include "orvan/cabr/peak_search.h"
#include "orvan/core/errors.h"

using orvan::cabr::Distribution;
using orvan::cabr::local_maxima;
using orvan::cabr::peak_search;

TEST(PeakSearch, MaximaByHand) {
    struct Case {
        std::vector<double> y;
        std::vector<std::int64_t> maxima;
    };
    std::vector<double> plateau(20, 0.0);
    for (int i = 10; i <= 13; ++i) plateau[i] = 5.0;
    const Case cases[] = {
        {plateau, {11}},
        {std::vector<double>(12, 3.0), {}},        // constant: nothing
        {{0, 1, 1, 1}, {}},                         // a run reaching the last sample
        {{2, 1, 0}, {}},                            // first sample is never a maximum
        {{0, 2, 2, 1, 3, 3, 3, 0}, {1, 5}},
        {{}, {}},
        {{1.0}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(local_maxima(c.y), c.maxima);
}

TEST(PeakSearch, DistanceAndProminenceByHand) {
    const std::vector<double> y{0, 3, 1, 4, 1, 2, 0, 5, 0};
    auto r = peak_search(y, 1, 0.0);
    EXPECT_EQ(r.indices, (std::vector<std::int64_t>{1, 3, 5, 7}));
    EXPECT_EQ(r.prominences, (std::vector<double>{2, 4, 1, 5}));
    r = peak_search(y, 1, 0.0, 3);
    EXPECT_EQ(r.prominences, (std::vector<double>{2, 3, 1, 5}));
    // Maxima 3 apart with a least distance of 5: only the higher survives.
    r = peak_search({0, 2, 0, 0, 3, 0, 0}, 5, 0.0);
    EXPECT_EQ(r.indices, (std::vector<std::int64_t>{4}));
    r = peak_search(y, 1, 2.0);
    EXPECT_EQ(r.indices, (std::vector<std::int64_t>{1, 3, 7}));

    struct Refused {
        std::int64_t distance;
        std::optional<std::int64_t> wlen;
        const char* message;
    };
    const Refused refused[] = {{0, std::nullopt, "`distance` must be greater or equal to 1"},
                               {-3, 5, "`distance` must be greater or equal to 1"},
                               {1, 1, "`wlen` must be larger than 1"},
                               {1, -4, "`wlen` must be larger than 1"}};
    for (const auto& c : refused) {
        try {
            peak_search(y, c.distance, 0.0, c.wlen);
            ADD_FAILURE() << "no ValueError for " << c.distance;
        } catch (const orvan::ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(PeakSearch, MatchesScipyOnRandomTraces) {
    const orvan::Value fx = cabr_test::read_json("crest_fixtures.json");
    int checked = 0;
    for (const auto& c : fx["peak_search"]) {
        const std::vector<double> y = cabr_test::doubles(c["y"]);
        for (const auto& r : c["results"]) {
            std::optional<std::int64_t> w;
            if (!r["wlen"].is_null()) w = r["wlen"].get<std::int64_t>();
            const auto got = peak_search(y, r["distance"].get<std::int64_t>(), r["prominence"].get<double>(), w);
            ASSERT_EQ(got.indices, r["indices"].get<std::vector<std::int64_t>>());
            ASSERT_EQ(got.prominences, cabr_test::doubles(r["prominences"]));  // bit-equal
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
}

TEST(Distributions, MatchScipyDensities) {
    const orvan::Value fx = cabr_test::read_json("crest_fixtures.json");
    const std::vector<double> grid = cabr_test::doubles(fx["pdfs"]["grid"]);
    for (const auto& c : fx["pdfs"]["cases"]) {
        const std::string family = c["family"];
        SCOPED_TRACE(c.dump().substr(0, 80));
        Distribution d = family == "normal"
                             ? Distribution::normal(c["loc"], c["scale"])
                         : family == "skewnorm"
                             ? Distribution::skew_normal(c["shape"], c["loc"], c["scale"])
                             : Distribution::truncated_normal(c["a"], c["b"], c["loc"], c["scale"]);
        const std::vector<double> want = cabr_test::doubles(c["pdf"]);
        const std::vector<double> got = d.pdf(grid);
        for (std::size_t i = 0; i < grid.size(); ++i) {
            if (std::fabs(want[i]) < 1e-300 && std::fabs(got[i]) < 1e-300) continue;
            ASSERT_NEAR(got[i], want[i], 1e-12 * std::fabs(want[i])) << "at t = " << grid[i];
        }
    }
}

TEST(Distributions, RefuseBadParameters) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(Distribution::normal(0, 0), orvan::ValueError);
    EXPECT_THROW(Distribution::normal(0, -1), orvan::ValueError);
    EXPECT_THROW(Distribution::normal(0, inf), orvan::ValueError);
    EXPECT_THROW(Distribution::normal(nan, 1), orvan::ValueError);
    EXPECT_THROW(Distribution::skew_normal(nan, 0, 1), orvan::ValueError);
    EXPECT_THROW(Distribution::truncated_normal(0, inf, 0, 1), orvan::ValueError);
    // An empty support has no density anywhere.
    const auto empty = Distribution::truncated_normal(0, -1, 8.6, 0.5);
    EXPECT_EQ(empty.pdf(8.6), 0.0);
    EXPECT_EQ(empty.pdf(8.0), 0.0);
    // Both ends of the support belong to it.
    const auto t = Distribution::truncated_normal(0, 2.2, 1.6, 0.5);
    EXPECT_GT(t.pdf(1.6), 0.0);
    EXPECT_GT(t.pdf(1.6 + 2.2 * 0.5), 0.0);
    EXPECT_EQ(t.pdf(1.59), 0.0);
    EXPECT_EQ(t.pdf(2.71), 0.0);
}
