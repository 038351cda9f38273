// The ABR data model: ordering, band-pass against scipy (fixtures made by
// tests/state/make_trace_fixtures.py), thresholds, display fields and drawing.

#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/recording_paint_engine.h"
#include "orvan/core/errors.h"
#include "common/hex_float.h"
#include "orvan/core/value.h"
#include "orvan/state/trace_record.h"

using namespace orvan;
using namespace orvan::state;
using orvan::test::RecordedOp;
using orvan::test::RecordingPaintDevice;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using orvan::test::from_hex;
using orvan::test::hex_list;

const Value& fixtures() {
    static const Value doc = [] {
        std::ifstream f(std::string(ORVAN_TEST_DATA_DIR) + "/trace_fixtures.json");
        if (!f) throw std::runtime_error("trace_fixtures.json missing");
        return Value::parse(f);
    }();
    return doc;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename E>
std::string what_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "(not thrown)";
}

ABRExperimentPtr experiment(std::optional<double> period = 10.0) {
    return std::make_shared<ABRExperiment>("/data/rec.h5", Number(8000), period);
}

ABRWaveformPtr add(const ABRExperimentPtr& e, Number level, std::vector<double> data) {
    auto w = std::make_shared<ABRWaveform>(level, std::move(data), e->get_sample_rate(), e);
    e->add_waveform(w);
    return w;
}

std::vector<double> ramp(std::size_t n, double scale = 1.0) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = scale * std::sin(0.1 * static_cast<double>(i)) + 0.2;
    return out;
}

}  // namespace

// ---- ordering and plain getters --------------------------------------------------

TEST(ABRExperiment, AddWaveformSortsHighestLevelFirstAndKeepsTiesInOrder) {
    auto e = experiment();
    auto w30 = add(e, Number(30), {1.0});
    auto w70a = add(e, Number(70), {2.0});
    auto w50 = add(e, Number(50.0), {3.0});
    auto w70b = add(e, Number(70.0), {4.0});  // equal to 70: stays behind it
    const std::vector<ABRWaveformPtr> want{w70a, w70b, w50, w30};
    EXPECT_EQ(e->get_waveforms(), want);
    EXPECT_EQ(&e->get_waveforms(), &e->get_waveforms());  // the experiment's own list
    EXPECT_EQ(e->size(), 4u);
    const auto levels = e->get_levels();
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[0].repr(), "70");
    EXPECT_EQ(levels[1].repr(), "70.0");
    EXPECT_EQ(levels[2].repr(), "50.0");
    EXPECT_EQ(levels[3].repr(), "30");
    EXPECT_THROW(e->add_waveform(nullptr), ValueError);
    EXPECT_EQ(e->size(), 4u);
}

// Each trace goes where sorting the whole list (stable, highest level first) after every
// append would put it: ties in order of addition, ints and reals compared exactly.
TEST(ABRExperiment, AddWaveformOrderEqualsAStableSortAfterEachAppend) {
    constexpr std::int64_t big = std::int64_t{1} << 53;
    const Number real_big(static_cast<double>(big));
    std::vector<Number> shuffled;
    for (std::int64_t i = 0, x = 7; i < 200; ++i, x = (x * 37 + 11) % 101)
        shuffled.push_back(x % 3 ? Number(x % 9 * 10) : Number(static_cast<double>(x % 9) * 10 + (x % 2) * 0.5));
    const std::vector<std::vector<Number>> cases = {
        {},
        {Number(50)},
        {Number(50), Number(50.0), Number(50), Number(50.0)},
        {Number(10), Number(20), Number(30.0), Number(40)},
        {Number(90), Number(90.0), Number(80), Number(80), Number(70.5)},
        {Number(60), Number(60.5), Number(60.0), Number(61), Number(59.5), Number(60), Number(60.5)},
        {Number(0), Number(-0.0), Number(-10), Number(0.0), Number(-10.0), Number(-5)},
        {Number(big + 1), real_big, Number(big), Number(big + 1), real_big},
        shuffled,
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        auto e = experiment();
        std::vector<ABRWaveformPtr> want;
        for (const Number& level : cases[c]) {
            want.push_back(add(e, level, {1.0}));
            std::stable_sort(want.begin(), want.end(),
                             [](const ABRWaveformPtr& a, const ABRWaveformPtr& b) { return a->level() > b->level(); });
            ASSERT_EQ(e->get_waveforms(), want);
        }
    }
}

