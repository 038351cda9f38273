// The HDF5 recording reader on a recording that bench/vault_reader.py writes with h5py
// (50,000 trials x 256 samples in the gzip chunks h5py picks), read whole into experiments.
// Freeing the result is left out of the time, as in the script's reference.
//
//   vault_reader_bench PATH [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orvan/cabr/vault_reader.h"

using namespace orvan;

namespace {

void load(benchmark::State& state, const std::string& path) {
    std::size_t traces = 0;
    for (auto _ : state) {
        std::vector<state::ABRExperimentPtr> experiments = cabr::load(path);
        state.PauseTiming();
        traces = 0;
        for (const auto& e : experiments) traces += e->size();
        experiments.clear();
        state.ResumeTiming();
    }
    state.counters["traces"] = static_cast<double>(traces);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fputs("usage: vault_reader_bench PATH [benchmark flags] (bench/vault_reader.py writes PATH)\n", stderr);
        return 2;
    }
    benchmark::RegisterBenchmark("BM_Load", load, std::string(argv[1]))->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
