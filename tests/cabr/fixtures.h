#pragma once
// Shared helpers for the ABR tests: the reference fixtures and small synthetic experiments;
// experiments with chosen levels and traces, files in a temporary folder, collected
// warnings, and HDF5 recordings written through the C++ API.

#include <H5Cpp.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/number.h"
#include "orvan/core/value.h"
#include "orvan/core/warn.h"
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

namespace cabr_fixtures {

using orvan::Number;
using orvan::state::ABRExperiment;
using orvan::state::ABRExperimentPtr;
using orvan::state::ABRWaveform;

// An experiment with one trace per level; sample j of trace i is i + j / 8.
inline ABRExperimentPtr experiment(const std::string& path, Number frequency, const std::vector<Number>& levels,
                                   std::size_t samples = 4) {
    auto e = std::make_shared<ABRExperiment>(path, frequency, 10.0);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        std::vector<double> data(samples);
        for (std::size_t j = 0; j < samples; ++j) data[j] = static_cast<double>(i) + static_cast<double>(j) / 8;
        e->add_waveform(std::make_shared<ABRWaveform>(levels[i], std::move(data), 1.0, e));
    }
    return e;
}

// The same with a threshold verdict: the trace at `threshold` marked.
inline ABRExperimentPtr judged(const std::string& path, Number frequency, const std::vector<Number>& levels,
                               std::size_t samples = 4) {
    auto e = experiment(path, frequency, levels, samples);
    e->set_threshold_waveform(e->get_waveforms().back(), false);
    return e;
}

inline std::string read_bytes(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

inline bool exists(const std::string& path) {
    return QFile::exists(QString::fromStdString(path));
}

// Collects orvan::warn texts while alive.
class Warnings {
public:
    Warnings() {
        previous_ = orvan::set_warning_handler([this](const std::string& t) { texts.push_back(t); });
    }
    ~Warnings() { orvan::set_warning_handler(previous_); }
    std::vector<std::string> texts;

private:
    orvan::WarningHandler previous_;
};

// ---- HDF5 recordings ---------------------------------------------------------------

// A field of "trial_log": name, stored type, and values (as doubles, converted by HDF5 to
// the type; a non-numeric type is left at its fill value).
struct LogField {
    std::string name;
    H5::DataType type;
    std::vector<double> values;
};

struct Recording {
    std::vector<hsize_t> shape{0, 1, 0};  // "waveforms" dims; any rank
    std::vector<double> samples;           // row-major, converted to `sample_type`
    H5::PredType sample_type = H5::PredType::NATIVE_DOUBLE;
    std::optional<std::vector<double>> fs = std::vector<double>{100000.0};  // none: no attribute
    std::vector<LogField> log;
    bool fs_scalar = true;  // one value as a scalar, else as a one-element array
    bool write_log = true;
    bool write_waveforms = true;
    std::vector<hsize_t> chunks;  // "waveforms" in deflated chunks of these dims; none: contiguous
};

// Sample j of trial t of a T x 1 x S recording: (t * 1000 + j) * 1e-6.
inline std::vector<double> ramp(hsize_t trials, hsize_t samples) {
    std::vector<double> v;
    v.reserve(trials * samples);
    for (hsize_t t = 0; t < trials; ++t)
        for (hsize_t j = 0; j < samples; ++j) v.push_back(static_cast<double>(t * 1000 + j) * 1e-6);
    return v;
}

inline void write_recording(const std::string& path, const Recording& r) {
    H5::H5File file(path, H5F_ACC_TRUNC);
    if (r.write_waveforms) {
        H5::DataSpace space(static_cast<int>(r.shape.size()), r.shape.data());
        H5::DSetCreatPropList dcpl;
        if (!r.chunks.empty()) {
            dcpl.setChunk(static_cast<int>(r.chunks.size()), r.chunks.data());
            dcpl.setDeflate(1);
        }
        H5::DataSet ds = file.createDataSet("waveforms", r.sample_type, space, dcpl);
        if (!r.samples.empty()) ds.write(r.samples.data(), H5::PredType::NATIVE_DOUBLE);
        if (r.fs) {
            const hsize_t n = r.fs->size();
            H5::DataSpace fs_space = n == 1 && r.fs_scalar ? H5::DataSpace(H5S_SCALAR) : H5::DataSpace(1, &n);
            H5::Attribute a = ds.createAttribute("fs", H5::PredType::NATIVE_DOUBLE, fs_space);
            a.write(H5::PredType::NATIVE_DOUBLE, r.fs->data());
        }
    }
    if (r.write_log) {
        std::size_t size = 0;
        for (const auto& f : r.log) size += f.type.getSize();
        H5::CompType type(std::max<std::size_t>(size, 1));
        std::size_t offset = 0;
        for (const auto& f : r.log) {
            type.insertMember(f.name, offset, f.type);
            offset += f.type.getSize();
        }
        hsize_t records = 0;
        for (const auto& f : r.log) records = std::max<hsize_t>(records, f.values.size());
        H5::DataSpace space(1, &records);
        H5::DataSet ds = file.createDataSet("trial_log", type, space);
        // One member at a time from doubles; HDF5 converts each to the field's type.
        for (const auto& f : r.log) {
            if (f.type.getClass() != H5T_INTEGER && f.type.getClass() != H5T_FLOAT) continue;
            H5::CompType mem(sizeof(double));
            mem.insertMember(f.name, 0, H5::PredType::NATIVE_DOUBLE);
            if (records) ds.write(f.values.data(), mem);
        }
    }
}

}  // namespace cabr_fixtures