TEST(ABRExperiment, ConstructorValuesAndDefaults) {
    auto e = std::make_shared<ABRExperiment>("/x/y.h5", Number(5657.0), std::nullopt);
    EXPECT_EQ(e->get_filepath(), "/x/y.h5");
    EXPECT_EQ(e->get_frequency().repr(), "5657.0");
    EXPECT_FALSE(e->get_sample_rate().has_value());
    EXPECT_EQ(e->size(), 0u);
    EXPECT_FALSE(e->get_filter_params());
    EXPECT_FALSE(e->all_above_threshold());
    EXPECT_FALSE(e->all_below_threshold());
    EXPECT_TRUE(e->get_threshold().is_none());

    auto w = std::make_shared<ABRWaveform>(Number(70), std::vector<double>{1, 2}, 10.0, e);
    EXPECT_EQ(w->offset, 0.0);
    EXPECT_EQ(w->x_scale, 1.0);
    EXPECT_EQ(w->y_scale, 0.3);
    EXPECT_FALSE(w->_y.has_value());
    EXPECT_FALSE(w->filter());
    EXPECT_FALSE(w->is_thr());
    EXPECT_FALSE(w->thr_set_manually());
    EXPECT_TRUE(w->get_peaks().empty());
    EXPECT_TRUE(w->get_notches().empty());
    EXPECT_EQ(w->size(), 2u);
    EXPECT_EQ(w->parent(), e);
}

TEST(ABRWaveform, LabelKeepsTheLevelsOwnText) {
    auto e = experiment();
    EXPECT_EQ(add(e, Number(70), {})->label(), "70 dB");
    EXPECT_EQ(add(e, Number(70.0), {})->label(), "70.0 dB");
    EXPECT_EQ(add(e, Number(27.5), {})->label(), "27.5 dB");
}

TEST(ABRExperiment, NormalizationFactorAndAverageLength) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> traces;
        double factor;
        std::optional<double> average;
    };
    const Case cases[] = {
        {"no traces", {}, -kInf, std::nullopt},
        {"one empty trace", {{}}, -kInf, 0.0},
        {"unequal traces", {{1.0, 5.0, -3.0}, {-2.0}, {}}, 5.0, 4.0 / 3.0},
        {"all negative", {{-4.0, -1.5}, {-3.0, -2.0, -9.0}}, -1.5, 2.5},
        {"a trace with a NaN sample is passed over", {{1.0, kNaN, 10.0}, {3.0}}, 3.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = experiment();
        int level = 90;
        for (const auto& t : c.traces) add(e, Number(level--), t);
        EXPECT_EQ(e->get_normalization_factor(), c.factor);
        EXPECT_EQ(e->get_average_waveform_length(), c.average);
    }
}

// ---- display fields --------------------------------------------------------------

TEST(ABRWaveform, DisplayFields) {
    auto e = experiment();
    auto w = add(e, Number(70), {1.0, 2.0});
    struct Case {
        double in, want;
    };
    for (const Case c : {Case{1.0, 1.0 - 0.7}, Case{0.5, 0.0}, Case{0.7, 0.0}, Case{2.25, 2.25 - 0.7}}) {
        w->set_y_scale(c.in);
        EXPECT_TRUE(same_bits(w->y_scale, c.want)) << c.in;
    }
    w->set_y_scale(1.0);
    EXPECT_EQ(w->y_scale, 0.30000000000000004);
    EXPECT_NE(w->y_scale, 0.3);
    w->reset_y_scale();
    EXPECT_EQ(w->y_scale, 1.0);
    w->set_x_scale(2.5);
    EXPECT_EQ(w->x_scale, 2.5);
    w->reset_x_scale();
    EXPECT_EQ(w->x_scale, 1.0);
    w->adjust_offset(12.5);
    w->adjust_offset(-2.0);
    EXPECT_EQ(w->get_offset(), 10.5);
    w->reset_offset();
    EXPECT_EQ(w->get_offset(), 0.0);
}

// ---- time and period -------------------------------------------------------------

TEST(ABRWaveform, TimeMatchesNumpy) {
    for (const auto& c : fixtures()["times"]) {
        const double period = c["period"].get<double>();
        SCOPED_TRACE("period " + std::to_string(period));
        auto e = experiment(period);
        auto w = add(e, Number(70), std::vector<double>(c["n"].get<std::size_t>(), 0.0));
        const auto want = hex_list(c["t"]);
        const auto got = w->get_time(true);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_bits(got[i], want[i])) << i;
    }
    auto e = experiment();
    auto w = add(e, Number(70), {1.0});
    EXPECT_EQ(what_of<RuntimeError>([&] { w->get_time(); }), "");
    EXPECT_EQ(what_of<RuntimeError>([&] { w->get_time(false); }), "");
}

