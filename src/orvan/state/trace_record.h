#pragma once
// The ABR data model: one recording at one stimulus frequency (ABRExperiment) holding its
// averaged traces (ABRWaveform), highest level first, with filter and threshold state.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/number.h"
#include "orvan/core/ordered_dict.h"
#include "orvan/core/value.h"

class QPainter;

namespace orvan::state {

class ABRExperiment;
class ABRWaveform;
using ABRExperimentPtr = std::shared_ptr<ABRExperiment>;
using ABRWaveformPtr = std::shared_ptr<ABRWaveform>;

// One pick of the peak finder: time in ms and amplitude in stored sign.
struct PeakGuess {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const PeakGuess&, const PeakGuess&) = default;
};
// The picks of one trace by wave number, ascending.
using WaveformGuesses = std::map<int, PeakGuess>;
// The picks of every trace of an experiment by level, in the order they were made.
using ExperimentGuesses = OrderedDict<Number, WaveformGuesses>;

// A stored peak or notch: (time in ms, amplitude in stored sign).
using TracePoint = std::pair<double, double>;
using TracePoints = std::vector<TracePoint>;

// The experiment's band-pass: edges in Hz and the Butterworth order.
struct FilterParams {
    double f0 = 0.0;
    double f1 = 0.0;
    int order = 0;
    friend bool operator==(const FilterParams&, const FilterParams&) = default;
};
// The band-pass a trace is read through; the experiment sets it on its traces.
struct WaveformFilter {
    double lower = 0.0;
    double upper = 0.0;
    int order = 0;
    friend bool operator==(const WaveformFilter&, const WaveformFilter&) = default;
};

// "ALL_ABOVE", "ALL_BELOW", a level, or none.
class ThresholdVerdict {
public:
    enum class Kind { None, AllAbove, AllBelow, Level };

    ThresholdVerdict() = default;
    static ThresholdVerdict all_above() { return ThresholdVerdict(Kind::AllAbove, {}); }
    static ThresholdVerdict all_below() { return ThresholdVerdict(Kind::AllBelow, {}); }
    static ThresholdVerdict at_level(Number level) { return ThresholdVerdict(Kind::Level, level); }

    Kind kind() const { return kind_; }
    bool is_none() const { return kind_ == Kind::None; }
    // The threshold level; ValueError unless kind() is Level.
    const Number& level() const;
    // "ALL_ABOVE", "ALL_BELOW", the level's own text ("70", "70.0") or "None".
    std::string text() const;
    // The value as stored: the text, the level as a number, or null.
    Value to_value() const;

    friend bool operator==(const ThresholdVerdict&, const ThresholdVerdict&) = default;

private:
    ThresholdVerdict(Kind kind, Number level) : kind_(kind), level_(level) {}
    Kind kind_ = Kind::None;
    Number level_;
};

// Where a trace's samples land on a painting device: the one layout of the trace drawing
// and of the viewer's markers. The drawing puts sample i at x(i) and a value v in display
// sign at y(v); the markers use marker_x, marker_y and sample_at, the same layout summed
// in their own order, so the two can differ in the last bit.
struct TraceGeometry {
    double width = 0.0;   // device width
    double height = 0.0;  // device height
    double pad = 0.0;     // left margin, 0.05 * width
    double x_shift = 0.0;
    double x_scale = 1.0;
    double y_scale = 1.0;
    double baseline = 0.0;
    double offset = 0.0;
    double factor = 1.0;  // amplitude divisor after the fallbacks, never 0
    std::size_t samples = 0;
    std::size_t traces = 1;

    // pad + x_shift + (i * width / (N - 1)) * x_scale; pad + x_shift when N < 2.
    double x(std::size_t i) const;
    // baseline + offset + v / factor * y_scale * height / n.
    double y(double v) const;

    // The markers' sample spacing: width / (N - 1) * x_scale.
    double dx() const;
    // index * dx() + pad + x_shift; the index is not clamped.
    double marker_x(double index) const;
    // v / factor * y_scale * height / n + baseline + offset.
    double marker_y(double v) const;
    // The sample under x: (x - x_shift - pad) / dx() rounded half to even, then clamped to
    // 0 .. N - 1 (0 for NaN and without samples).
    std::size_t sample_at(double x) const;

    // The horizontal layout alone (all sample_at needs): width, pad, shift, scale and
    // samples; the vertical fields keep their defaults.
    static TraceGeometry across(double width, std::size_t samples, double x_scale, double x_shift = 0.0);
};

class ABRExperiment {
public:
    // sample_rate is the sampling period in microseconds (none when the source gives none).
    ABRExperiment(std::string filepath, Number frequency, std::optional<double> sample_rate);

    // Number of waveforms.
    std::size_t size() const { return waveforms_.size(); }

    // Appends, then sorts by level, highest first; equal levels keep their order of
    // addition. Neither the trace's parent nor its filter is touched. ValueError for null.
    void add_waveform(ABRWaveformPtr waveform);
    const std::vector<ABRWaveformPtr>& get_waveforms() const { return waveforms_; }

