#pragma once
// Automatic peak (waves 1 to 5) and notch finding on ABR traces: candidate extrema with
// their prominences, wave assignment scored by latency priors, and the level-by-level walk
// from the loudest trace down.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "orvan/cabr/distributions.h"
#include "orvan/core/number.h"
#include "orvan/core/ordered_dict.h"
#include "orvan/state/trace_record.h"

namespace orvan::cabr {

using state::ABRExperiment;
using state::ABRWaveform;
using state::ExperimentGuesses;
using state::PeakGuess;
using state::WaveformGuesses;

// Candidates of one trace in ascending sample order; the four arrays run in parallel.
struct PeakMetrics {
    std::vector<double> prominences;
    std::vector<double> x;  // latency in ms
    std::vector<double> y;  // amplitude in the trace's raw sign
    std::vector<std::int64_t> index;
};

// Wave number -> latency distribution in ms.
using LatencyPriors = std::map<int, Distribution>;

using Waveforms = std::vector<std::shared_ptr<ABRWaveform>>;

// distance and wlen in seconds; prominence is the percentile of the trace's values that
// serves as least prominence.
PeakMetrics find_peaks(const std::shared_ptr<ABRWaveform>& waveform, double distance = 0.00025,
                       double prominence = 25, std::optional<double> wlen = std::nullopt,
                       bool invert = false, bool detrend = false);

WaveformGuesses guess_peaks(const PeakMetrics& metrics, const LatencyPriors& latency);

LatencyPriors generate_latencies_skewnorm(const WaveformGuesses& guess, double skew = 3);
LatencyPriors generate_latencies_bound(const WaveformGuesses& guess, double max_time = 8.5, double sd = 0.5);

ExperimentGuesses guess_all_waveform_peaks(const Waveforms& waveforms, const LatencyPriors& latencies,
                                           bool invert = false);
ExperimentGuesses guess_abr_peaks(const std::shared_ptr<ABRExperiment>& experiment,
                                  std::optional<LatencyPriors> latencies = std::nullopt);
ExperimentGuesses guess_abr_notches(const std::shared_ptr<ABRExperiment>& experiment,
                                    const ExperimentGuesses& peak_guesses);
ExperimentGuesses guess(const Waveforms& waveforms, const OrderedDict<Number, LatencyPriors>& latencies,
                        bool invert = false);

// The default peak priors that guess_abr_peaks builds when it is given none.
LatencyPriors default_peak_latencies();

// Normal priors offered to callers (wave 2 spread 1 ms); nothing here reads them.
const LatencyPriors& latencies();

}  // namespace orvan::cabr
