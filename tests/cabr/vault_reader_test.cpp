// HDF5 recording reader: grouping by frequency, ordering by level, the kept window, the
// number types of the trial log, what a reading counts against its bound, and every refusal
// (after which the file is closed).

#include <gtest/gtest.h>

#include <H5Cpp.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/heap_in_use.h"
#include "fixtures.h"
#include "orvan/cabr/vault_reader.h"
#include "orvan/core/errors.h"

namespace {

using test_heap::heap_in_use;

using namespace cabr_fixtures;

// The files, datasets, groups and attributes libhdf5 holds open (the C++ binding keeps its
// own datatypes open): a reader that leaves one open would read a file rewritten at its path
// from the old file's caches.
ssize_t open_objects() {
    return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_ATTR);
}

// The reader, checked to leave nothing open whether it reads or refuses.
template <typename Read>
std::vector<orvan::state::ABRExperimentPtr> closing(Read read) {
    struct Check {
        ~Check() { EXPECT_EQ(open_objects(), 0) << "objects left open by the reader"; }
    } check;
    return read();
}

std::vector<orvan::state::ABRExperimentPtr> load(const std::string& path, double window = 0.0085) {
    return closing([&] { return orvan::cabr::load(path, window); });
}

std::vector<orvan::state::ABRExperimentPtr> load_within(const std::string& path, double window, std::uint64_t bound) {
    return closing([&] { return orvan::cabr::load_within(path, window, bound); });
}

struct Folder {
    QTemporaryDir dir;
    std::string path(const std::string& name = "rec.h5") const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
};

// T trials x 1 x S samples of ramp(), with an int32 level and a given frequency field.
Recording recording(const std::vector<double>& levels, const std::vector<double>& frequencies, hsize_t samples = 5,
                    H5::PredType frequency_type = H5::PredType::STD_I32LE) {
    Recording r;
    const hsize_t trials = levels.size();
    r.shape = {trials, 1, samples};
    r.samples = ramp(trials, samples);
    r.log = {{"level", H5::PredType::STD_I32LE, levels}, {"frequency", frequency_type, frequencies}};
    return r;
}

// A recording of `trials` records at 8 kHz whose "waveforms" (trials x 1 x samples of
// `type`, fs = 100 kHz, resizable along its trials) is created but never written.
void write_unwritten_waveforms(const std::string& path, hsize_t trials, const H5::DataType& type, hsize_t samples,
                               const H5::DSetCreatPropList& dcpl = H5::DSetCreatPropList::DEFAULT) {
    Recording r = recording(std::vector<double>(trials, 70), std::vector<double>(trials, 8));
    r.write_waveforms = false;
    write_recording(path, r);
    H5::H5File file(path, H5F_ACC_RDWR);
    const hsize_t dims[3] = {trials, 1, samples};
    const hsize_t max_dims[3] = {H5S_UNLIMITED, 1, samples};
    const bool chunked = dcpl.getLayout() == H5D_CHUNKED;
    H5::DataSet ds = file.createDataSet("waveforms", type, H5::DataSpace(3, dims, chunked ? max_dims : nullptr), dcpl);
    const double fs = 100000.0;
    ds.createAttribute("fs", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(H5S_SCALAR))
        .write(H5::PredType::NATIVE_DOUBLE, &fs);
}

// The trial a trace came from, by its first sample (t * 1000 scaled by 1e6 / 1e6).
int trial_of(const orvan::state::ABRWaveformPtr& w) {
    return static_cast<int>(std::lround(w->data().front() / 1000.0));
}

std::vector<int> trials(const orvan::state::ABRExperimentPtr& e) {
    std::vector<int> out;
    for (const auto& w : e->get_waveforms()) out.push_back(trial_of(w));
    return out;
}

std::vector<std::string> levels(const orvan::state::ABRExperimentPtr& e) {
    std::vector<std::string> out;
    for (const auto& l : e->get_levels()) out.push_back(l.repr());
    return out;
}

