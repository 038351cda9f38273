// The experiment store at a size a lab reaches: 2,000 entries of 10 levels x 256 samples.
// Saving writes the whole map through the atomic writer; loading reads and checks it. Two
// stores of 210 KB whose pickle puts one object in the memo under 42,043 indices, multiples
// of 42,043 (the bucket count of libstdc++'s hash maps from 20,754 to 42,043 entries, where
// an integer's hash is itself) or of 42,042, then returns an empty map: the memo's lookups
// must not depend on which indices a file picks.
//
//   trace_bank_bench    all four benchmarks on files in a temporary folder

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cabr/store_archive.h"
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

// The memo stores, written once.
struct MemoStores {
    static constexpr std::uint32_t kIndices = 42043;
    QTemporaryDir dir;
    std::string colliding = write("memo_colliding.trch", 42043);
    std::string spaced = write("memo_spaced.trch", 42042);
    std::string write(const char* name, std::uint32_t step) const {
        const std::string path = dir.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary) << store_archive::around(store_archive::sparse_memo(step, kIndices));
        return path;
    }
};

const MemoStores& memo_stores() {
    static const MemoStores m;
    return m;
}

void load_memo_store(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        cabr::TraceBank bank(path);
        benchmark::DoNotOptimize(bank.size());
    }
}

void BM_LoadMemoColliding(benchmark::State& state) {
    load_memo_store(state, memo_stores().colliding);
}
BENCHMARK(BM_LoadMemoColliding)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LoadMemoSpaced(benchmark::State& state) {
    load_memo_store(state, memo_stores().spaced);
}
BENCHMARK(BM_LoadMemoSpaced)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
