#include "orvan/state/trace_record.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QPen>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/core/signal.h"

namespace orvan::state {

// ---- ThresholdVerdict ------------------------------------------------------------

const Number& ThresholdVerdict::level() const {
    if (kind_ != Kind::Level) throw ValueError("threshold verdict " + text() + " is not a level");
    return level_;
}

std::string ThresholdVerdict::text() const {
    switch (kind_) {
        case Kind::AllAbove: return "ALL_ABOVE";
        case Kind::AllBelow: return "ALL_BELOW";
        case Kind::Level: return level_.repr();
        case Kind::None: break;
    }
    return "None";
}

Value ThresholdVerdict::to_value() const {
    switch (kind_) {
        case Kind::AllAbove: return Value("ALL_ABOVE");
        case Kind::AllBelow: return Value("ALL_BELOW");
        case Kind::Level: return level_.to_value();
        case Kind::None: break;
    }
    return Value(nullptr);
}

// ---- TraceGeometry ---------------------------------------------------------------

double TraceGeometry::x(std::size_t i) const {
    if (samples < 2) return pad + x_shift;
    return pad + x_shift + (static_cast<double>(i) * width / static_cast<double>(samples - 1)) * x_scale;
}

double TraceGeometry::y(double v) const {
    return baseline + offset + v / factor * y_scale * height / static_cast<double>(traces);
}

double TraceGeometry::dx() const { return width / (static_cast<double>(samples) - 1.0) * x_scale; }

double TraceGeometry::marker_x(double index) const { return index * dx() + pad + x_shift; }

double TraceGeometry::marker_y(double v) const {
    return v / factor * y_scale * height / static_cast<double>(traces) + baseline + offset;
}

std::size_t TraceGeometry::sample_at(double x) const {
    const double r = std::nearbyint((x - x_shift - pad) / dx());
    if (samples == 0 || std::isnan(r) || r <= 0) return 0;
    if (r >= static_cast<double>(samples - 1)) return samples - 1;
    return static_cast<std::size_t>(r);
}

TraceGeometry TraceGeometry::across(double width, std::size_t samples, double x_scale, double x_shift) {
    TraceGeometry g;
    g.width = width;
    g.pad = 0.05 * width;
    g.x_shift = x_shift;
    g.x_scale = x_scale;
    g.samples = samples;
    return g;
}

namespace {

// numpy's max: NaN as soon as one sample is NaN; -inf without samples.
double largest_sample(const std::vector<double>& samples) {
    double m = -std::numeric_limits<double>::infinity();
    for (double v : samples) {
        if (std::isnan(v)) return v;
        if (v > m) m = v;
    }
    return m;
}

}  // namespace

// ---- ABRExperiment ---------------------------------------------------------------

namespace {

void check_waveform(const ABRWaveformPtr& w) {
    if (!w) throw ValueError("expected an ABRWaveform, got None");
}

std::string period_text(const std::optional<double>& period) {
    return period ? py::repr(*period) : py::none_text();
}

}  // namespace

ABRExperiment::ABRExperiment(std::string filepath, Number frequency, std::optional<double> sample_rate)
    : filepath_(std::move(filepath)), frequency_(frequency), sample_rate_(sample_rate) {}

void ABRExperiment::add_waveform(ABRWaveformPtr waveform) {
    check_waveform(waveform);
    // Behind the last trace of a level at least as high: where a stable sort after the
    // append would put it, without sorting the whole list for every trace.
    const auto higher = [](const ABRWaveformPtr& a, const ABRWaveformPtr& b) { return a->level() > b->level(); };
    const auto at = std::upper_bound(waveforms_.begin(), waveforms_.end(), waveform, higher);
    waveforms_.insert(at, std::move(waveform));
}

double ABRExperiment::sampling_frequency() const {
    if (sample_rate_ && std::isfinite(*sample_rate_) && *sample_rate_ > 0.0) {
        const double fs = 1000000.0 / *sample_rate_;
        if (std::isfinite(fs)) return fs;
    }
    throw ValueError("The sampling period must be a positive, finite number of microseconds, got " +
                     period_text(sample_rate_));
}

std::vector<Number> ABRExperiment::get_levels() const {
    std::vector<Number> out;
    out.reserve(waveforms_.size());
    for (const auto& w : waveforms_) out.push_back(w->level());
    return out;
}

ThresholdVerdict ABRExperiment::get_threshold() const {
    if (all_above_threshold_) return ThresholdVerdict::all_above();
    if (all_below_threshold_) return ThresholdVerdict::all_below();
    for (const auto& w : waveforms_) {
        if (w->is_thr_) return ThresholdVerdict::at_level(w->level());
    }
    return {};
}

double ABRExperiment::get_normalization_factor() const {
    double best = -std::numeric_limits<double>::infinity();
    for (const auto& w : waveforms_) {
        // A trace whose maximum is NaN never compares larger, so it is passed over.
        const double m = largest_sample(w->data());
        if (m > best) best = m;
    }
    return best;
}

std::optional<double> ABRExperiment::get_average_waveform_length() const {
    if (waveforms_.empty()) return std::nullopt;
    double sum = 0.0;
    for (const auto& w : waveforms_) sum += static_cast<double>(w->size());
    return sum / static_cast<double>(waveforms_.size());
}

ABRExperiment& ABRExperiment::set_peaks(const ExperimentGuesses& guesses) {
    for (const auto& w : waveforms_) {
        const WaveformGuesses* g = guesses.find(w->level());
        if (!g) throw KeyError(w->level().repr());
        w->set_peaks(*g);
    }
    return *this;
}

ABRExperiment& ABRExperiment::set_notches(const ExperimentGuesses& guesses) {
    for (const auto& w : waveforms_) {
        const WaveformGuesses* g = guesses.find(w->level());
        if (!g) throw KeyError(w->level().repr());
        w->set_notches(*g);
    }
    return *this;
}

void ABRExperiment::set_filter(double f0, double f1, int order) {
    const double fs = sampling_frequency();
    // The design's own checks word the failure; nothing is stored before it passes.
    (void)signal::butter_bandpass_zpk(order, f0, f1, fs);
    filter_params_ = FilterParams{f0, f1, order};
    for (const auto& w : waveforms_) w->filter_ = WaveformFilter{f0, f1, order};
}

void ABRExperiment::clear_filter() {
    filter_params_.reset();
    for (const auto& w : waveforms_) w->filter_.reset();
}

void ABRExperiment::clear_marks() {
    for (const auto& w : waveforms_) {
        w->is_thr_ = false;
        w->thr_set_manually_ = false;
    }
}

void ABRExperiment::set_all_above_threshold(bool value) {
    all_above_threshold_ = value;
    if (value) {
        all_below_threshold_ = false;
        clear_marks();
    }
}

void ABRExperiment::set_all_below_threshold(bool value) {
    all_below_threshold_ = value;
    if (value) {
        all_above_threshold_ = false;
        clear_marks();
    }
}

void ABRExperiment::set_threshold_waveform(const ABRWaveformPtr& w, bool manually) {
    check_waveform(w);
    if (std::find(waveforms_.begin(), waveforms_.end(), w) == waveforms_.end()) {
        throw ValueError("the waveform at " + w->level().repr() + " dB is not part of this experiment");
    }
    all_above_threshold_ = false;
    all_below_threshold_ = false;
    clear_marks();
    w->is_thr_ = true;
    w->thr_set_manually_ = manually;
}

// ---- ABRWaveform -----------------------------------------------------------------

ABRWaveform::ABRWaveform(Number level, std::vector<double> data, std::optional<double> dt,
                         std::weak_ptr<ABRExperiment> parent)
    : level_(level), data_(std::move(data)), dt_(dt), parent_(std::move(parent)) {}

ABRExperimentPtr ABRWaveform::parent() const {
    ABRExperimentPtr p = parent_.lock();
    if (!p) throw RuntimeError("the waveform at " + level_.repr() + " dB has no experiment");
    return p;
}

namespace {

// The sections of the last band-pass designed on this thread: the traces of one
// experiment share their filter, so reading them one after another designs it once.
const signal::Sos& band_pass(const WaveformFilter& f, double fs) {
    struct Design {
        WaveformFilter filter;
        double fs = 0.0;
        signal::Sos sos;
    };
    thread_local Design last;
    if (last.sos.empty() || !(last.filter == f) || std::memcmp(&last.fs, &fs, sizeof fs) != 0) {
        signal::Sos sos = signal::butter_bandpass_sos(f.order, f.lower, f.upper, fs);
        last = Design{f, fs, std::move(sos)};
    }
    return last.sos;
}

}  // namespace

std::vector<double> ABRWaveform::get_data(bool inverted) const {
    std::vector<double> out;
    if (filter_) {
        const double fs = parent()->sampling_frequency();
        out = signal::sosfiltfilt(band_pass(*filter_, fs), data_);
    } else {
        out = data_;
    }
    if (inverted) {
        for (double& v : out) v = -v;
    }
    return out;
}

std::vector<double> ABRWaveform::get_time(bool as_array) const {
    if (!as_array) throw RuntimeError("");
    const double fs = parent()->sampling_frequency();
    std::vector<double> out(data_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(i) / fs * 1000.0;
    return out;
}

namespace {

TracePoints copy_points(const TracePoints& pts, bool inverted) {
    TracePoints out = pts;
    if (inverted) {
        for (auto& p : out) p.second = -p.second;
    }
    return out;
}

TracePoints points_of(const WaveformGuesses& g) {
    TracePoints out;
    out.reserve(g.size());
    for (const auto& [wave, pick] : g) out.emplace_back(pick.x, pick.y);
    return out;
}

}  // namespace

TracePoints ABRWaveform::get_peaks(bool inverted) const { return copy_points(peaks_, inverted); }
TracePoints ABRWaveform::get_notches(bool inverted) const { return copy_points(notches_, inverted); }
void ABRWaveform::set_peaks(const WaveformGuesses& guesses) { peaks_ = points_of(guesses); }
void ABRWaveform::set_notches(const WaveformGuesses& guesses) { notches_ = points_of(guesses); }

void ABRWaveform::set_y_scale(double value) { y_scale = std::max(value - 0.7, 0.0); }

std::string ABRWaveform::label() const { return level_.repr() + " dB"; }

TraceGeometry ABRWaveform::geometry(double width, double height, double x, double y,
                                    std::optional<double> factor) const {
    TraceGeometry g = TraceGeometry::across(width, data_.size(), x_scale, x);
    g.height = height;
    g.y_scale = y_scale;
    g.baseline = y;
    g.offset = offset;
    g.traces = parent()->size();
    double f = factor.value_or(0.0);
    if (f == 0.0) f = data_.empty() ? 0.0 : largest_sample(data_);
    if (f == 0.0) f = 1.0;
    g.factor = f;
    return g;
}

void ABRWaveform::draw(QPainter& p, double x, double y, std::optional<double> factor) {
    _y = y;
    if (data_.size() < 2) return;
    QPaintDevice* device = p.device();
    if (!device) return;
    const double width = device->width();
    const double height = device->height();
    const TraceGeometry g = geometry(width, height, x, y, factor);
    const std::vector<double> v = get_data(true);
    const std::size_t n = v.size();

    const double right_limit = 0.98 * width;
    QPainterPath path;
    path.moveTo(g.x(0), g.y(v[0]));
    for (std::size_t i = 1; i < n; ++i) {
        const double xi = g.x(i);
        if (xi < right_limit) path.lineTo(xi, g.y(v[i]));
    }

    if (is_thr_) {
        QPen halo(thr_set_manually_ ? QColor(0, 255, 0, 100) : QColor(255, 0, 0, 100));
        halo.setWidth(4);
        halo.setCapStyle(Qt::RoundCap);
        p.setPen(halo);
        p.drawPath(path);
    }
    QPen pen(QColor(0, 0, 0));
    pen.setWidth(2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawPath(path);

    // Label box: 80 x 20, right edge at the trace's end or the 98 % line, bottom edge at
    // the highest point of the trace's last samples (N - 20 to N - 2).
    const double right = std::min(width * x_scale + x, right_limit);
    const std::size_t from = n > 20 ? n - 20 : 0;
    double top = std::numeric_limits<double>::infinity();
    for (std::size_t i = from; i + 1 < n; ++i) top = std::min(top, g.y(v[i]));
    const QRectF box(right - 80.0, top - 20.0, 80.0, 20.0);
    p.drawText(box, Qt::AlignRight | Qt::AlignBottom, QString::fromStdString(label()));
}

}  // namespace orvan::state