TEST(VaultReader, OneExperimentPerFrequencyAscending) {
    Folder f;
    write_recording(f.path(), recording({70, 60, 50, 40}, {8, 4, 8, 16}));
    const auto exps = load(f.path());
    ASSERT_EQ(exps.size(), 3u);
    std::vector<std::string> freqs;
    for (const auto& e : exps) {
        freqs.push_back(e->get_frequency().repr());
        EXPECT_EQ(e->get_filepath(), f.path());
        EXPECT_EQ(e->get_sample_rate(), 10.0);
        for (const auto& w : e->get_waveforms()) EXPECT_EQ(w->parent(), e);
    }
    EXPECT_EQ(freqs, (std::vector<std::string>{"4", "8", "16"}));
    EXPECT_EQ(trials(exps[1]), (std::vector<int>{0, 2}));
    EXPECT_EQ(trials(exps[0]), std::vector<int>{1});
}

TEST(VaultReader, LevelsHighestFirstAndEqualLevelsInRecordOrder) {
    Folder f;
    write_recording(f.path(), recording({30, 70, 50, 50, 70}, {8, 8, 8, 8, 8}));
    const auto exps = load(f.path());
    ASSERT_EQ(exps.size(), 1u);
    EXPECT_EQ(levels(exps[0]), (std::vector<std::string>{"70", "70", "50", "50", "30"}));
    EXPECT_EQ(trials(exps[0]), (std::vector<int>{1, 4, 2, 3, 0}));
}

TEST(VaultReader, KeptWindowAndScale) {
    struct Case {
        double fs;
        hsize_t samples;
        double window;
        std::size_t kept;
    };
    for (const Case& c : {Case{100000.0, 900, 0.0085, 850}, Case{24414.0625, 300, 0.0085, 207},
                          Case{100000.0, 900, 0.02, 900}, Case{100000.0, 900, 0.0, 0}, Case{100000.0, 900, 1e300, 900}}) {
        SCOPED_TRACE(std::to_string(c.fs) + " " + std::to_string(c.window));
        Folder f;
        Recording r = recording({70, 50}, {8, 8}, c.samples);
        r.fs = std::vector<double>{c.fs};
        write_recording(f.path(), r);
        const auto exps = load(f.path(), c.window);
        ASSERT_EQ(exps.size(), 1u);
        EXPECT_DOUBLE_EQ(*exps[0]->get_sample_rate(), 1000000.0 / c.fs);
        for (const auto& w : exps[0]->get_waveforms()) {
            ASSERT_EQ(w->size(), c.kept);
            const double t = c.kept ? trial_of(w) : 0;
            for (std::size_t j = 0; j < c.kept; j += 50)
                EXPECT_NEAR(w->data()[j], t * 1000 + static_cast<double>(j), 1e-9);
        }
    }
}

TEST(VaultReader, SmallSamplesScaleToMicrovolts) {
    Folder f;
    Recording r = recording({70}, {8}, 3);
    r.samples = {0.000002, -0.0000015, 0.0};
    r.sample_type = H5::PredType::IEEE_F32LE;
    write_recording(f.path(), r);
    const auto w = load(f.path())[0]->get_waveforms()[0];
    EXPECT_NEAR(w->data()[0], 2.0, 1e-6);
    EXPECT_NEAR(w->data()[1], -1.5, 1e-6);
    EXPECT_EQ(w->data()[2], 0.0);
}

TEST(VaultReader, EmptyLogGivesNoExperiments) {
    Folder f;
    Recording r = recording({}, {});
    write_recording(f.path(), r);
    EXPECT_TRUE(load(f.path()).empty());
}

TEST(VaultReader, FieldTypesAreKept) {
    Folder f;
    Recording r = recording({70, 52.5, 30}, {11.3, 11.3, 8}, 5, H5::PredType::IEEE_F32LE);
    r.log[0].type = H5::PredType::IEEE_F64LE;
    r.log.push_back({"extra", H5::PredType::STD_U8LE, {1, 2, 3}});
    write_recording(f.path(), r);
    const auto exps = load(f.path());
    ASSERT_EQ(exps.size(), 2u);
    EXPECT_EQ(exps[0]->get_frequency().repr(), "8.0");
    EXPECT_EQ(exps[1]->get_frequency().repr(), "11.3");
    EXPECT_EQ(levels(exps[1]), (std::vector<std::string>{"70.0", "52.5"}));
}

