#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "orvan/cabr/crest_seeker.h"
#include "orvan/core/errors.h"

using namespace orvan;
using namespace orvan::cabr;
using cabr_test::make_experiment;

namespace {

// Zeros with one spike per listed sample: exactly one candidate per spike.
std::vector<double> spikes(std::size_t n, std::initializer_list<std::pair<std::size_t, double>> at) {
    std::vector<double> y(n, 0.0);
    for (auto [i, v] : at) y[i] = v;
    return y;
}

PeakMetrics metrics(std::vector<double> x, std::vector<double> prominences) {
    PeakMetrics m;
    m.x = x;
    m.prominences = std::move(prominences);
    for (std::size_t i = 0; i < x.size(); ++i) {
        m.y.push_back(10.0 * static_cast<double>(i + 1));
        m.index.push_back(static_cast<std::int64_t>(i));
    }
    return m;
}

LatencyPriors normals(std::initializer_list<std::tuple<int, double, double>> table) {
    LatencyPriors p;
    for (auto [wave, mean, sd] : table) p.emplace(wave, Distribution::normal(mean, sd));
    return p;
}

std::vector<int> picked_candidates(const WaveformGuesses& g, const PeakMetrics& m) {
    std::vector<int> out;
    for (const auto& [wave, pick] : g) {
        for (std::size_t i = 0; i < m.x.size(); ++i) {
            if (m.x[i] == pick.x && m.y[i] == pick.y) {
                out.push_back(static_cast<int>(i));
                break;
            }
        }
    }
    return out;
}

}  // namespace

TEST(GuessPeaks, WaveAssignmentTable) {
    const LatencyPriors five = default_peak_latencies();
    struct Case {
        const char* name;
        PeakMetrics m;
        LatencyPriors priors;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"one candidate serves every wave", metrics({2.0}, {5}), five, {0, 0, 0, 0, 0}},
        {"three candidates for five waves", metrics({1.5, 2.5, 3.0}, {1, 1, 1}), five, {0, 1, 2, 0, 0}},
        // No density anywhere: the most prominent free candidate wins.
        {"zero density", metrics({1.0, 2.0, 3.0}, {1, 7, 3}), normals({{1, 50.0, 0.1}, {2, 60.0, 0.1}}), {1, 2}},
        // Equal scores: the earlier candidate.
        {"tie", metrics({1.0, 3.0}, {2, 2}), normals({{1, 2.0, 0.5}}), {0}},
        {"empty priors", metrics({1.0}, {1}), {}, {}},
        {"empty priors, no candidate", metrics({}, {}), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WaveformGuesses g = guess_peaks(c.m, c.priors);
        ASSERT_EQ(g.size(), c.priors.size());
        EXPECT_EQ(picked_candidates(g, c.m), c.want);
    }
    EXPECT_THROW(guess_peaks(metrics({}, {}), five), ValueError);
    // Prominences summing to zero leave the latency alone to decide, never NaN.
    const auto g = guess_peaks(metrics({1.0, 2.5}, {0, 0}), normals({{1, 2.4, 0.5}}));
    EXPECT_EQ(g.at(1).x, 2.5);
}

