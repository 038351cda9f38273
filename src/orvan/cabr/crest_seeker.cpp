#include "orvan/cabr/crest_seeker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "orvan/cabr/peak_search.h"
#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/core/signal.h"

namespace orvan::cabr {

namespace {

constexpr double kKnockedOut = -9999.999999;

// numpy's pairwise summation, so sums (and the scores built on them) match numpy's bits.
double np_sum(const double* a, std::size_t n) {
    if (n < 8) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s += a[i];
        return s;
    }
    if (n <= 128) {
        double r[8];
        for (int k = 0; k < 8; ++k) r[k] = a[k];
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8) {
            for (int k = 0; k < 8; ++k) r[k] += a[i + k];
        }
        double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) s += a[i];
        return s;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return np_sum(a, half) + np_sum(a + half, n - half);
}

double np_sum(const std::vector<double>& v) { return np_sum(v.data(), v.size()); }

std::size_t argmax(const std::vector<double>& v) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] > v[best]) best = i;
    }
    return best;
}

std::int64_t samples_of(double fs, double seconds, const char* what) {
    const double v = std::nearbyint(fs * seconds);
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) {
        throw ValueError(std::string(what) + " in samples is out of range: " + py::repr(fs * seconds));
    }
    return static_cast<std::int64_t>(v);
}

const ABRWaveform& checked(const std::shared_ptr<ABRWaveform>& w) {
    if (!w) throw ValueError("waveform is None");
    return *w;
}

// Stable order, loudest first; the caller's list stays as it is.
Waveforms loudest_first(const Waveforms& waveforms) {
    for (const auto& w : waveforms) checked(w);
    Waveforms sorted = waveforms;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->level() > b->level(); });
    return sorted;
}

}  // namespace

PeakMetrics find_peaks(const std::shared_ptr<ABRWaveform>& waveform, double distance, double prominence,
                       std::optional<double> wlen, bool invert, bool detrend) {
    const ABRWaveform& w = checked(waveform);
    std::vector<double> y = w.get_data();
    if (invert) {
        for (double& v : y) v = -v;
    }
    if (detrend) y = signal::detrend_linear(y);
    const double fs = w.parent()->sampling_frequency();
    const std::vector<double> t = w.get_time(true);
    const double p_min = signal::percentile(y, prominence);
    const std::int64_t d = samples_of(fs, distance, "distance");
    std::optional<std::int64_t> window;
    if (wlen) window = samples_of(fs, *wlen, "wlen");
    const PeakSearchResult found = peak_search(y, d, p_min, window);

    PeakMetrics m;
    m.prominences = found.prominences;
    m.index = found.indices;
    m.x.reserve(found.indices.size());
    m.y.reserve(found.indices.size());
    for (std::int64_t i : found.indices) {
        m.x.push_back(t[static_cast<std::size_t>(i)]);
        m.y.push_back(invert ? y[static_cast<std::size_t>(i)] * -1 : y[static_cast<std::size_t>(i)]);
    }
    return m;
}

WaveformGuesses guess_peaks(const PeakMetrics& metrics, const LatencyPriors& latency) {
    const std::size_t n = metrics.x.size();
    if (metrics.prominences.size() != n || metrics.y.size() != n) {
        throw ValueError("candidate arrays differ in length");
    }
    WaveformGuesses out;
    if (latency.empty()) return out;

    // Prominences that sum to zero score nothing rather than NaN.
    const double p_total = np_sum(metrics.prominences);
    std::vector<double> p_norm(n, 0.0);
    if (p_total != 0) {
        for (std::size_t i = 0; i < n; ++i) p_norm[i] = metrics.prominences[i] / p_total;
    }

    std::vector<double> shifted(n);
    std::vector<double> score(n);
    for (const auto& [wave, prior] : latency) {
        if (n == 0) throw ValueError("no peak candidate for wave " + std::to_string(wave));
        const std::vector<double> l = prior.pdf(metrics.x);
        for (std::size_t i = 0; i < n; ++i) shifted[i] = l[i] + 1e-8;
        const double l_total = np_sum(shifted);
        for (std::size_t i = 0; i < n; ++i) score[i] = 5 * (l[i] / l_total) + p_norm[i];
        for (;;) {
            const std::size_t i = argmax(score);
            const PeakGuess pick{metrics.x[i], metrics.y[i]};
            for (const auto& [held_wave, held] : out) {
                if (held.x == pick.x && held.y == pick.y) score[i] = kKnockedOut;
            }
            if (argmax(score) == i) {
                out[wave] = pick;
                break;
            }
        }
    }
    return out;
}

