// The experiment store at a size a lab reaches: 2,000 entries of 10 levels x 256 samples.
// Saving writes the whole map through the atomic writer; loading reads and checks it.
//
//   trace_bank_bench    both benchmarks on a file in a temporary folder

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "orvan/cabr/trace_bank.h"
#include "orvan/state/trace_record.h"

using namespace orvan;

namespace {

constexpr int kEntries = 2000;
constexpr int kLevels = 10;
constexpr int kSamples = 256;

std::vector<state::ABRExperimentPtr> experiments() {
    std::vector<state::ABRExperimentPtr> out;
    for (int e = 0; e < kEntries; ++e) {
        std::string name = "/data/rec_" + std::to_string(e) + ".h5";
        auto x = std::make_shared<state::ABRExperiment>(name, Number(8), 10.0);
        for (int l = 0; l < kLevels; ++l) {
            std::vector<double> data(kSamples);
            for (int j = 0; j < kSamples; ++j) data[j] = (e % 7) * 0.25 + l + j / 256.0;
            x->add_waveform(std::make_shared<state::ABRWaveform>(Number(90 - 10 * l), std::move(data), 1.0, x));
        }
        x->set_filter(300.0, 3000.0, 4);
        x->set_threshold_waveform(x->get_waveforms()[5], false);
        out.push_back(std::move(x));
    }
    return out;
}

struct Fixture {
    QTemporaryDir dir;
    std::string path = dir.filePath("trace_bank.trch").toStdString();
    std::unique_ptr<cabr::TraceBank> bank;
    Fixture() {
        bank = std::make_unique<cabr::TraceBank>(path);
        bank->add_experiment(experiments(), /*autosave=*/true);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Save(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.bank->save();
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Load(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        cabr::TraceBank bank(f.path);
        benchmark::DoNotOptimize(bank.size());
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