TEST(LatencyPriors, BoundPriorsCoverPeakToPeak) {
    struct Case {
        WaveformGuesses picks;
        int wave;
        double lo, b;
    };
    const Case cases[] = {
        {{{1, {1.6, 0}}, {2, {2.7, 0}}}, 1, 1.6, 2.2},
        {{{1, {1.6, 0}}, {2, {2.7, 0}}}, 2, 2.7, (8.5 - 2.7) / 0.5},
        {{{1, {1.0, 0}}, {2, {2, 0}}, {3, {3, 0}}, {4, {4, 0}}, {5, {6.5, 0}}}, 5, 6.5, 4.0},
        // Next peak within 0.1 ms, or earlier: a quarter millisecond after the peak.
        {{{1, {2.0, 0}}, {2, {2.05, 0}}}, 1, 2.0, 0.5},
        {{{1, {2.0, 0}}, {2, {1.5, 0}}}, 1, 2.0, 0.5},
    };
    for (const auto& c : cases) {
        const LatencyPriors p = generate_latencies_bound(c.picks);
        ASSERT_EQ(p.size(), c.picks.rbegin()->first);
        const Distribution& d = p.at(c.wave);
        EXPECT_EQ(d.family(), Distribution::Family::TruncatedNormal);
        EXPECT_EQ(d.loc(), c.lo);
        EXPECT_EQ(d.scale(), 0.5);
        EXPECT_EQ(d.a(), 0.0);
        EXPECT_NEAR(d.b(), c.b, 1e-12);
    }
    // A last peak at or past max_time leaves its prior without support: density 0.
    const LatencyPriors late = generate_latencies_bound({{1, {8.5, 0}}});
    EXPECT_EQ(late.at(1).pdf(8.5), 0.0);
    EXPECT_FALSE(std::isnan(late.at(1).pdf(9.0)));
    EXPECT_THROW(generate_latencies_bound({}), ValueError);
    EXPECT_THROW(generate_latencies_bound({{1, {1, 0}}, {3, {3, 0}}}), KeyError);

    const LatencyPriors skew = generate_latencies_skewnorm({{1, {1.5, 0}}, {3, {3.5, 0}}});
    ASSERT_EQ(skew.size(), 2u);
    EXPECT_EQ(skew.at(3).family(), Distribution::Family::SkewNormal);
    EXPECT_EQ(skew.at(3).shape(), 3.0);
    EXPECT_EQ(skew.at(3).loc(), 3.5);
    EXPECT_EQ(skew.at(3).scale(), 0.2);

    // The offered table differs from the default only in wave 2's spread.
    EXPECT_EQ(latencies().at(2).scale(), 1.0);
    EXPECT_EQ(default_peak_latencies().at(2).scale(), 0.5);
    EXPECT_EQ(latencies().at(5).scale(), 2.0);
}

TEST(FindPeaks, SamplesFromSeconds) {
    // 20 kHz: the default 0.25 ms is 5 samples; at 10 kHz 2.5 rounds to 2.
    struct Case {
        double period;
        std::size_t gap;
        std::size_t found;
    };
    const Case cases[] = {{50.0, 4, 1}, {50.0, 5, 2}, {100.0, 2, 2}, {100.0, 1, 1}};
    for (const auto& c : cases) {
        auto e = make_experiment(c.period, {{Number(70), spikes(40, {{10, 5.0}, {10 + c.gap, 6.0}})}});
        EXPECT_EQ(find_peaks(e->get_waveforms()[0]).index.size(), c.found) << c.period << " " << c.gap;
    }
    // Troughs report their value in the raw sign.
    auto e = make_experiment(100.0, {{Number(70), spikes(30, {{7, -4.0}, {20, 3.0}})}});
    const PeakMetrics m = find_peaks(e->get_waveforms()[0], 0.00025, 25, std::nullopt, true);
    ASSERT_EQ(m.index, (std::vector<std::int64_t>{7}));
    EXPECT_EQ(m.y[0], -4.0);
    EXPECT_EQ(m.prominences[0], 4.0);
    EXPECT_DOUBLE_EQ(m.x[0], 0.7);
    // A window of 3 samples at 10 kHz.
    EXPECT_EQ(find_peaks(e->get_waveforms()[0], 0.00025, 25, 0.0003).index.size(), 1u);
    EXPECT_THROW(find_peaks(e->get_waveforms()[0], 0.00025, 25, 0.0001), ValueError);
    EXPECT_THROW(find_peaks(e->get_waveforms()[0], 0.00025, 101), ValueError);
    EXPECT_THROW(find_peaks(nullptr), ValueError);
}

TEST(FindPeaks, DetrendRemovesTheSlope) {
    std::vector<double> y(50);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = 2.0 * static_cast<double>(i);
    y[25] += 10.0;
    auto e = make_experiment(100.0, {{Number(70), y}});
    const auto& w = e->get_waveforms()[0];
    const PeakMetrics plain = find_peaks(w, 0.00025, 0);
    const PeakMetrics flat = find_peaks(w, 0.00025, 0, std::nullopt, false, true);
    ASSERT_EQ(plain.index, flat.index);
    EXPECT_EQ(plain.y[0], 60.0);
    EXPECT_LT(flat.y[0], 12.0);
    EXPECT_EQ(plain.prominences[0], 8.0);  // 60 against the higher neighbour 52
}