TEST(ABRExperiment, UnusablePeriodIsAValueErrorWhereverItIsUsed) {
    const std::optional<double> periods[] = {std::nullopt, 0.0, -10.0, kInf, kNaN, 5e-324};
    for (const auto& period : periods) {
        SCOPED_TRACE(period ? std::to_string(*period) : "none");
        auto e = experiment(period);
        auto w = add(e, Number(70), ramp(100));
        EXPECT_THROW(w->get_time(true), ValueError);
        EXPECT_THROW(e->set_filter(300, 3000, 4), ValueError);
        EXPECT_FALSE(e->get_filter_params());
        EXPECT_NO_THROW(w->get_data());  // no filter: the samples need no period
        w->set_filter(WaveformFilter{300, 3000, 4});
        EXPECT_THROW(w->get_data(), ValueError);
        EXPECT_THROW(w->get_data(true), ValueError);
        if (period) {
            EXPECT_TRUE(same_bits(*e->get_sample_rate(), *period));  // returned unchanged
        } else {
            EXPECT_FALSE(e->get_sample_rate());
        }
    }
    auto none = experiment(std::nullopt);
    auto w = add(none, Number(70), ramp(100));
    EXPECT_NE(what_of<ValueError>([&] { w->get_time(true); }).find("None"), std::string::npos);
}

// ---- band-pass -------------------------------------------------------------------

TEST(ABRWaveform, FilteredDataMatchesScipySosfiltfilt) {
    const auto x = hex_list(fixtures()["x"]);
    double scale = 0.0;
    for (double v : x) scale = std::max(scale, std::abs(v));
    for (const auto& c : fixtures()["filtered"]) {
        const int order = c["order"].get<int>();
        const double period = c["period"].get<double>();
        const double f0 = c["f0"].get<double>(), f1 = c["f1"].get<double>();
        SCOPED_TRACE("order " + std::to_string(order) + " period " + std::to_string(period) + " " + std::to_string(f0) +
                     "-" + std::to_string(f1));
        auto e = experiment(period);
        auto w = add(e, Number(70), x);
        e->set_filter(f0, f1, order);
        const auto want = hex_list(c["y"]);
        const auto got = w->get_data();
        ASSERT_EQ(got.size(), want.size());
        const double tol = (order <= 6 ? 1e-9 : 1e-8) * scale;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << i;
        const auto inv = w->get_data(true);
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_bits(inv[i], -got[i])) << i;
        ASSERT_EQ(w->data(), x);  // the raw samples never change
    }
}

TEST(ABRWaveform, UnfilteredDataIsACopyAndInvertedItsNegation) {
    auto e = experiment();
    const std::vector<double> x{1.5, -2.0, 0.0, 3.25};
    auto w = add(e, Number(70), x);
    auto got = w->get_data();
    EXPECT_EQ(got, x);
    EXPECT_NE(got.data(), w->data().data());
    const auto inv = w->get_data(true);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(same_bits(inv[i], -x[i]));
    got[0] = 99.0;
    EXPECT_EQ(w->data(), x);
}

TEST(ABRExperiment, SetFilterChecksEverythingBeforeItChangesAnything) {
    auto e = experiment(10.0);  // fs 100 kHz
    auto w1 = add(e, Number(70), ramp(200));
    auto w2 = add(e, Number(50), ramp(200));
    e->set_filter(300, 3000, 4);
    const FilterParams first{300, 3000, 4};
    ASSERT_EQ(e->get_filter_params(), first);
    struct Case {
        double f0, f1;
        int order;
    };
    for (const Case c : {Case{0, 3000, 4}, Case{-1, 3000, 4}, Case{3000, 300, 4}, Case{300, 300, 4},
                         Case{300, 50000, 4}, Case{300, 3000, 0}, Case{kNaN, 3000, 4}, Case{300, kInf, 4},
                         Case{300, 3000, 300}}) {
        SCOPED_TRACE(std::to_string(c.f0) + " " + std::to_string(c.f1) + " " + std::to_string(c.order));
        EXPECT_THROW(e->set_filter(c.f0, c.f1, c.order), ValueError);
        EXPECT_EQ(e->get_filter_params(), first);
        EXPECT_EQ(w1->filter(), (WaveformFilter{300, 3000, 4}));
        EXPECT_EQ(w2->filter(), (WaveformFilter{300, 3000, 4}));
    }
}

TEST(ABRExperiment, FilterReachesCurrentTracesOnly) {
    auto e = experiment(10.0);
    auto before = add(e, Number(70), ramp(200));
    auto handed_out = e->get_filter_params();
    e->set_filter(100, 1500, 2);
    EXPECT_FALSE(handed_out);  // a copy: later settings do not reach it
    auto params = e->get_filter_params();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->f0, 100.0);
    EXPECT_EQ(params->f1, 1500.0);
    EXPECT_EQ(params->order, 2);
    EXPECT_EQ(before->filter(), (WaveformFilter{100, 1500, 2}));

    auto after = add(e, Number(80), ramp(200));  // added later: left alone
    EXPECT_FALSE(after->filter());
    EXPECT_EQ(after->get_data(), after->data());
    EXPECT_NE(before->get_data(), before->data());

    e->set_filter(300, 3000, 4);
    EXPECT_EQ(params->order, 2);  // the earlier copy never changes
    EXPECT_EQ(after->filter(), (WaveformFilter{300, 3000, 4}));
    e->clear_filter();
    EXPECT_FALSE(e->get_filter_params());
    EXPECT_FALSE(before->filter());
    EXPECT_FALSE(after->filter());
    EXPECT_EQ(before->get_data(), before->data());
}