// Written by h5py: int16 levels, float32 frequencies, an extra string field, fs = 10 kHz;
// once contiguous, once deflated in a chunk larger than the dataset.
TEST(VaultReader, ReadsARecordingWrittenByH5py) {
  for (const char* name : {"h5py_recording.h5", "h5py_chunked_recording.h5"}) {
    SCOPED_TRACE(name);
    const auto exps = load(std::string(ORVAN_TEST_DATA_DIR) + "/" + name);
    ASSERT_EQ(exps.size(), 2u);
    EXPECT_EQ(exps[0]->get_frequency().repr(), "8.0");
    EXPECT_EQ(exps[1]->get_frequency().repr(), "11.3");
    EXPECT_EQ(levels(exps[0]), (std::vector<std::string>{"90", "70"}));
    EXPECT_EQ(levels(exps[1]), (std::vector<std::string>{"70", "50", "30"}));
    EXPECT_EQ(*exps[0]->get_sample_rate(), 100.0);
    // Trials 3, 2, 0 at 11.3; sample j of trial t is (100 t + j) microvolts.
    const std::vector<int> want = {3, 2, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& w = exps[1]->get_waveforms()[i];
        ASSERT_EQ(w->size(), 85u);
        EXPECT_NEAR(w->data()[0], 100.0 * want[i], 1e-3);
        EXPECT_NEAR(w->data()[84], 100.0 * want[i] + 84, 1e-3);
    }
  }
}

// Every filter pipeline a recording is written with reads as h5py reads it
// (make_filtered_recordings.py): sample j of trial t is 100 t + j volts, trials 4 and 5 of
// the partly written file the fill value -1.
TEST(VaultReader, FilterPipelinesReadAsH5pyDoes) {
    for (const char* name : {"gzip", "shuffle_gzip", "scaleoffset_int", "scaleoffset_gzip", "scaleoffset_float",
                             "fletcher32", "szip", "nbit", "partial"}) {
        SCOPED_TRACE(name);
        const auto exps = load(std::string(ORVAN_TEST_DATA_DIR) + "/filtered_" + name + ".h5");
        ASSERT_EQ(exps.size(), 2u);
        EXPECT_EQ(exps[0]->get_frequency().repr(), "8.0");
        EXPECT_EQ(exps[1]->get_frequency().repr(), "16.0");
        for (std::size_t e = 0; e < 2; ++e) {
            const auto& traces = exps[e]->get_waveforms();
            ASSERT_EQ(traces.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                const int t = static_cast<int>(2 * i + e);
                EXPECT_EQ(traces[i]->level().repr(), std::to_string(90 - 10 * t));
                ASSERT_EQ(traces[i]->size(), 207u);
                const bool fill = std::string(name) == "partial" && t >= 4;
                for (std::size_t j = 0; j < 207; ++j)
                    ASSERT_EQ(traces[i]->data()[j], (fill ? -1.0 : 100.0 * t + static_cast<double>(j)) * 1e6)
                        << "trial " << t << " sample " << j;
            }
        }
    }
}

// Samples are read a block of trials at a time; every trace still gets its own trial's.
TEST(VaultReader, ChunkedSamplesOfManyTrials) {
    Folder f;
    const hsize_t n = 400;
    Recording r = recording(std::vector<double>(n, 70), std::vector<double>(n, 8), 900);
    r.chunks = {7, 1, 64};
    write_recording(f.path(), r);
    const auto exps = load(f.path());
    ASSERT_EQ(exps.size(), 1u);
    const auto& traces = exps[0]->get_waveforms();
    ASSERT_EQ(traces.size(), n);
    for (std::size_t t = 0; t < n; ++t) {
        const auto& data = traces[t]->data();
        ASSERT_EQ(data.size(), 850u);
        EXPECT_NEAR(data.front(), 1000.0 * static_cast<double>(t), 1e-6);
        EXPECT_NEAR(data.back(), 1000.0 * static_cast<double>(t) + 849, 1e-6);
    }
}