TEST(FindPeaks, UnusablePeriodsAreRefused) {
    for (double period : {0.0, -10.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        auto e = make_experiment(period, {{Number(70), spikes(30, {{10, 5.0}})}});
        EXPECT_THROW(find_peaks(e->get_waveforms()[0]), ValueError) << period;
        EXPECT_THROW(guess_abr_peaks(e), ValueError);
    }
}

TEST(GuessAbrPeaks, TheOneMillisecondRule) {
    // 10 kHz: sample i lies at i * 0.1 ms; one spike per trace gives one candidate.
    struct Case {
        std::size_t loud, quiet;
        bool fails;
    };
    const Case cases[] = {{12, 9, true}, {12, 10, false}, {9, 12, false}};
    const LatencyPriors one = normals({{1, 1.0, 0.5}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.loud) + " " + std::to_string(c.quiet));
        auto e = make_experiment(100.0, {{Number(30), spikes(60, {{c.quiet, 5.0}})},
                                         {Number(70), spikes(60, {{c.loud, 9.0}})}});
        if (c.fails) {
            try {
                guess_abr_peaks(e, one);
                ADD_FAILURE() << "no RuntimeError";
            } catch (const RuntimeError& err) {
                EXPECT_STREQ(err.what(), "");
            }
        } else {
            const ExperimentGuesses g = guess_abr_peaks(e, one);
            EXPECT_EQ(g.keys(), (std::vector<Number>{70, 30}));
        }
    }
}

TEST(GuessAbrPeaks, LevelsPriorsAndEqualLevels) {
    // Three waves of priors give three picks on every level.
    const std::vector<double> bumps = spikes(100, {{15, 9.0}, {25, 7.0}, {35, 5.0}});
    auto e = make_experiment(100.0, {{Number(50), bumps}, {Number(70), bumps}, {Number(30), bumps}});
    const ExperimentGuesses g = guess_abr_peaks(e, normals({{1, 1.5, 0.5}, {2, 2.5, 0.5}, {3, 3.5, 0.5}}));
    EXPECT_EQ(g.keys(), (std::vector<Number>{70, 50, 30}));
    for (const auto& [level, picks] : g) {
        ASSERT_EQ(picks.size(), 3u);
        EXPECT_DOUBLE_EQ(picks.at(1).x, 1.5);
        EXPECT_DOUBLE_EQ(picks.at(3).x, 3.5);
    }

    // Equal levels: the later trace's picks replace the earlier ones in place and seed the
    // next level; the loudest key keeps its first place.
    std::vector<std::shared_ptr<ABRWaveform>> traces;
    auto x = std::make_shared<ABRExperiment>("eq.h5", Number(8), 100.0);
    for (auto [level, at] : {std::pair{Number(50), 15}, std::pair{Number(70), 20}, std::pair{Number(50.0), 30},
                             std::pair{Number(30), 31}}) {
        auto w = std::make_shared<ABRWaveform>(level, spikes(80, {{static_cast<std::size_t>(at), 5.0},
                                                                  {static_cast<std::size_t>(at == 31 ? 14 : 60), 4.0}}),
                                               100.0, x);
        traces.push_back(w);
    }
    const ExperimentGuesses eq = guess_all_waveform_peaks(traces, normals({{1, 2.0, 0.5}}));
    EXPECT_EQ(eq.keys(), (std::vector<Number>{70, 50, 30}));
    EXPECT_DOUBLE_EQ(eq.find(Number(50))->at(1).x, 3.0);  // the later trace at 50 dB
    EXPECT_DOUBLE_EQ(eq.find(Number(30))->at(1).x, 3.1);  // seeded at 3.0 ms, not 1.5
    EXPECT_EQ(traces[0]->level(), Number(50));  // the caller's order stays

    EXPECT_TRUE(guess_all_waveform_peaks({}, default_peak_latencies()).empty());
}