TEST(ABRWaveform, ShortTraceUnderAFilterNamesThePadding) {
    auto e = experiment(10.0);
    auto w = add(e, Number(70), ramp(27));
    e->set_filter(300, 3000, 4);
    EXPECT_EQ(what_of<ValueError>([&] { w->get_data(); }),
              "The length of the input vector x must be greater than padlen, which is 27.");
    auto ok = add(e, Number(60), ramp(28));
    ok->set_filter(WaveformFilter{300, 3000, 4});
    EXPECT_EQ(ok->get_data().size(), 28u);
}

// ---- thresholds ------------------------------------------------------------------

TEST(ABRExperiment, ThresholdVerdictAndTheSettersClearingRules) {
    enum Step { Above, NotAbove, Below, NotBelow, Mark50, Mark30Manual };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string verdict;
        bool above, below;
        std::vector<bool> marks;  // is_thr at 70, 50, 30
        bool manual30;
    };
    const Case cases[] = {
        {"nothing", {}, "None", false, false, {false, false, false}, false},
        {"mark", {Mark50}, "50", false, false, {false, true, false}, false},
        {"remark", {Mark50, Mark30Manual}, "30.0", false, false, {false, false, true}, true},
        {"above clears marks", {Mark30Manual, Above}, "ALL_ABOVE", true, false, {false, false, false}, false},
        {"above clears below", {Below, Above}, "ALL_ABOVE", true, false, {false, false, false}, false},
        {"below clears above", {Above, Below}, "ALL_BELOW", false, true, {false, false, false}, false},
        {"false clears its own flag only", {Mark50, NotAbove}, "50", false, false, {false, true, false}, false},
        {"false keeps the other flag", {Below, NotAbove}, "ALL_BELOW", false, true, {false, false, false}, false},
        {"below off", {Below, NotBelow}, "None", false, false, {false, false, false}, false},
        {"mark clears flags", {Above, Mark50}, "50", false, false, {false, true, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = experiment();
        auto w30 = add(e, Number(30.0), {1.0});
        auto w70 = add(e, Number(70), {1.0});
        auto w50 = add(e, Number(50), {1.0});
        for (Step s : c.steps) {
            switch (s) {
                case Above: e->set_all_above_threshold(true); break;
                case NotAbove: e->set_all_above_threshold(false); break;
                case Below: e->set_all_below_threshold(true); break;
                case NotBelow: e->set_all_below_threshold(false); break;
                case Mark50: e->set_threshold_waveform(w50, false); break;
                case Mark30Manual: e->set_threshold_waveform(w30, true); break;
            }
        }
        EXPECT_EQ(e->get_threshold().text(), c.verdict);
        EXPECT_EQ(e->all_above_threshold(), c.above);
        EXPECT_EQ(e->all_below_threshold(), c.below);
        EXPECT_EQ((std::vector<bool>{w70->is_thr(), w50->is_thr(), w30->is_thr()}), c.marks);
        EXPECT_EQ(w30->thr_set_manually(), c.manual30);
        EXPECT_FALSE(w70->thr_set_manually());
    }
}

TEST(ABRExperiment, ThresholdVerdictForms) {
    auto e = experiment();
    auto w = add(e, Number(40.0), {1.0});
    e->set_threshold_waveform(w, false);
    const ThresholdVerdict v = e->get_threshold();
    EXPECT_EQ(v.kind(), ThresholdVerdict::Kind::Level);
    EXPECT_EQ(v.level().repr(), "40.0");
    EXPECT_EQ(v.to_value(), Value(40.0));
    EXPECT_EQ(v, ThresholdVerdict::at_level(Number(40)));  // the level compares as a number
    EXPECT_EQ(ThresholdVerdict::all_above().to_value(), Value("ALL_ABOVE"));
    EXPECT_EQ(ThresholdVerdict::all_below().text(), "ALL_BELOW");
    EXPECT_TRUE(ThresholdVerdict().to_value().is_null());
    EXPECT_THROW(ThresholdVerdict::all_above().level(), ValueError);
}

TEST(ABRExperiment, ThresholdWaveformMustBeOneOfItsOwn) {
    auto e = experiment();
    auto w = add(e, Number(70), {1.0});
    e->set_threshold_waveform(w, true);
    auto other = experiment();
    auto stranger = add(other, Number(70), {1.0});
    EXPECT_THROW(e->set_threshold_waveform(stranger, false), ValueError);
    EXPECT_THROW(e->set_threshold_waveform(nullptr, false), ValueError);
    EXPECT_TRUE(w->is_thr());  // nothing changed
    EXPECT_TRUE(w->thr_set_manually());
}

// ---- peaks and notches -----------------------------------------------------------

TEST(ABRWaveform, PeaksAndNotchesFromPicksAndLists) {
    auto e = experiment();
    auto w = add(e, Number(70), {1.0});
    // Picks are stored in ascending wave number, whatever order they were made in.
    WaveformGuesses picks;
    picks[3] = {3.5, -0.25};
    picks[1] = {1.5, 0.5};
    picks[2] = {2.5, 0.0};
    w->set_peaks(picks);
    EXPECT_EQ(w->get_peaks(false), (TracePoints{{1.5, 0.5}, {2.5, 0.0}, {3.5, -0.25}}));
    const TracePoints inv = w->get_peaks();  // display sign by default
    EXPECT_EQ(inv, (TracePoints{{1.5, -0.5}, {2.5, -0.0}, {3.5, 0.25}}));
    EXPECT_TRUE(std::signbit(inv[1].second));
    EXPECT_EQ(w->get_peaks(false).size(), 3u);  // reading never changes the stored list

    w->set_notches(TracePoints{{1.75, -1.0}});
    EXPECT_EQ(w->get_notches(), (TracePoints{{1.75, 1.0}}));
    EXPECT_EQ(w->get_notches(false), (TracePoints{{1.75, -1.0}}));
    // A marker's write-back: read in stored sign, replace one entry, store the list.
    auto list = w->get_peaks(false);
    list[1] = {2.6, 0.125};
    w->set_peaks(std::move(list));
    EXPECT_EQ(w->get_peaks(false), (TracePoints{{1.5, 0.5}, {2.6, 0.125}, {3.5, -0.25}}));
    w->set_peaks(WaveformGuesses{});
    EXPECT_TRUE(w->get_peaks().empty());
}

TEST(ABRExperiment, SetPeaksByLevelAndTheMissingLevel) {
    auto e = experiment();
    auto w90 = add(e, Number(90), {1.0});
    auto w70 = add(e, Number(70.0), {1.0});
    auto w50 = add(e, Number(50), {1.0});
    ExperimentGuesses g;
    g.set(Number(50.0), WaveformGuesses{{1, {5.0, 0.5}}});  // 50.0 finds the trace at 50
    g.set(Number(90), WaveformGuesses{{1, {9.0, 0.9}}, {2, {9.5, 0.95}}});
    g.set(Number(70), WaveformGuesses{{1, {7.0, 0.7}}});
    EXPECT_EQ(&e->set_peaks(g), e.get());
    EXPECT_EQ(w90->get_peaks(false), (TracePoints{{9.0, 0.9}, {9.5, 0.95}}));
    EXPECT_EQ(w70->get_peaks(false), (TracePoints{{7.0, 0.7}}));
    EXPECT_EQ(w50->get_peaks(false), (TracePoints{{5.0, 0.5}}));

    ExperimentGuesses partial;
    partial.set(Number(90), WaveformGuesses{{1, {1.0, 1.0}}});
    partial.set(Number(50), WaveformGuesses{{1, {2.0, 2.0}}});
    EXPECT_EQ(what_of<KeyError>([&] { e->set_notches(partial); }), "70.0");
    EXPECT_EQ(w90->get_notches(false), (TracePoints{{1.0, 1.0}}));  // before the gap: updated
    EXPECT_TRUE(w70->get_notches(false).empty());
    EXPECT_TRUE(w50->get_notches(false).empty());  // after it: untouched
    EXPECT_EQ(what_of<KeyError>([&] { e->set_peaks(partial); }), "70.0");
    EXPECT_EQ(w90->get_peaks(false), (TracePoints{{1.0, 1.0}}));
    EXPECT_EQ(w50->get_peaks(false), (TracePoints{{5.0, 0.5}}));
}

// ---- parent ----------------------------------------------------------------------

TEST(ABRWaveform, AbsentOrExpiredParentIsARuntimeError) {
    auto orphan = std::make_shared<ABRWaveform>(Number(70), ramp(50), 10.0, std::weak_ptr<ABRExperiment>{});
    EXPECT_THROW(orphan->parent(), RuntimeError);
    EXPECT_THROW(orphan->get_time(true), RuntimeError);
    EXPECT_EQ(orphan->get_data(), orphan->data());  // unfiltered samples need no parent
    orphan->set_filter(WaveformFilter{300, 3000, 2});
    EXPECT_THROW(orphan->get_data(), RuntimeError);

    ABRWaveformPtr kept;
    {
        auto e = experiment();
        kept = add(e, Number(70), ramp(50));
    }
    EXPECT_THROW(kept->parent(), RuntimeError);
    RecordingPaintDevice dev(200, 200);
    QPainter p(&dev);
    EXPECT_THROW(kept->draw(p, 0, 100), RuntimeError);
    p.end();
    auto e = experiment();
    kept->set_parent(e);
    EXPECT_EQ(kept->parent(), e);
}

// ---- drawing ---------------------------------------------------------------------

namespace {

struct Drawn {
    std::vector<RecordedOp> ops;
    QPen last_pen;
};

Drawn draw_once(ABRWaveform& w, int width, int height, double x, double y, std::optional<double> factor) {
    RecordingPaintDevice dev(width, height);
    QPainter p(&dev);
    w.draw(p, x, y, factor);
    Drawn d{dev.ops(), p.pen()};
    p.end();
    return d;
}

}  // namespace

TEST(ABRWaveformDraw, PathKeepsSamplesLeftOfTheRightMargin) {
    // 500 x 500, one trace of 101 samples: x_i = 25 + 5 i, so samples 0 to 92 lie below 490.
    auto e = experiment();
    auto w = add(e, Number(70), ramp(101, 3.0));
    const Drawn d = draw_once(*w, 500, 500, 0.0, 250.0, 4.0);
    EXPECT_EQ(w->_y, 250.0);
    ASSERT_EQ(d.ops.size(), 2u);  // the path, then the label
    const RecordedOp& path = d.ops[0];
    ASSERT_EQ(path.kind, RecordedOp::Kind::Path);
    ASSERT_EQ(path.points.size(), 93u);
    EXPECT_EQ(path.elements.front(), QPainterPath::MoveToElement);
    const auto v = w->get_data(true);
    const TraceGeometry g = w->geometry(500, 500, 0.0, 250.0, 4.0);
    for (std::size_t i = 0; i < path.points.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(path.elements[i], QPainterPath::LineToElement);
        }
        EXPECT_DOUBLE_EQ(path.points[i].x(), 25.0 + 5.0 * static_cast<double>(i)) << i;
        EXPECT_DOUBLE_EQ(path.points[i].y(), 250.0 + v[i] / 4.0 * 0.3 * 500.0) << i;
        EXPECT_EQ(path.points[i].x(), g.x(i));
        EXPECT_EQ(path.points[i].y(), g.y(v[i]));
    }
    EXPECT_EQ(path.pen.color(), QColor(0, 0, 0));
    EXPECT_EQ(path.pen.widthF(), 2.0);
    EXPECT_EQ(path.pen.capStyle(), Qt::RoundCap);
    EXPECT_EQ(path.pen.style(), Qt::SolidLine);
    EXPECT_EQ(path.brush.style(), Qt::NoBrush);
    EXPECT_FALSE(path.hints.testFlag(QPainter::Antialiasing));
    EXPECT_EQ(d.last_pen, path.pen);  // the black pen is left on the painter
}

