// Band-passed ABR traces: ABRWaveform::get_data() on 1,000 traces of 500 samples at a
// 10 us sampling period with a 300-3000 Hz, order-4 Butterworth band-pass, and the bare
// zero-phase filter on the same traces. bench/abr_filter.py runs this beside scipy.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvan/core/signal.h"
#include "orvan/state/trace_record.h"

using namespace orvan;
using namespace orvan::state;

namespace {

constexpr int kTraces = 1000;
constexpr int kSamples = 500;

std::vector<double> trace(std::uint32_t seed) {
    std::vector<double> out(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        const double t = static_cast<double>(i) / kSamples;
        out[i] = 2.5 + 1.5 * t + 3.0 * std::exp(-std::pow((t - 0.3) / 0.08, 2)) * std::sin(2 * M_PI * 9 * t) + noise;
    }
    return out;
}

ABRExperimentPtr make_experiment() {
    auto e = std::make_shared<ABRExperiment>("/bench/rec.h5", Number(8000), 10.0);
    for (int k = 0; k < kTraces; ++k) {
        e->add_waveform(std::make_shared<ABRWaveform>(Number(k), trace(static_cast<std::uint32_t>(k) + 1), 10.0, e));
    }
    e->set_filter(300.0, 3000.0, 4);
    return e;
}

void BM_GetData1000(benchmark::State& state) {
    const auto e = make_experiment();
    for (auto _ : state) {
        for (const auto& w : e->get_waveforms()) {
            auto y = w->get_data();
            benchmark::DoNotOptimize(y.data());
        }
    }
}
BENCHMARK(BM_GetData1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Sosfiltfilt1000(benchmark::State& state) {
    const auto e = make_experiment();
    const signal::Sos sos = signal::butter_bandpass_sos(4, 300.0, 3000.0, 100000.0);
    for (auto _ : state) {
        for (const auto& w : e->get_waveforms()) {
            auto y = signal::sosfiltfilt(sos, w->data());
            benchmark::DoNotOptimize(y.data());
        }
    }
}
BENCHMARK(BM_Sosfiltfilt1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Design(benchmark::State& state) {
    for (auto _ : state) {
        auto sos = signal::butter_bandpass_sos(4, 300.0, 3000.0, 100000.0);
        benchmark::DoNotOptimize(sos.data());
    }
}
BENCHMARK(BM_Design)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
