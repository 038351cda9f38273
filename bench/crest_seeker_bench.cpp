// Peak then notch guessing over many experiments read from a raw float64 file, as
// bench/crest_seeker.py writes it. Prints the best of three passes in ms.
//
//   crest_seeker_bench FILE EXPERIMENTS LEVELS SAMPLES PERIOD_US [F0 F1 ORDER]
// Levels run 90, 80, ... down in steps of 10, as the script makes them.

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "orvan/cabr/crest_seeker.h"
#include "orvan/core/pytext.h"

using namespace orvan;

int main(int argc, char** argv) {
    if (argc != 6 && argc != 9) {
        std::cerr << "usage: crest_seeker_bench FILE EXPERIMENTS LEVELS SAMPLES PERIOD_US [F0 F1 ORDER]\n";
        return 2;
    }
    const std::size_t count = std::stoul(argv[2]);
    const std::size_t levels = std::stoul(argv[3]);
    const std::size_t samples = std::stoul(argv[4]);
    const double period = std::stod(argv[5]);
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<double> raw(count * levels * samples);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * sizeof(double)));
    if (!in) {
        std::cerr << "crest_seeker_bench: short file " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::shared_ptr<state::ABRExperiment>> experiments;
    for (std::size_t e = 0; e < count; ++e) {
        auto x = std::make_shared<state::ABRExperiment>("bench.h5", Number(8), period);
        for (std::size_t l = 0; l < levels; ++l) {
            const double* p = raw.data() + (e * levels + l) * samples;
            auto w = std::make_shared<state::ABRWaveform>(Number(static_cast<std::int64_t>(90 - 10 * l)),
                                                          std::vector<double>(p, p + samples), period, x);
            x->add_waveform(w);
        }
        if (argc == 9) x->set_filter(std::stod(argv[6]), std::stod(argv[7]), std::stoi(argv[8]));
        experiments.push_back(x);
    }
    double best = 1e300;
    std::size_t picks = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& x : experiments) {
            const auto peaks = cabr::guess_abr_peaks(x);
            const auto notches = cabr::guess_abr_notches(x, peaks);
            picks += notches.size();
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, ms);
    }
    std::cout << py::repr(best) + " " + py::repr(static_cast<std::int64_t>(picks)) + "\n";
    return 0;
}
