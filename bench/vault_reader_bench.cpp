// The HDF5 recording reader on a recording that bench/vault_reader.py writes with h5py
// (50,000 trials x 256 samples in the gzip chunks h5py picks), read whole into experiments.
// Freeing the result is left out of the time, as in the script's reference. Each further
// path is timed too: a recording the reader reads (the pre-allocated fixture of the tests,
// tests/cabr/data/pre_allocated.h5: 17 KB, 20,000 traces mostly of fill values) as
// BM_Load/<name>, one it refuses (tests/cabr/data/wide_chunks_and_log.h5, whose chunks
// unpack to 320 MiB) as BM_Refuse/<name>, the time until it is refused.
//
//   vault_reader_bench PATH [MORE_PATHS...] [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orvan/cabr/vault_reader.h"
#include "orvan/core/errors.h"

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

void refuse(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        try {
            cabr::load(path);
            state.SkipWithError("the recording was read");
            break;
        } catch (const ValueError&) {
        }
    }
}

bool refused(const std::string& path) {
    try {
        cabr::load(path);
        return false;
    } catch (const ValueError&) {
        return true;
    }
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fputs("usage: vault_reader_bench PATH [MORE_PATHS...] [benchmark flags]"
                   " (bench/vault_reader.py writes PATH)\n",
                   stderr);
        return 2;
    }
    benchmark::RegisterBenchmark("BM_Load", load, std::string(argv[1]))->Unit(benchmark::kMillisecond);
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        const bool read = !refused(path);
        benchmark::RegisterBenchmark(((read ? "BM_Load/" : "BM_Refuse/") + name_of(path)).c_str(), read ? load : refuse,
                                     path)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