// Signed integers of every size read as int64 and unsigned ones as uint64, exactly; a value
// beyond int64 is refused, never clamped.
TEST(VaultReader, IntegerFieldsReadExactly) {
    struct Case {
        H5::PredType type;
        double value;
        const char* read;  // the frequency's repr, or empty for a refusal
    };
    const std::vector<Case> cases = {
        {H5::PredType::STD_I8LE, -128, "-128"},
        {H5::PredType::STD_U8LE, 255, "255"},
        {H5::PredType::STD_I16BE, -2, "-2"},
        {H5::PredType::STD_U16LE, 65535, "65535"},
        {H5::PredType::STD_I32LE, -2147483648.0, "-2147483648"},
        {H5::PredType::STD_U32LE, 4294967295.0, "4294967295"},
        {H5::PredType::STD_I64LE, -9223372036854775808.0, "-9223372036854775808"},
        {H5::PredType::STD_U64LE, 9223372036854774784.0, "9223372036854774784"},
        {H5::PredType::STD_U64LE, 9223372036854775808.0, ""},
        {H5::PredType::STD_U64BE, 9223372036854775808.0, ""},
    };
    for (const Case& c : cases) {
        for (std::size_t field : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.value) + (field ? " frequency" : " level"));
            Folder f;
            Recording r = recording({70}, {8});
            r.log[field].type = c.type;
            r.log[field].values = {c.value};
            write_recording(f.path(), r);
            if (*c.read == '\0') {
                try {
                    load(f.path());
                    ADD_FAILURE() << "read";
                } catch (const orvan::ValueError& e) {
                    EXPECT_NE(std::string(e.what()).find(r.log[field].name), std::string::npos) << e.what();
                    EXPECT_NE(std::string(e.what()).find("9223372036854775808"), std::string::npos) << e.what();
                }
                continue;
            }
            const auto exps = load(f.path());
            ASSERT_EQ(exps.size(), 1u);
            EXPECT_EQ(field ? exps[0]->get_frequency().repr() : levels(exps[0]).front(), c.read);
        }
    }
}

// A chunk larger than its dataset is taken up to 64 MiB; nothing of it is unpacked here
// (it was never written), so the bound holds by construction, not by its cost.
TEST(VaultReader, ChunksUpTo64MiBAboveTheirDataset) {
    for (hsize_t rows : {hsize_t{1} << 23, (hsize_t{1} << 23) + 1}) {
        SCOPED_TRACE(rows);
        Folder f;
        H5::DSetCreatPropList dcpl;
        const hsize_t chunk[3] = {rows, 1, 1};
        dcpl.setChunk(3, chunk);
        write_unwritten_waveforms(f.path(), 2, H5::PredType::NATIVE_DOUBLE, 1, dcpl);
        if (rows == hsize_t{1} << 23) {
            const auto exps = load(f.path());
            ASSERT_EQ(exps.size(), 1u);
            EXPECT_EQ(exps[0]->size(), 2u);
            continue;
        }
        try {
            load(f.path());
            ADD_FAILURE() << "read";
        } catch (const orvan::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("\"waveforms\" is stored in chunks of 67108872 bytes"),
                      std::string::npos)
                << e.what();
        }
    }
}

// A recording program that pre-allocates: gzip chunks for 20000 trials of 2000 float32
// samples, only the first 50 written, and the log of every planned trial. 17 KB that
// declare 160 MB; the reading takes 39 MB and gives what h5py gives (make_hostile_recordings.py
// checks h5py's reading): 50 traces of data and 19950 of the fill value, -1 microvolt.
TEST(VaultReader, PreAllocatedRecordingReadsAsH5pyDoes) {
    const std::vector<std::string> frequencies = {"4.0", "8.0", "16.0", "24.0", "32.0"};
    const auto exps = load(std::string(ORVAN_TEST_DATA_DIR) + "/pre_allocated.h5");
    ASSERT_EQ(exps.size(), frequencies.size());
    std::set<int> written;
    std::size_t traces = 0, filled = 0;
    for (std::size_t k = 0; k < exps.size(); ++k) {
        SCOPED_TRACE(frequencies[k]);
        EXPECT_EQ(exps[k]->get_frequency().repr(), frequencies[k]);
        EXPECT_DOUBLE_EQ(*exps[k]->get_sample_rate(), 1000000.0 / 24414.0625);
        // Trial t: level 90 - 5 (t % 19) at frequency (t / 19) % 5.
        std::size_t planned = 0;
        for (int t = 0; t < 20000; ++t) planned += static_cast<std::size_t>((t / 19) % 5) == k;
        EXPECT_EQ(exps[k]->size(), planned);
        traces += exps[k]->size();
        for (const auto& w : exps[k]->get_waveforms()) {
            ASSERT_EQ(w->size(), 207u);
            const std::vector<double>& d = w->data();
            if (d[0] < 0) {
                ++filled;
                for (double v : d) ASSERT_NEAR(v, -1.0, 1e-6);
                continue;
            }
            const int t = static_cast<int>(std::lround(d[0]));
            EXPECT_TRUE(written.insert(t).second) << t;
            EXPECT_EQ(static_cast<std::size_t>((t / 19) % 5), k) << t;
            EXPECT_EQ(w->level().repr(), std::to_string(90 - 5 * (t % 19))) << t;
            for (std::size_t j = 0; j < d.size(); ++j) ASSERT_NEAR(d[j], t + 0.25 * static_cast<double>(j % 4), 1e-5);
        }
    }
    EXPECT_EQ(traces, 20000u);
    EXPECT_EQ(filled, 19950u);
    EXPECT_EQ(written.size(), 50u);
    EXPECT_EQ(*written.begin(), 0);
    EXPECT_EQ(*written.rbegin(), 49);
}

