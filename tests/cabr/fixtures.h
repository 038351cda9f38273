#pragma once
// Shared helpers for the ABR tests: the reference fixtures and small synthetic experiments.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orvan/core/value.h"
#include "orvan/state/trace_record.h"

namespace cabr_test {

inline orvan::Value read_json(const std::string& name) {
    std::ifstream in(std::string(ORVAN_TEST_DATA_DIR) + "/" + name);
    return orvan::Value::parse(in);
}

inline std::vector<double> doubles(const orvan::Value& v) { return v.get<std::vector<double>>(); }

// An experiment at the given period with one trace per (level, samples).
inline std::shared_ptr<orvan::state::ABRExperiment> make_experiment(
    double period, const std::vector<std::pair<orvan::Number, std::vector<double>>>& traces) {
    auto e = std::make_shared<orvan::state::ABRExperiment>("synthetic.h5", orvan::Number(8), period);
    for (const auto& [level, data] : traces) {
        auto w = std::make_shared<orvan::state::ABRWaveform>(level, std::vector<double>(data), period, e);
        e->add_waveform(w);
    }
    return e;
}

}  // namespace cabr_test