LatencyPriors generate_latencies_skewnorm(const WaveformGuesses& guess, double skew) {
    LatencyPriors out;
    for (const auto& [wave, pick] : guess) out.emplace(wave, Distribution::skew_normal(skew, pick.x, 0.2));
    return out;
}

LatencyPriors generate_latencies_bound(const WaveformGuesses& guess, double max_time, double sd) {
    if (guess.empty()) throw ValueError("max() arg is an empty sequence");
    const int n_waves = guess.rbegin()->first;
    auto at = [&](int k) -> const PeakGuess& {
        auto it = guess.find(k);
        if (it == guess.end()) throw KeyError(std::to_string(k));
        return it->second;
    };
    LatencyPriors out;
    for (int k = 1; k < n_waves; ++k) {
        const double lower = at(k).x;
        const double upper = at(k + 1).x;
        // A next peak at most 0.1 ms later (or earlier) still leaves a quarter millisecond.
        const double b = upper - lower > 0.1 ? (upper - lower) / sd : 0.25 / sd;
        out.emplace(k, Distribution::truncated_normal(0.0, b, lower, sd));
    }
    const double last = at(n_waves).x;
    out.emplace(n_waves, Distribution::truncated_normal(0.0, (max_time - last) / sd, last, sd));
    return out;
}

ExperimentGuesses guess_all_waveform_peaks(const Waveforms& waveforms, const LatencyPriors& latencies,
                                           bool invert) {
    const Waveforms sorted = loudest_first(waveforms);
    ExperimentGuesses result;
    LatencyPriors priors = latencies;
    for (const auto& w : sorted) {
        WaveformGuesses picks = guess_peaks(find_peaks(w, 0.00025, 25, std::nullopt, invert), priors);
        priors = generate_latencies_skewnorm(picks);
        result.set(w->level(), std::move(picks));
    }
    if (!sorted.empty()) {
        for (const auto& [wave, pick] : *result.find(sorted.back()->level())) {
            if (pick.x < 1.0) throw RuntimeError("");
        }
    }
    return result;
}

LatencyPriors default_peak_latencies() {
    return {{1, Distribution::normal(1.5, 0.5)},
            {2, Distribution::normal(2.5, 0.5)},
            {3, Distribution::normal(3.0, 1)},
            {4, Distribution::normal(4.0, 1)},
            {5, Distribution::normal(5.0, 2)}};
}

const LatencyPriors& latencies() {
    static const LatencyPriors table = [] {
        LatencyPriors t = default_peak_latencies();
        t.at(2) = Distribution::normal(2.5, 1);
        return t;
    }();
    return table;
}

ExperimentGuesses guess_abr_peaks(const std::shared_ptr<ABRExperiment>& experiment,
                                  std::optional<LatencyPriors> latencies) {
    if (!experiment) throw ValueError("experiment is None");
    if (!latencies) latencies = default_peak_latencies();
    return guess_all_waveform_peaks(experiment->get_waveforms(), *latencies, false);
}

ExperimentGuesses guess_abr_notches(const std::shared_ptr<ABRExperiment>& experiment,
                                    const ExperimentGuesses& peak_guesses) {
    if (!experiment) throw ValueError("experiment is None");
    ExperimentGuesses result;
    for (const auto& w : loudest_first(experiment->get_waveforms())) {
        const WaveformGuesses* picks = peak_guesses.find(w->level());
        if (!picks) throw KeyError(w->level().repr());
        const LatencyPriors priors = generate_latencies_bound(*picks);
        result.set(w->level(), guess_peaks(find_peaks(w, 0.00025, 25, std::nullopt, true), priors));
    }
    return result;
}

ExperimentGuesses guess(const Waveforms& waveforms, const OrderedDict<Number, LatencyPriors>& latencies,
                        bool invert) {
    ExperimentGuesses result;
    for (const auto& w : waveforms) {
        checked(w);
        const LatencyPriors* priors = latencies.find(w->level());
        if (!priors) throw KeyError(w->level().repr());
        result.set(w->level(), guess_peaks(find_peaks(w, 0.00025, 25, std::nullopt, invert), *priors));
    }
    return result;
}

}  // namespace orvan::cabr