// Whatever the result holds is counted before it is made: each experiment with its own copy
// of the path, as well as each trace. 32768 trials keep no samples, at one frequency or each
// at its own, under a short path or one of 264 characters. The smallest bound each reads
// within lies above the heap its result holds and within twice that and the fixed 2 MiB of
// libhdf5's conversion buffers; a file of distinct frequencies needs at least one
// experiment's object (and path) per trial more than the file of one frequency, and one byte
// less is refused on its experiments.
TEST(VaultReader, BoundCountsEveryExperimentAndItsPath) {
    struct Case {
        const char* name;
        bool distinct;
        bool long_path;
    };
    const hsize_t n = 32768;
    std::uint64_t one_frequency = 0;
    for (const Case& c : {Case{"one frequency", false, false}, Case{"distinct frequencies", true, false},
                          Case{"distinct frequencies, long path", true, true}}) {
        SCOPED_TRACE(c.name);
        Folder f;
        std::string path = f.path();
        if (c.long_path) {
            const std::string dir(200, 'd');
            ASSERT_TRUE(QDir(f.dir.path()).mkdir(QString::fromStdString(dir)));
            path = f.path(dir + "/" + std::string(263 - f.path(dir).size(), 'r'));
            ASSERT_EQ(path.size(), 264u);
        }
        std::vector<double> frequencies(n, 8);
        for (hsize_t t = 0; c.distinct && t < n; ++t) frequencies[t] = static_cast<double>(t);
        Recording r = recording(std::vector<double>(n, 70), frequencies, 0);
        write_recording(path, r);
        load(path);  // libhdf5 sets itself up once
        const std::size_t before = heap_in_use();
        std::size_t held = 0;
        {
            const auto exps = load(path);
            H5garbage_collect();
            held = heap_in_use() - before;
            ASSERT_EQ(exps.size(), c.distinct ? n : 1u);
        }
        ASSERT_GT(held, n * sizeof(orvan::state::ABRWaveform));
        if (c.long_path) {
            EXPECT_GT(held, n * (sizeof(orvan::state::ABRExperiment) + 265));
        }
        const auto reads = [&](std::uint64_t bound) {
            try {
                EXPECT_EQ(load_within(path, 0.0085, bound).size(), c.distinct ? n : 1u);
                return true;
            } catch (const orvan::ValueError& e) {
                EXPECT_NE(std::string(e.what()).find("in memory"), std::string::npos) << e.what();
                return false;
            }
        };
        std::uint64_t refused = held, read = 2 * held + (std::uint64_t{2} << 20);
        ASSERT_FALSE(reads(refused));
        ASSERT_TRUE(reads(read));
        while (read - refused > 1) {
            const std::uint64_t mid = refused + (read - refused) / 2;
            (reads(mid) ? read : refused) = mid;
        }
        if (!c.distinct) {
            one_frequency = read;
            continue;
        }
        const std::size_t per_trial = sizeof(orvan::state::ABRExperiment) + (c.long_path ? 265 : 0);
        EXPECT_GE(read - one_frequency, n * per_trial);
        try {
            load_within(path, 0.0085, read - 1);
            ADD_FAILURE() << "read within " << read - 1 << " bytes";
        } catch (const orvan::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("32768 distinct frequencies"), std::string::npos) << e.what();
        }
    }
}