TEST(ABRWaveformDraw, ThresholdHaloColours) {
    struct Case {
        const char* name;
        bool thr, manual;
        std::optional<QColor> halo;
    };
    const Case cases[] = {
        {"not the threshold", false, false, std::nullopt},
        {"found by the program", true, false, QColor(255, 0, 0, 100)},
        {"set by the user", true, true, QColor(0, 255, 0, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = experiment();
        auto w = add(e, Number(70), ramp(60));
        add(e, Number(50), ramp(60));
        if (c.thr) e->set_threshold_waveform(w, c.manual);
        const Drawn d = draw_once(*w, 400, 300, 0.0, 100.0, std::nullopt);
        std::vector<RecordedOp> paths;
        for (const auto& op : d.ops)
            if (op.kind == RecordedOp::Kind::Path) paths.push_back(op);
        ASSERT_EQ(paths.size(), c.halo ? 2u : 1u);
        if (c.halo) {
            EXPECT_EQ(paths[0].pen.color(), *c.halo);
            EXPECT_EQ(paths[0].pen.color().alpha(), 100);
            EXPECT_EQ(paths[0].pen.widthF(), 4.0);
            EXPECT_EQ(paths[0].pen.capStyle(), Qt::RoundCap);
            EXPECT_EQ(paths[0].points, paths[1].points);  // one path, stroked twice
        }
        EXPECT_EQ(paths.back().pen.color(), QColor(0, 0, 0));
        EXPECT_EQ(paths.back().pen.widthF(), 2.0);
    }
}

TEST(ABRWaveformDraw, LabelSitsRightAndBottomInItsBox) {
    struct Case {
        Number level;
        const char* text;
        double x_scale, x;
        double right;  // min(width * x_scale + x, 0.98 * width)
    };
    const Case cases[] = {
        {Number(70), "70 dB", 1.0, 0.0, 490.0},
        {Number(70.0), "70.0 dB", 0.5, 30.0, 280.0},
        {Number(35), "35 dB", 0.8, -20.0, 380.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = experiment();
        auto w = add(e, c.level, ramp(101, 3.0));
        add(e, Number(10), ramp(101));
        w->x_scale = c.x_scale;
        w->offset = 12.0;
        const Drawn d = draw_once(*w, 500, 400, c.x, 150.0, 3.0);
        const TraceGeometry g = w->geometry(500, 400, c.x, 150.0, 3.0);
        const auto v = w->get_data(true);
        double top = kInf;
        for (std::size_t i = 81; i <= 99; ++i) top = std::min(top, g.y(v[i]));
        std::vector<RecordedOp> texts;
        for (const auto& op : d.ops)
            if (op.kind == RecordedOp::Kind::Text) texts.push_back(op);
        ASSERT_EQ(texts.size(), 1u);
        const RecordedOp& t = texts[0];
        EXPECT_EQ(t.text, QString::fromUtf8(c.text));
        EXPECT_EQ(t.pen.color(), QColor(0, 0, 0));
        EXPECT_EQ(t.pen.widthF(), 2.0);
        ASSERT_EQ(t.rects.size(), 1u);
        const QRectF ext = t.rects[0];
        EXPECT_NEAR(ext.right(), c.right, 1.5);
        EXPECT_NEAR(ext.bottom(), top, 1.5);
        EXPECT_GE(ext.left(), c.right - 80.0 - 1.0);
    }
}

TEST(ABRWaveformDraw, FactorFallbacksAndTheFlip) {
    struct Case {
        const char* name;
        std::vector<double> data;
        std::optional<double> factor;
        double used;
    };
    const Case cases[] = {
        {"given", {1.0, 4.0, -2.0}, 2.0, 2.0},
        {"none: own largest sample", {1.0, 4.0, -2.0}, std::nullopt, 4.0},
        {"zero: own largest sample", {1.0, 4.0, -2.0}, 0.0, 4.0},
        {"largest sample zero: 1", {0.0, -4.0, -2.0}, 0.0, 1.0},
        {"negative flips", {1.0, 4.0, -2.0}, -2.0, -2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = experiment();
        auto w = add(e, Number(70), c.data);
        EXPECT_EQ(w->geometry(300, 200, 0, 50, c.factor).factor, c.used);
        const Drawn d = draw_once(*w, 300, 200, 0.0, 50.0, c.factor);
        ASSERT_FALSE(d.ops.empty());
        const RecordedOp& path = d.ops[0];
        ASSERT_EQ(path.points.size(), 2u);  // the last sample lies at the right edge
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_DOUBLE_EQ(path.points[i].y(), 50.0 + (-c.data[i]) / c.used * 0.3 * 200.0) << i;
        }
    }
}

TEST(ABRWaveformDraw, OwnLargestSampleIsNaNWithANaNSample) {
    // The fallback takes the trace's largest sample by the experiment's rule (numpy's max).
    auto e = experiment();
    auto w = add(e, Number(70), {1.0, kNaN, 4.0});
    for (const std::optional<double> factor : {std::optional<double>{}, std::optional<double>{0.0}}) {
        EXPECT_TRUE(std::isnan(w->geometry(300, 200, 0, 50, factor).factor));
    }
}

TEST(TraceGeometry, MarkersShareTheDrawingsLayout) {
    // 1000 x 600, 201 samples, 6 traces: pad 50, spacing 5 * x_scale, 100 px per trace.
    auto e = experiment();
    auto w = add(e, Number(70), ramp(201, 3.0));
    for (int k = 0; k < 5; ++k) add(e, Number(60 - k), ramp(201));
    w->offset = 7.0;
    const double norm = e->get_normalization_factor();
    for (const double x_scale : {1.0, 0.5}) {
        SCOPED_TRACE(x_scale);
        w->x_scale = x_scale;
        const TraceGeometry g = w->geometry(1000, 600, 0.0, 100.0, norm);
        const double dx = 1000.0 / 200 * x_scale;
        EXPECT_EQ(g.dx(), dx);
        for (const std::size_t i : {0u, 3u, 117u, 200u}) {
            const double index = static_cast<double>(i);
            EXPECT_EQ(g.marker_x(index), index * dx + 50.0);
            EXPECT_DOUBLE_EQ(g.marker_x(index), g.x(i));
            EXPECT_EQ(g.sample_at(g.marker_x(index)), i);
        }
        for (const double v : {-norm, 0.0, 1.25}) {
            EXPECT_EQ(g.marker_y(v), v / norm * 0.3 * 600 / 6 + 100.0 + 7.0);
            EXPECT_DOUBLE_EQ(g.marker_y(v), g.y(v));
        }
        EXPECT_EQ(g.marker_y(-norm), 77.0);
    }
    // The sample under a point: half to even, clamped, nothing for NaN or no samples.
    struct Case {
        double x;
        std::size_t sample;
    };
    const TraceGeometry g = TraceGeometry::across(1000, 201, 1.0);
    for (const Case c : {Case{63, 3}, Case{62.5, 2}, Case{67.5, 4}, Case{-1e9, 0}, Case{1e9, 200}, Case{kNaN, 0}}) {
        EXPECT_EQ(g.sample_at(c.x), c.sample) << c.x;
    }
    EXPECT_EQ(TraceGeometry::across(1000, 0, 1.0).sample_at(500), 0u);
    EXPECT_EQ(TraceGeometry::across(1000, 1, 1.0).sample_at(500), 0u);
}

TEST(ABRWaveformDraw, UnderTwoSamplesPaintsNothingButStoresTheBaseline) {
    for (std::size_t n : {0u, 1u}) {
        auto e = experiment();
        auto w = add(e, Number(70), std::vector<double>(n, 1.0));
        const Drawn d = draw_once(*w, 300, 200, 0.0, 42.0, std::nullopt);
        EXPECT_TRUE(d.ops.empty()) << n;
        EXPECT_EQ(w->_y, 42.0);
    }
}

TEST(ABRWaveformDraw, DrawsTheFilteredTrace) {
    auto e = experiment(10.0);
    auto w = add(e, Number(70), ramp(120, 2.0));
    e->set_filter(300, 3000, 2);
    const Drawn d = draw_once(*w, 600, 300, 0.0, 100.0, 1.0);
    const auto v = w->get_data(true);
    ASSERT_FALSE(d.ops.empty());
    const TraceGeometry g = w->geometry(600, 300, 0.0, 100.0, 1.0);
    for (std::size_t i = 0; i < d.ops[0].points.size(); ++i) EXPECT_EQ(d.ops[0].points[i].y(), g.y(v[i]));
}

// ---- the recording device itself (shared with the viewer's tests) -----------------

TEST(RecordingPaintEngine, RecordsCallsInDeviceCoordinatesWithTheirPens) {
    RecordingPaintDevice dev(320, 240);
    EXPECT_EQ(dev.width(), 320);
    EXPECT_EQ(dev.height(), 240);
    QPainter p(&dev);
    QPen pen(QColor(28, 130, 16));
    pen.setWidth(3);
    p.setPen(pen);
    p.drawLine(QPointF(1, 2), QPointF(30, 40));
    p.translate(10, 5);
    p.drawPoint(QPointF(2, 3));
    p.setBrush(QColor(1, 2, 3));
    p.drawRect(QRectF(0, 0, 8, 4));
    p.drawText(QRectF(0, 0, 100, 20), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("10.00 mSec"));
    p.end();
    EXPECT_EQ(dev.engine().begins, 1);
    EXPECT_EQ(dev.engine().ends, 1);
    const auto& ops = dev.ops();
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].kind, RecordedOp::Kind::Lines);
    EXPECT_EQ(ops[0].points, (std::vector<QPointF>{{1, 2}, {30, 40}}));
    EXPECT_EQ(ops[0].pen.color(), QColor(28, 130, 16));
    EXPECT_EQ(ops[0].pen.width(), 3);
    EXPECT_EQ(ops[1].kind, RecordedOp::Kind::Points);
    EXPECT_EQ(ops[1].points, (std::vector<QPointF>{{12, 8}}));
    EXPECT_EQ(ops[2].kind, RecordedOp::Kind::Rects);
    ASSERT_EQ(ops[2].rects.size(), 1u);
    EXPECT_EQ(ops[2].rects[0], QRectF(10, 5, 8, 4));
    EXPECT_EQ(ops[2].brush.color(), QColor(1, 2, 3));
    EXPECT_EQ(ops[3].kind, RecordedOp::Kind::Text);
    EXPECT_EQ(ops[3].text, QStringLiteral("10.00 mSec"));
    ASSERT_EQ(ops[3].rects.size(), 1u);
    EXPECT_NEAR(ops[3].rects[0].left(), 10.0, 1.0);
    EXPECT_NEAR(ops[3].rects[0].top(), 5.0, 1.5);
    EXPECT_EQ(dev.of_kind(RecordedOp::Kind::Text).size(), 1u);
    dev.clear();
    EXPECT_TRUE(dev.ops().empty());
}