TEST(GuessAbrNotches, PerLevelAndErrors) {
    auto e = make_experiment(100.0, {{Number(70), spikes(80, {{15, 9.0}, {20, -6.0}, {25, 7.0}, {32, -3.0}})}});
    const ExperimentGuesses peaks = guess_abr_peaks(e, normals({{1, 1.5, 0.5}, {2, 2.5, 0.5}}));
    const ExperimentGuesses notches = guess_abr_notches(e, peaks);
    const WaveformGuesses& n = *notches.find(Number(70));
    ASSERT_EQ(n.size(), 2u);
    EXPECT_DOUBLE_EQ(n.at(1).x, 2.0);
    EXPECT_EQ(n.at(1).y, -6.0);
    EXPECT_DOUBLE_EQ(n.at(2).x, 3.2);
    EXPECT_EQ(n.at(2).y, -3.0);

    ExperimentGuesses other;
    other.set(Number(60), peaks.find(Number(70)) ? *peaks.find(Number(70)) : WaveformGuesses{});
    EXPECT_THROW(guess_abr_notches(e, other), KeyError);

    OrderedDict<Number, LatencyPriors> by_level;
    by_level.set(Number(70.0), normals({{1, 1.5, 0.5}}));
    const ExperimentGuesses g = guess(e->get_waveforms(), by_level);
    EXPECT_DOUBLE_EQ(g.find(Number(70))->at(1).x, 1.5);
    by_level.clear();
    by_level.set(Number(60), normals({{1, 1.5, 0.5}}));
    EXPECT_THROW(guess(e->get_waveforms(), by_level), KeyError);
}

TEST(GuessAbrPeaks, MatchesTheScipyReference) {
    const Value fx = cabr_test::read_json("crest_fixtures.json");
    for (const auto& x : fx["experiments"]) {
        const std::string name = x["name"];
        SCOPED_TRACE(name);
        auto e = std::make_shared<ABRExperiment>("ref.h5", Number(8), x["period"].get<double>());
        const auto levels = x["levels"];
        for (std::size_t i = 0; i < levels.size(); ++i) {
            e->add_waveform(std::make_shared<ABRWaveform>(Number::from_value(levels[i]),
                                                          cabr_test::doubles(x["traces"][i]),
                                                          x["period"].get<double>(), e));
        }
        const bool filtered = !x["filter"].is_null();
        if (filtered) e->set_filter(x["filter"][0], x["filter"][1], x["filter"][2]);
        std::optional<LatencyPriors> priors;
        if (x.contains("priors")) {
            priors.emplace();
            for (const auto& p : x["priors"]) priors->emplace(p[0].get<int>(), Distribution::normal(p[1], p[2]));
        }
        if (x["peaks"].is_null()) {
            EXPECT_THROW(guess_abr_peaks(e, priors), RuntimeError);
            continue;
        }
        const ExperimentGuesses peaks = guess_abr_peaks(e, priors);
        const ExperimentGuesses notches = guess_abr_notches(e, peaks);
        for (const auto& [which, got] : {std::pair{"peaks", &peaks}, std::pair{"notches", &notches}}) {
            const auto& want = x[which];
            ASSERT_EQ(got->size(), want.size()) << which;
            std::size_t row = 0;
            for (const auto& [level, picks] : *got) {
                EXPECT_EQ(level, Number::from_value(want[row][0])) << which;
                const auto& wp = want[row][1];
                ASSERT_EQ(picks.size(), wp.size());
                std::size_t k = 0;
                for (const auto& [wave, pick] : picks) {
                    EXPECT_EQ(wave, wp[k][0].get<int>());
                    EXPECT_EQ(pick.x, wp[k][1].get<double>()) << which << " " << level.repr() << " wave " << wave;
                    if (filtered) {
                        EXPECT_NEAR(pick.y, wp[k][2].get<double>(), 1e-9 * std::max(1.0, std::fabs(pick.y)));
                    } else {
                        EXPECT_EQ(pick.y, wp[k][2].get<double>());
                    }
                    ++k;
                }
                ++row;
            }
        }
    }
}