// The bound that load() holds a file to.
TEST(VaultReader, ReadingBound) {
    EXPECT_EQ(orvan::cabr::reading_bound(0), std::uint64_t{256} << 20);
    EXPECT_EQ(orvan::cabr::reading_bound(11195), 11195u * 1032 + (std::uint64_t{256} << 20));
    EXPECT_EQ(orvan::cabr::reading_bound(std::numeric_limits<std::uint64_t>::max()),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(VaultReader, Refusals) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<Recording()> make;  // empty: the file is written by `raw`
        std::function<void(const std::string&)> raw;
        const char* kind;
        std::vector<std::string> parts;
        double window = 0.0085;
        std::optional<std::uint64_t> bound = {};  // none: the file's own
    };
    // A committed fixture, copied with the recording that its links and mappings name.
    auto fixture = [](const char* name) {
        return [name](const std::string& p) {
            const QString data(ORVAN_TEST_DATA_DIR);
            const QString dir = QFileInfo(QString::fromStdString(p)).absolutePath();
            QFile::copy(data + "/" + name, QString::fromStdString(p));
            QFile::copy(data + "/h5py_recording.h5", dir + "/h5py_recording.h5");
        };
    };
    // A recording of `levels` at 8 kHz changed by `change`, to which `add` then writes more.
    auto adding = [](std::vector<double> levels, std::function<void(Recording&)> change,
                     std::function<void(H5::H5File&)> add) {
        return [=](const std::string& p) {
            Recording r = recording(levels, std::vector<double>(levels.size(), 8));
            change(r);
            write_recording(p, r);
            H5::H5File file(p, H5F_ACC_RDWR);
            add(file);
        };
    };
    auto with = [](std::function<void(Recording&)> change) {
        return [change] {
            Recording r = recording({70, 50}, {8, 8});
            change(r);
            return r;
        };
    };
    const auto records_of_3_mib = adding({70, 50}, [](Recording& r) { r.write_log = false; },
                                         [](H5::H5File& file) {
                                             H5::CompType record(std::size_t{6} + (std::size_t{3} << 20));
                                             record.insertMember("level", 0, H5::PredType::STD_I16LE);
                                             record.insertMember("frequency", 2, H5::PredType::IEEE_F32LE);
                                             record.insertMember("note", 6,
                                                                 H5::StrType(H5::PredType::C_S1, std::size_t{3} << 20));
                                             const hsize_t n = 2;
                                             file.createDataSet("trial_log", record, H5::DataSpace(1, &n));
                                         });
    const std::vector<Case> cases = {
        {"not HDF5", {}, [](const std::string& p) { write_bytes(p, "plain text, not HDF5"); }, "OSError", {"rec.h5"}},
        {"missing file", {}, [](const std::string&) {}, "OSError", {"rec.h5"}},
        {"no waveforms", with([](Recording& r) { r.write_waveforms = false; }), {}, "KeyError", {"waveforms"}},
        {"no trial_log", with([](Recording& r) { r.write_log = false; }), {}, "KeyError", {"trial_log"}},
        {"no fs", with([](Recording& r) { r.fs.reset(); }), {}, "KeyError", {"fs"}},
        {"fs 0", with([](Recording& r) { r.fs = std::vector<double>{0.0}; }), {}, "ValueError", {"fs"}},
        {"fs negative", with([](Recording& r) { r.fs = std::vector<double>{-1.0}; }), {}, "ValueError", {"fs"}},
        {"fs inf", with([](Recording& r) { r.fs = std::vector<double>{inf}; }), {}, "ValueError", {"fs"}},
        {"fs nan", with([](Recording& r) { r.fs = std::vector<double>{nan}; }), {}, "ValueError", {"fs"}},
        {"fs two values", with([](Recording& r) { r.fs = std::vector<double>{1.0, 2.0}; }), {}, "ValueError", {"fs"}},
        {"fs one-element array", with([](Recording& r) { r.fs_scalar = false; }),
         {}, "", {}},
        {"negative window", with([](Recording&) {}), {}, "ValueError", {"window"}, -0.001},
        {"nan window", with([](Recording&) {}), {}, "ValueError", {"window"}, nan},
        {"two axes", with([](Recording& r) { r.shape = {2, 5}; }), {}, "IndexError", {"(2, 5)"}},
        {"four axes", with([](Recording& r) { r.shape = {2, 1, 5, 1}; }), {}, "IndexError", {"(2, 1, 5, 1)"}},
        {"middle axis 2", with([](Recording& r) { r.shape = {2, 2, 5}; r.samples = ramp(4, 5); }), {}, "ValueError",
         {"(2, 2, 5)"}},
        {"records and trials",
         with([](Recording& r) { r.shape = {3, 1, 5}; r.samples = ramp(3, 5); }), {}, "IndexError",
         {"2 records", "3 trials"}},
        {"no level", with([](Recording& r) { r.log[0].name = "lvl"; }), {}, "KeyError", {"level"}},
        {"no frequency", with([](Recording& r) { r.log[1].name = "freq"; }), {}, "KeyError", {"frequency"}},
        {"text level", with([](Recording& r) { r.log[0].type = H5::StrType(H5::PredType::C_S1, 4); }), {}, "TypeError",
         {"level"}},
        {"nan level",
         with([](Recording& r) { r.log[0].type = H5::PredType::IEEE_F64LE; r.log[0].values = {70, nan}; }), {},
         "ValueError", {"level", "nan"}},
        {"inf frequency",
         with([](Recording& r) { r.log[1].type = H5::PredType::IEEE_F32LE; r.log[1].values = {8, inf}; }), {},
         "ValueError", {"frequency", "inf"}},
        {"text samples", {},
         [](const std::string& p) { write_unwritten_waveforms(p, 1, H5::StrType(H5::PredType::C_S1, 4), 2); },
         "TypeError", {"waveforms"}},
        {"log not a table", {},
         adding({70}, [](Recording& r) { r.write_log = false; },
                [](H5::H5File& file) {
                    const hsize_t n = 1;
                    file.createDataSet("trial_log", H5::PredType::NATIVE_INT, H5::DataSpace(1, &n));
                }),
         "TypeError", {"trial_log"}},
        {"waveforms a group", {},
         adding({70}, [](Recording& r) { r.write_waveforms = false; },
                [](H5::H5File& file) { file.createGroup("waveforms"); }),
         "ValueError", {"waveforms"}},
        {"field outside its record", {},
         [](const std::string& p) {
             // The h5py recording with "frequency" moved 16 MB past the end of its 10-byte record.
             QFile::copy(QString(ORVAN_TEST_DATA_DIR) + "/trial_log_outside_record.h5", QString::fromStdString(p));
         },
         "ValueError", {"frequency", "outside"}},
        {"fs type beyond its size", {},
         [](const std::string& p) {
             // A damaged file: "fs" is an 8-byte integer claiming 2880 bits of precision.
             QFile::copy(QString(ORVAN_TEST_DATA_DIR) + "/fs_type_beyond_size.h5", QString::fromStdString(p));
         },
         "ValueError", {"fs", "malformed"}},
        // Data outside the file: refused before it is read (a FIFO would block for ever).
        {"external raw data, absolute path", {}, fixture("external_absolute.h5"), "ValueError",
         {"\"waveforms\"", "external file"}},
        {"external raw data, parent path", {}, fixture("external_parent.h5"), "ValueError",
         {"\"waveforms\"", "external file"}},
        {"external raw data on a FIFO", {},
         [](const std::string& p) {
             const std::string fifo = p + ".fifo";
             ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
             H5::DSetCreatPropList dcpl;
             dcpl.setExternal(fifo.c_str(), 0, 2 * 5 * sizeof(double));
             write_unwritten_waveforms(p, 2, H5::PredType::NATIVE_DOUBLE, 5, dcpl);
         },
         "ValueError", {"\"waveforms\"", "external file"}},
        {"external link", {}, fixture("external_link.h5"), "ValueError", {"\"waveforms\"", "an external link"}},
        {"soft link", {}, fixture("soft_link.h5"), "ValueError", {"\"waveforms\"", "a soft link"}},
        {"virtual dataset", {}, fixture("virtual.h5"), "ValueError", {"\"waveforms\"", "virtual dataset"}},
        // Raw data shorter than the dataspace: read past its end without the check.
        {"compact log of 0 bytes", {}, fixture("compact_short_log.h5"), "ValueError",
         {"\"trial_log\" holds 0 bytes", "5 values of 10 bytes"}},
        {"contiguous samples of 8 bytes", {}, fixture("contiguous_short.h5"), "ValueError",
         {"\"waveforms\" holds 8 bytes", "500 values of 4 bytes"}},
        {"too many trials",
         with([](Recording& r) { r.shape = {(hsize_t{1} << 24) + 1, 1, 0}; r.samples.clear(); }), {}, "ValueError",
         {"16777217 trials"}},
        // 5 MB of padding let its 4 GiB of declared samples pass the file's bound.
        {"too many values", {},
         adding({70, 50},
                [](Recording& r) {
                    r.shape = {hsize_t{1} << 20, 1, 512};
                    r.samples.clear();
                    r.fs = std::vector<double>{1e6};
                },
                [](H5::H5File& file) {
                    const hsize_t n = 5 << 20;
                    const std::vector<unsigned char> zeros(n);
                    file.createDataSet("padding", H5::PredType::NATIVE_UCHAR, H5::DataSpace(1, &n))
                        .write(zeros.data(), H5::PredType::NATIVE_UCHAR);
                }),
         "ValueError", {"1048576 x 512"}},
        // Declared far beyond what the file holds: refused before anything of that size is
        // allocated or unpacked, by what its traces would take.
        {"never written, samples kept", {}, fixture("never_written.h5"), "ValueError",
         {"\"waveforms\" holds 16777216 trials", "bytes in memory", "the 1672-byte file"}},
        {"never written, no sample kept", {}, fixture("never_written_no_samples.h5"), "ValueError",
         {"\"waveforms\" holds 16777216 trials", "bytes in memory", "the 1672-byte file"}},
        {"traces beyond the file", {}, fixture("objects_beyond_file.h5"), "ValueError",
         {"\"waveforms\" holds 1048576 trials", "bytes in memory", "the 1672-byte file"}},
        // Two records of 3 MiB each, never written: they read as fill values within the
        // file's bound, and what libhdf5 takes to convert records of that size is counted.
        {"records beyond the file", {}, records_of_3_mib, "", {}},
        {"records beyond the file, within 4 MiB", {}, records_of_3_mib, "ValueError",
         {"\"trial_log\" holds records of 3145734 bytes", "more than the 4194304 bytes allowed"}, 0.0085,
         std::uint64_t{4} << 20},
        {"one giant chunk", {}, fixture("giant_chunk.h5"), "ValueError",
         {"\"waveforms\" is stored in chunks of 536870912 bytes", "its 256 bytes of data"}},
        {"many wide chunks", {}, fixture("many_wide_chunks.h5"), "ValueError",
         {"\"waveforms\" stores 16 chunks of 67108864 bytes", "the 11091-byte file"}},
        // 256 MiB in the samples' chunks and 64 MiB in the log's: each within the bound, both
        // together beyond it.
        {"chunks of both datasets", {}, fixture("wide_chunks_and_log.h5"), "ValueError",
         {"\"trial_log\" stores 1 chunks of 67108864 bytes", "with those of \"waveforms\" they unpack to 335544320",
          "the 9048-byte file"}},
        // Filters whose decoding the chunk would not bound, refused before any read.
        {"deflate twice", {}, fixture("stacked_deflate.h5"), "ValueError",
         {"\"waveforms\" is packed by 2 filters", "(deflate, deflate)"}},
        {"scaleoffset count beyond the chunk", {}, fixture("scaleoffset_count.h5"), "ValueError",
         {"\"waveforms\" has scaleoffset parameters", "chunks of 256 values of 4 bytes"}},
        {"nbit count beyond the chunk", {}, fixture("nbit_count.h5"), "ValueError",
         {"\"waveforms\" has nbit parameters", "chunks of 256 values of 4 bytes"}},
        {"uint64 frequencies beyond int64", {}, fixture("uint64_frequency.h5"), "ValueError",
         {"field \"frequency\"", "18446744073709551615"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const std::string path = f.path();
        if (c.make)
            write_recording(path, c.make());
        else
            c.raw(path);
        std::string kind = "";
        std::string what;
        try {
            if (c.bound)
                load_within(path, c.window, *c.bound);
            else
                load(path, c.window);
        } catch (const orvan::Exception& e) {
            kind = e.kind();
            what = e.what();
        }
        EXPECT_EQ(kind, c.kind) << what;
        for (const auto& part : c.parts) EXPECT_NE(what.find(part), std::string::npos) << what;
        // Closed on every path: the file opens for writing again.
        if (exists(path) && std::string(c.name) != "not HDF5") {
            EXPECT_NO_THROW(H5::H5File(path, H5F_ACC_RDWR));
        }
    }
}

}  // namespace