    const std::optional<double>& get_sample_rate() const { return sample_rate_; }
    // 1e6 / sampling period in Hz; ValueError naming the period when it is none, zero,
    // negative or not finite.
    double sampling_frequency() const;
    const Number& get_frequency() const { return frequency_; }
    const std::string& get_filepath() const { return filepath_; }
    std::vector<Number> get_levels() const;
    ThresholdVerdict get_threshold() const;
    // A copy of the band-pass settings; empty when none is set.
    std::optional<FilterParams> get_filter_params() const { return filter_params_; }
    // Largest raw sample over all traces that have samples; -inf when none has. A trace
    // with a NaN sample has the maximum NaN, which never wins.
    double get_normalization_factor() const;
    // Mean sample count of the traces; empty without traces.
    std::optional<double> get_average_waveform_length() const;

    // Hands every trace, in list order, its entry of guesses under its level. A missing
    // level is a KeyError naming it; the traces before it keep their new picks.
    ABRExperiment& set_peaks(const ExperimentGuesses& guesses);
    ABRExperiment& set_notches(const ExperimentGuesses& guesses);

    // Sets the band-pass on the experiment and on every current trace. ValueError, and
    // nothing changes, unless the period is usable, 0 < f0 < f1 < fs/2 (finite) and the
    // order is at least 1 (and low enough for the design to hold in double precision).
    void set_filter(double f0, double f1, int order);
    // Removes the band-pass from the experiment and from every current trace.
    void clear_filter();

    bool all_above_threshold() const { return all_above_threshold_; }
    bool all_below_threshold() const { return all_below_threshold_; }
    // true clears the other flag and every trace's threshold marks; false clears only
    // this flag.
    void set_all_above_threshold(bool value);
    void set_all_below_threshold(bool value);
    // Clears both flags and every trace's marks, then marks w as the threshold
    // (set by the user when manually). ValueError when w is null or not in the list.
    void set_threshold_waveform(const ABRWaveformPtr& w, bool manually);

private:
    void clear_marks();

    std::string filepath_;
    Number frequency_;
    std::optional<double> sample_rate_;
    std::vector<ABRWaveformPtr> waveforms_;
    std::optional<FilterParams> filter_params_;
    bool all_above_threshold_ = false;
    bool all_below_threshold_ = false;
};

class ABRWaveform {
public:
    // dt is kept as given; parent may be empty, but reaching it then fails.
    ABRWaveform(Number level, std::vector<double> data, std::optional<double> dt, std::weak_ptr<ABRExperiment> parent);

    // Number of samples.
    std::size_t size() const { return data_.size(); }

    const Number& level() const { return level_; }
    // The raw samples, never filtered or negated.
    const std::vector<double>& data() const { return data_; }
    const std::optional<double>& dt() const { return dt_; }
    // The experiment; RuntimeError when it is absent or gone.
    ABRExperimentPtr parent() const;
    void set_parent(std::weak_ptr<ABRExperiment> parent) { parent_ = std::move(parent); }

    // A new array: the samples, band-passed forward and backward when a filter is set,
    // negated when inverted. Filtering needs a usable period (ValueError otherwise).
    std::vector<double> get_data(bool inverted = false) const;
    // Sample times in ms, i / fs * 1000. as_array false is a RuntimeError with an empty
    // message; an unusable period a ValueError.
    std::vector<double> get_time(bool as_array = false) const;

    // New copies of the stored lists, amplitudes negated when inverted.
    TracePoints get_peaks(bool inverted = true) const;
    TracePoints get_notches(bool inverted = true) const;
    // Picks become (x, y) pairs in ascending wave number; a list is stored as given.
    void set_peaks(const WaveformGuesses& guesses);
    void set_peaks(TracePoints peaks) { peaks_ = std::move(peaks); }
    void set_notches(const WaveformGuesses& guesses);
    void set_notches(TracePoints notches) { notches_ = std::move(notches); }

    const std::optional<WaveformFilter>& filter() const { return filter_; }
    void set_filter(std::optional<WaveformFilter> f) { filter_ = f; }

    bool is_thr() const { return is_thr_; }
    bool thr_set_manually() const { return thr_set_manually_; }

    void adjust_offset(double d_offset) { offset += d_offset; }
    double get_offset() const { return offset; }
    void reset_offset() { offset = 0.0; }
    void set_x_scale(double value) { x_scale = value; }
    void reset_x_scale() { x_scale = 1.0; }
    // Stores max(value - 0.7, 0).
    void set_y_scale(double value);
    void reset_y_scale() { y_scale = 1.0; }

    // The level's text and " dB": "70 dB", "70.0 dB".
    std::string label() const;

    // Geometry on a device of width x height with horizontal shift x and baseline y;
    // factor none or 0 falls back to the trace's largest raw sample (NaN when a sample is
    // NaN, as for the experiment's factor), and a factor still 0 to 1. Reaches the parent
    // for the number of traces.
    TraceGeometry geometry(double width, double height, double x, double y, std::optional<double> factor = {}) const;

    // Paints the trace as one path (halo first when it is the threshold), then its label,
    // on the painter's device; stores y in _y first. Under 2 samples nothing is painted.
    void draw(QPainter& p, double x, double y, std::optional<double> factor = {});

    // Display state written by the viewer.
    double offset = 0.0;
    std::optional<double> _y;
    double x_scale = 1.0;
    double y_scale = 0.3;

private:
    friend class ABRExperiment;

    Number level_;
    std::vector<double> data_;
    std::optional<double> dt_;
    std::weak_ptr<ABRExperiment> parent_;
    TracePoints peaks_;
    TracePoints notches_;
    std::optional<WaveformFilter> filter_;
    bool is_thr_ = false;
    bool thr_set_manually_ = false;
};

}  // namespace orvan::state
