// The experiment store: keys, snapshots, order, autosave, the file's form (read by Python's
// torch too) and the refusal of damaged files.

#include <gtest/gtest.h>

#include <ATen/core/Dict.h>
#include <ATen/core/List.h>
#include <ATen/core/ivalue.h>
#include <ATen/ops/equal.h>
#include <ATen/ops/ones.h>
#include <ATen/ops/zeros.h>
#include <torch/csrc/jit/serialization/pickle.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "fixtures.h"
#include "store_archive.h"
#include "orvan/cabr/pickle_reader.h"
#include "orvan/cabr/trace_bank.h"
#include "orvan/core/errors.h"
#include "orvan/core/value.h"

namespace {

using namespace cabr_fixtures;
using orvan::cabr::StoredFilter;
using orvan::cabr::TraceBank;
using orvan::cabr::TraceBankEntry;
using orvan::state::ThresholdVerdict;

const char* const kSkipped =
    "The ABR file has been previously written to the store and has been skipped. To disable this behavior, pass "
    "the keyword argument overwrite=True to this function.";

struct Folder {
    QTemporaryDir dir;
    std::string file(const std::string& name = "trace_bank.trch") const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
};

TEST(TraceBank, KeyIsPathAndFrequencyText) {
    struct Case {
        Number frequency;
        const char* key;
    };
    for (const Case& c : {Case{Number(8), "rec.h58"}, Case{Number(16.0), "rec.h516.0"}, Case{Number(11.3), "rec.h511.3"},
                          Case{Number(1e-05), "rec.h51e-05"}}) {
        EXPECT_EQ(TraceBank::key_of(*experiment("rec.h5", c.frequency, {Number(70)})), c.key);
    }
}

TEST(TraceBank, NoFileGivesAnEmptyStoreAndCreatesNothing) {
    Folder f;
    const std::string sub = f.file("not/yet");
    ASSERT_EQ(setenv("ORVAN_CABR_DIR", sub.c_str(), 1), 0);
    EXPECT_EQ(TraceBank::default_location(), sub + "/trace_bank.trch");
    {
        TraceBank bank;
        EXPECT_EQ(bank.size(), 0u);
        EXPECT_EQ(bank.store_file_location(), sub + "/trace_bank.trch");
        EXPECT_FALSE(QDir(QString::fromStdString(sub)).exists());
        // The first save makes the folder.
        bank.add_experiment(judged("a.h5", Number(8), {Number(70)}));
        EXPECT_TRUE(exists(sub + "/trace_bank.trch"));
    }
    ASSERT_EQ(setenv("ORVAN_CABR_DIR", "", 1), 0);
    EXPECT_NE(TraceBank::default_location(), "/trace_bank.trch");
    EXPECT_NE(TraceBank::default_location().find("/orvan/cabr/trace_bank.trch"), std::string::npos);
    unsetenv("ORVAN_CABR_DIR");
}

TEST(TraceBank, EntryIsASnapshotOfTheExperiment) {
    Folder f;
    TraceBank bank(f.file());
    auto e = judged("/data/a.h5", Number(8), {Number(30), Number(70), Number(50.5)}, 5);
    e->set_filter(300.0, 3000.0, 4);
    bank.add_experiment(e, /*autosave=*/false);
    const TraceBankEntry& entry = bank.at(e);
    EXPECT_EQ(entry.levels, (std::vector<Number>{Number(70), Number(50.5), Number(30)}));
    EXPECT_TRUE(entry.levels[0].is_int());
    EXPECT_TRUE(entry.levels[1].is_real());
    EXPECT_EQ(entry.threshold, ThresholdVerdict::at_level(Number(30)));
    EXPECT_EQ(entry.frequency.repr(), "8");
    ASSERT_TRUE(entry.filter_params);
    EXPECT_EQ(*entry.filter_params, (StoredFilter{Number(300.0), Number(3000.0), Number(4)}));
    EXPECT_TRUE(entry.filter_params->order.is_int());
    EXPECT_EQ(entry.waveforms.scalar_type(), at::kFloat);
    EXPECT_TRUE(entry.waveforms.is_contiguous());
    EXPECT_EQ(entry.waveforms.sizes().vec(), (std::vector<std::int64_t>{1, 1, 3, 5}));
    // Raw samples in the experiment's order, never the filtered view.
    for (std::int64_t r = 0; r < 3; ++r)
        for (std::int64_t c = 0; c < 5; ++c)
            EXPECT_EQ(entry.waveforms[0][0][r][c].item<float>(),
                      static_cast<float>(e->get_waveforms()[static_cast<std::size_t>(r)]->data()[static_cast<std::size_t>(c)]));

    // Later changes of the experiment do not reach the entry.
    e->clear_filter();
    e->set_all_below_threshold(true);
    EXPECT_TRUE(bank.at(e).filter_params);
    EXPECT_EQ(bank.at(e).threshold, ThresholdVerdict::at_level(Number(30)));
    EXPECT_FALSE(exists(f.file()));
}

TEST(TraceBank, TraceLengthIsCutTo256) {
    struct Case {
        std::size_t samples;
        std::int64_t kept;
    };
    for (const Case& c : {Case{300, 256}, Case{256, 256}, Case{200, 200}, Case{1, 1}}) {
        const auto e = experiment("a.h5", Number(8), {Number(70), Number(50)}, c.samples);
        const at::Tensor m = TraceBank::_waveform_mat_from_experiment(*e);
        EXPECT_EQ(m.sizes().vec(), (std::vector<std::int64_t>{1, 1, 2, c.kept})) << c.samples;
        EXPECT_EQ(m[0][0][1][c.kept - 1].item<float>(),
                  static_cast<float>(e->get_waveforms()[1]->data()[static_cast<std::size_t>(c.kept - 1)]));
    }
}

TEST(TraceBank, ThresholdVerdicts) {
    Folder f;
    TraceBank bank(f.file());
    auto below = experiment("below.h5", Number(8), {Number(70), Number(50)});
    below->set_all_below_threshold(true);
    auto above = experiment("above.h5", Number(8), {Number(70)});
    above->set_all_above_threshold(true);
    bank.add_experiment(std::vector<ABRExperimentPtr>{below, above}, false);
    EXPECT_EQ(bank.at(below).threshold, ThresholdVerdict::all_below());
    EXPECT_EQ(bank.at(above).threshold, ThresholdVerdict::all_above());
}

TEST(TraceBank, ReAddingKeepsCountAndPlace) {
    Folder f;
    TraceBank bank(f.file());
    auto a = judged("a.h5", Number(8), {Number(70)});
    auto b = judged("b.h5", Number(8), {Number(70)});
    auto a16 = judged("a.h5", Number(16), {Number(70)});
    bank.add_experiment(std::vector<ABRExperimentPtr>{a, b, a16});
    auto a2 = judged("a.h5", Number(8), {Number(90), Number(70)});
    TraceBank& same = bank.add_experiment(a2);
    EXPECT_EQ(&same, &bank);
    EXPECT_EQ(bank.size(), 3u);
    EXPECT_EQ(bank.keys(), (std::vector<std::string>{"a.h58", "b.h58", "a.h516"}));
    EXPECT_EQ(bank.at("a.h58").levels.size(), 2u);
    EXPECT_TRUE(bank.contains(a));
    EXPECT_TRUE(bank.contains(a16));
}

TEST(TraceBank, OverwriteFalseSkipsHeldExperimentsAndAddsTheRest) {
    Folder f;
    TraceBank bank(f.file());
    auto held = judged("held.h5", Number(8), {Number(70)});
    bank.add_experiment(held);
    const std::string before = read_bytes(f.file());
    ASSERT_TRUE(QFile::remove(QString::fromStdString(f.file())));

    auto n1 = judged("n1.h5", Number(8), {Number(70)});
    auto n2 = judged("n2.h5", Number(8), {Number(70)});
    auto changed = judged("held.h5", Number(8), {Number(90), Number(70)});
    Warnings w;
    TraceBank& out = bank.add_experiment(std::vector<ABRExperimentPtr>{n1, changed, n2}, true, false);
    EXPECT_EQ(&out, &bank);
    EXPECT_EQ(w.texts, std::vector<std::string>{kSkipped});
    EXPECT_EQ(bank.keys(), (std::vector<std::string>{"held.h58", "n1.h58", "n2.h58"}));
    EXPECT_EQ(bank.at(held).levels.size(), 1u);
    // Autosave wrote the whole map once, after the last experiment.
    TraceBank reread(f.file());
    EXPECT_EQ(reread.keys(), bank.keys());
    EXPECT_EQ(reread.at("held.h58").levels.size(), 1u);
}

TEST(TraceBank, KeysWithoutSeparatorCollide) {
    Folder f;
    TraceBank bank(f.file());
    auto exp1 = judged("exp1", Number(6), {Number(70)});
    auto exp = judged("exp", Number(16), {Number(90), Number(70)});
    ASSERT_EQ(TraceBank::key_of(*exp1), TraceBank::key_of(*exp));
    bank.add_experiment(exp1);
    const std::string before = read_bytes(f.file());
    for (bool overwrite : {true, false}) {
        try {
            bank.add_experiment(exp, true, overwrite);
            ADD_FAILURE() << "no ValueError";
        } catch (const orvan::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("'exp16'"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(bank.at("exp16").levels.size(), 1u);
    EXPECT_TRUE(bank.contains(exp1));
    EXPECT_FALSE(bank.contains(exp));
    EXPECT_THROW(bank.at(exp), orvan::KeyError);
    EXPECT_EQ(read_bytes(f.file()), before);
}

TEST(TraceBank, RefusedExperimentsEndTheCallWithoutWriting) {
    struct Case {
        const char* name;
        std::function<ABRExperimentPtr()> make;
        std::function<void(TraceBank&, const ABRExperimentPtr&)> expect_throw;
    };
    auto add = [](TraceBank& bank, const ABRExperimentPtr& bad) {
        bank.add_experiment(
            std::vector<ABRExperimentPtr>{judged("first.h5", Number(8), {Number(70)}), bad,
                                          judged("last.h5", Number(8), {Number(70)})});
    };
    // A ValueError that names the refused file.
    auto value_error_naming = [&](const char* file) {
        return [&add, file](TraceBank& bank, const ABRExperimentPtr& bad) {
            try {
                add(bank, bad);
                ADD_FAILURE();
            } catch (const orvan::ValueError& e) {
                EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
            }
        };
    };
    const std::vector<Case> cases = {
        {"no verdict", [] { return experiment("none.h5", Number(8), {Number(70)}); },
         [&](TraceBank& bank, const ABRExperimentPtr& bad) {
             try {
                 add(bank, bad);
                 ADD_FAILURE();
             } catch (const orvan::RuntimeError& e) {
                 EXPECT_STREQ(e.what(), "Threshold must be set before adding to Trace Bank...");
             }
         }},
        {"no traces",
         [] {
             auto e = experiment("empty.h5", Number(8), {});
             e->set_all_above_threshold(true);
             return e;
         },
         value_error_naming("empty.h5")},
        {"unequal lengths",
         [] {
             auto e = judged("ragged.h5", Number(8), {Number(70)}, 4);
             e->add_waveform(std::make_shared<ABRWaveform>(Number(50), std::vector<double>(5, 0.0), 1.0, e));
             return e;
         },
         value_error_naming("ragged.h5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        TraceBank bank(f.file());
        c.expect_throw(bank, c.make());
        // Those before it stay in the map; the rest are not added and nothing is written.
        EXPECT_EQ(bank.keys(), std::vector<std::string>{"first.h58"});
        EXPECT_FALSE(exists(f.file()));
    }
}

TEST(TraceBank, NullExperimentsAreRefusedBeforeAnything) {
    Folder f;
    TraceBank bank(f.file());
    const char* text = "Only a single, or list of multiple, ABRExperiments may be added to the store.";
    try {
        bank.add_experiment(ABRExperimentPtr{});
        ADD_FAILURE();
    } catch (const orvan::RuntimeError& e) {
        EXPECT_STREQ(e.what(), text);
    }
    try {
        bank.add_experiment(std::vector<ABRExperimentPtr>{judged("a.h5", Number(8), {Number(70)}), nullptr});
        ADD_FAILURE();
    } catch (const orvan::RuntimeError& e) {
        EXPECT_STREQ(e.what(), text);
    }
    EXPECT_EQ(bank.size(), 0u);
    EXPECT_FALSE(exists(f.file()));
}

TEST(TraceBank, LookupsAndMembership) {
    Folder f;
    TraceBank bank(f.file());
    auto a = judged("a.h5", Number(8), {Number(70)});
    bank.add_experiment(a, false);
    EXPECT_TRUE(bank.contains(a));
    EXPECT_FALSE(bank.contains(nullptr));
    EXPECT_FALSE(bank.contains(judged("a.h5", Number(8.0), {Number(70)})));  // 8.0 is another key
    EXPECT_EQ(&bank.at("a.h58"), &bank.at(a));
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    for (const Case& c : {Case{[&] { bank.at("nope"); }, "nope"},
                          Case{[&] { bank.at(judged("b.h5", Number(16.0), {Number(70)})); }, "b.h516.0"},
                          Case{[&] { bank.at(ABRExperimentPtr{}); }, "item is not in store."}}) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const orvan::KeyError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(bank.items().size(), 1u);
    EXPECT_EQ(bank.items()[0].first, "a.h58");
    EXPECT_EQ(bank.values().size(), 1u);
}

TEST(TraceBank, EmptyListStillWrites) {
    Folder f;
    TraceBank bank(f.file());
    bank.add_experiment(std::vector<ABRExperimentPtr>{});
    EXPECT_TRUE(exists(f.file()));
    EXPECT_EQ(TraceBank(f.file()).size(), 0u);
}

TEST(TraceBank, SaveAsLeavesTheOwnFile) {
    Folder f;
    TraceBank bank(f.file());
    bank.add_experiment(judged("a.h5", Number(8), {Number(70)}), false);
    bank.save_as(f.file("copy.trch"));
    EXPECT_EQ(bank.store_file_location(), f.file());
    EXPECT_FALSE(exists(f.file()));
    EXPECT_EQ(TraceBank(f.file("copy.trch")).keys(), bank.keys());
    bank.save();
    EXPECT_TRUE(exists(f.file()));
    // save_as makes no folders.
    EXPECT_THROW(bank.save_as(f.file("no/such/folder.trch")), orvan::OSError);
}

TEST(TraceBank, ReloadKeepsOrderTypesAndValues) {
    Folder f;
    std::vector<ABRExperimentPtr> exps;
    exps.push_back(judged("/d/z.h5", Number(16.0), {Number(80.5), Number(60)}, 300));
    exps.push_back(judged("/d/a.h5", Number(8), {Number(70), Number(50), Number(30)}));
    exps.back()->set_filter(300.0, 3000.0, 2);
    exps.push_back(experiment("/d/m.h5", Number(11.3), {Number(90)}));
    exps.back()->set_all_above_threshold(true);
    TraceBank bank(f.file());
    bank.add_experiment(exps);
    TraceBank reread(f.file());
    ASSERT_EQ(reread.keys(), (std::vector<std::string>{"/d/z.h516.0", "/d/a.h58", "/d/m.h511.3"}));
    for (const auto& key : reread.keys()) {
        SCOPED_TRACE(key);
        const TraceBankEntry& a = bank.at(key);
        const TraceBankEntry& b = reread.at(key);
        EXPECT_TRUE(at::equal(a.waveforms, b.waveforms));
        EXPECT_EQ(a.waveforms.sizes(), b.waveforms.sizes());
        ASSERT_EQ(a.levels.size(), b.levels.size());
        for (std::size_t i = 0; i < a.levels.size(); ++i) EXPECT_EQ(a.levels[i].repr(), b.levels[i].repr());
        EXPECT_EQ(a.threshold.text(), b.threshold.text());
        EXPECT_EQ(a.frequency.repr(), b.frequency.repr());
        EXPECT_EQ(a.filter_params.has_value(), b.filter_params.has_value());
        if (a.filter_params) {
            EXPECT_EQ(a.filter_params->f0.repr(), b.filter_params->f0.repr());
            EXPECT_EQ(a.filter_params->order.repr(), b.filter_params->order.repr());
        }
    }
}

// A write that fails part way (here: past the file-size limit, which binds root too)
// leaves the earlier file; the map keeps the entries added in memory.
TEST(TraceBank, FailedWriteKeepsTheOldFile) {
    Folder f;
    TraceBank bank(f.file());
    bank.add_experiment(judged("small.h5", Number(8), {Number(70)}));
    const std::string before = read_bytes(f.file());
    ASSERT_FALSE(before.empty());

    std::vector<Number> levels;
    for (int i = 0; i < 64; ++i) levels.emplace_back(i);
    auto big = judged("big.h5", Number(8), levels, 256);

    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = static_cast<rlim_t>(before.size() + 4096);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        bank.add_experiment(big);
    } catch (const orvan::OSError&) {
        raised = true;
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(raised);
    EXPECT_EQ(read_bytes(f.file()), before);
    EXPECT_EQ(bank.size(), 2u);
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files), QStringList{"trace_bank.trch"});

    // The temporary file cannot be created: without write permission on the folder, or,
    // for root, whom permissions do not bind, with no descriptor left below the limit.
    if (geteuid() != 0) {
        QFile::setPermissions(f.dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_THROW(bank.save(), orvan::OSError);
        QFile::setPermissions(f.dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    } else {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
        const int lowest_free = dup(0);
        ASSERT_GE(lowest_free, 0);
        close(lowest_free);
        struct rlimit none_left = old_limit;
        none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
        raised = false;
        try {
            bank.save();
        } catch (const orvan::OSError&) {
            raised = true;
        }
        setrlimit(RLIMIT_NOFILE, &old_limit);
        EXPECT_TRUE(raised);
    }
    EXPECT_EQ(read_bytes(f.file()), before);
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files), QStringList{"trace_bank.trch"});
}

// A window of 0 gives traces of 0 samples: such an entry is saved and read back.
TEST(TraceBank, ZeroSampleTracesRoundTrip) {
    Folder f;
    TraceBank bank(f.file());
    auto e = judged("/d/empty.h5", Number(8), {Number(70), Number(50)}, 0);
    bank.add_experiment(e);
    TraceBank reread(f.file());
    const TraceBankEntry& got = reread.at(e);
    EXPECT_EQ(got.waveforms.sizes().vec(), (std::vector<std::int64_t>{1, 1, 2, 0}));
    EXPECT_EQ(got.levels, (std::vector<Number>{Number(70), Number(50)}));
    EXPECT_EQ(got.threshold, ThresholdVerdict::at_level(Number(50)));
}

// ---- damaged files -----------------------------------------------------------------

c10::impl::GenericDict dict() {
    return c10::impl::GenericDict(c10::StringType::get(), c10::AnyType::get());
}

c10::impl::GenericDict good_entry() {
    auto e = dict();
    e.insert("waveforms", at::zeros({1, 1, 2, 3}));
    c10::impl::GenericList levels(c10::AnyType::get());
    levels.push_back(c10::IValue(std::int64_t{70}));
    levels.push_back(c10::IValue(50.0));
    e.insert("levels", levels);
    e.insert("threshold", std::string("ALL_BELOW"));
    e.insert("frequency", std::int64_t{8});
    e.insert("filter_params", dict());
    return e;
}

std::string pickled(const c10::IValue& v) {
    const std::vector<char> b = torch::jit::pickle_save(v);
    return std::string(b.begin(), b.end());
}

std::string store_with(const std::string& field, const c10::IValue& value) {
    auto e = good_entry();
    if (value.isNone())
        (void)e.erase(field);
    else
        e.insert_or_assign(field, value);
    auto root = dict();
    root.insert("k.h58", good_entry());
    root.insert("bad.h58", e);
    return pickled(root);
}

TEST(TraceBank, DamagedFilesAreRefusedAndLeftUntouched) {
    auto list_of = [](std::vector<c10::IValue> items) {
        c10::impl::GenericList l(c10::AnyType::get());
        for (auto& i : items) l.push_back(i);
        return c10::IValue(l);
    };
    auto filter_of = [](std::vector<std::pair<std::string, c10::IValue>> items) {
        auto d = dict();
        for (auto& [k, v] : items) d.insert(k, v);
        return c10::IValue(d);
    };
    const std::string good = store_with("frequency", c10::IValue(std::int64_t{8}));
    struct Case {
        const char* name;
        std::string bytes;
        const char* field;  // the field the message names, or nullptr
    };
    const std::vector<Case> cases = {
        {"empty file", "", nullptr},
        {"garbage", "not a store at all", nullptr},
        {"truncated", good.substr(0, good.size() / 2), nullptr},
        {"a list", pickled(list_of({c10::IValue(std::int64_t{1})})), nullptr},
        {"missing field", store_with("levels", c10::IValue()), "levels"},
        {"extra field", store_with("extra", c10::IValue(std::int64_t{1})), "extra"},
        {"float64 traces", store_with("waveforms", at::zeros({1, 1, 2, 3}, at::kDouble)), "waveforms"},
        {"three axes", store_with("waveforms", at::zeros({1, 2, 3})), "waveforms"},
        {"300 samples", store_with("waveforms", at::zeros({1, 1, 2, 300})), "waveforms"},
        {"level count", store_with("levels", list_of({c10::IValue(std::int64_t{70})})), "levels"},
        {"text level", store_with("levels", list_of({c10::IValue(std::string("a")), c10::IValue(1.0)})), "levels"},
        {"bool level", store_with("levels", list_of({c10::IValue(true), c10::IValue(1.0)})), "levels"},
        {"other verdict", store_with("threshold", c10::IValue(std::string("MAYBE"))), "threshold"},
        {"no verdict", store_with("threshold", c10::IValue(c10::impl::GenericList(c10::AnyType::get()))), "threshold"},
        {"text frequency", store_with("frequency", c10::IValue(std::string("8"))), "frequency"},
        {"two filter params", store_with("filter_params", filter_of({{"f0", 1.0}, {"f1", 2.0}})), "filter_params"},
        {"text filter param",
         store_with("filter_params", filter_of({{"f0", 1.0}, {"f1", 2.0}, {"order", std::string("4")}})),
         "filter_params"},
        {"wrong filter key",
         store_with("filter_params", filter_of({{"f0", 1.0}, {"f2", 2.0}, {"order", std::int64_t{4}}})),
         "filter_params"},
    };
    // The well-formed store of the same shape loads.
    {
        Folder f;
        write_bytes(f.file(), good);
        EXPECT_EQ(TraceBank(f.file()).keys(), (std::vector<std::string>{"k.h58", "bad.h58"}));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        write_bytes(f.file(), c.bytes);
        try {
            TraceBank bank(f.file());
            ADD_FAILURE() << "loaded";
        } catch (const orvan::ValueError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(f.file()), std::string::npos) << what;
            if (c.field) {
                EXPECT_NE(what.find("'bad.h58'"), std::string::npos) << what;
                EXPECT_NE(what.find(std::string("'") + c.field + "'"), std::string::npos) << what;
            }
        }
        EXPECT_EQ(read_bytes(f.file()), c.bytes);
    }
    // A folder where the file should be cannot be read.
    Folder f;
    ASSERT_TRUE(QDir(f.dir.path()).mkdir("trace_bank.trch"));
    EXPECT_THROW(TraceBank bank(f.file()), orvan::OSError);
}

// ---- the file as Python's torch sees it ------------------------------------------------

orvan::Value tensor_values(const at::Tensor& t) {
    orvan::Value out = orvan::Value::array();
    const at::Tensor flat = t.flatten().to(at::kDouble).contiguous();
    for (std::int64_t i = 0; i < flat.numel(); ++i) out.push_back(flat.data_ptr<double>()[i]);
    return out;
}

orvan::Value number_description(const Number& n) {
    return n.is_int() ? orvan::Value{{"int", n.as_int()}} : orvan::Value{{"float", n.to_double()}};
}

TEST(TraceBank, PythonTorchReadsTheFile) {
    if (!QFile::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    Folder f;
    TraceBank bank(f.file());
    auto a = judged("/d/a.h5", Number(8), {Number(70), Number(50.5)}, 300);
    a->set_filter(300.0, 3000.0, 4);
    auto b = experiment("/d/b.h5", Number(16.0), {Number(90)}, 3);
    b->set_all_below_threshold(true);
    bank.add_experiment(std::vector<ABRExperimentPtr>{a, b});

    QProcess python;
    python.start("/usr/bin/python3", {QString(ORVAN_TEST_DATA_DIR) + "/../read_store.py",
                                      QString::fromStdString(f.file())});
    ASSERT_TRUE(python.waitForFinished(120000));
    const QByteArray err = python.readAllStandardError();
    if (python.exitCode() != 0 && err.contains("No module named 'torch'")) GTEST_SKIP() << "no python3-torch";
    ASSERT_EQ(python.exitCode(), 0) << err.toStdString();
    const orvan::Value got = orvan::Value::parse(python.readAllStandardOutput().toStdString());

    // What the file must say, in the same description.
    orvan::Value want = {{"dict", orvan::Value::array()}};
    for (const auto& [key, e] : bank.store()) {
        orvan::Value levels = orvan::Value::array();
        for (const Number& l : e.levels) levels.push_back(number_description(l));
        orvan::Value filter = orvan::Value::array();
        if (e.filter_params) {
            filter.push_back({"f0", number_description(e.filter_params->f0)});
            filter.push_back({"f1", number_description(e.filter_params->f1)});
            filter.push_back({"order", number_description(e.filter_params->order)});
        }
        const orvan::Value threshold = e.threshold.kind() == ThresholdVerdict::Kind::Level
                                           ? number_description(e.threshold.level())
                                           : orvan::Value{{"str", e.threshold.text()}};
        orvan::Value entry = orvan::Value::array({
            {"waveforms",
             {{"tensor",
               {{"dtype", "float32"},
                {"shape", e.waveforms.sizes().vec()},
                {"contiguous", true},
                {"values", tensor_values(e.waveforms)}}}}},
            {"levels", {{"list", levels}}},
            {"threshold", threshold},
            {"frequency", number_description(e.frequency)},
            {"filter_params", {{"dict", filter}}},
        });
        want["dict"].push_back({key, {{"dict", entry}}});
    }
    EXPECT_EQ(got, want) << got.dump(1).substr(0, 3000);
}

TEST(TraceBank, LoadsAStoreWrittenByPython) {
    TraceBank bank(std::string(ORVAN_TEST_DATA_DIR) + "/python_store.trch");
    ASSERT_EQ(bank.keys(), (std::vector<std::string>{"/data/a.h58", "/data/a.h516.0", "/data/b.h511.3"}));
    const TraceBankEntry& a = bank.at("/data/a.h58");
    EXPECT_EQ(a.waveforms.sizes().vec(), (std::vector<std::int64_t>{1, 1, 3, 4}));
    EXPECT_EQ(a.waveforms[0][0][2][3].item<float>(), 1.75f);
    EXPECT_EQ(a.levels, (std::vector<Number>{Number(70), Number(50), Number(30)}));
    EXPECT_TRUE(a.levels[0].is_int());
    EXPECT_EQ(a.threshold.text(), "50");
    EXPECT_EQ(a.frequency.repr(), "8");
    EXPECT_FALSE(a.filter_params);
    const TraceBankEntry& b = bank.at("/data/a.h516.0");
    EXPECT_EQ(b.levels[1].repr(), "60.5");
    EXPECT_EQ(b.threshold, ThresholdVerdict::all_below());
    EXPECT_EQ(b.frequency.repr(), "16.0");
    ASSERT_TRUE(b.filter_params);
    EXPECT_EQ(b.filter_params->f1.repr(), "3000.0");
    EXPECT_EQ(b.filter_params->order.repr(), "4");
    EXPECT_EQ(bank.at("/data/b.h511.3").threshold, ThresholdVerdict::all_above());
    EXPECT_EQ(bank.at("/data/b.h511.3").frequency.repr(), "11.3");
}

std::string data_file(const char* name) {
    return std::string(ORVAN_TEST_DATA_DIR) + "/" + name;
}

std::vector<float> values_of(const at::Tensor& t) {
    const at::Tensor flat = t.flatten().contiguous();
    return std::vector<float>(flat.data_ptr<float>(), flat.data_ptr<float>() + flat.numel());
}

// Tensors as torch.save writes them besides plain ones: no samples, a row broadcast with
// stride 0, and views of one storage. They read as torch.load gives them, and save again.
TEST(TraceBank, LoadsEmptyBroadcastAndSharedTensorsWrittenByPython) {
    struct Case {
        const char* file;
        const char* key;
        std::vector<std::int64_t> shape;
        std::vector<float> values;
    };
    const std::vector<Case> cases = {
        {"python_empty_traces.trch", "/data/e.h58", {1, 1, 2, 0}, {}},
        {"python_broadcast.trch", "/data/w.h58", {1, 1, 2, 3}, {1, 2, 3, 1, 2, 3}},
        {"python_shared_storage.trch", "/data/s.h58", {1, 1, 2, 3}, {0, 1, 2, 3, 4, 5}},
        {"python_shared_storage.trch", "/data/t.h58", {1, 1, 2, 3}, {6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TraceBank bank(data_file(c.file));
        Folder f;
        bank.save_as(f.file());
        for (const TraceBank& b : {bank, TraceBank(f.file())}) {
            const TraceBankEntry& e = b.at(c.key);
            EXPECT_EQ(e.waveforms.sizes().vec(), c.shape);
            EXPECT_EQ(values_of(e.waveforms), c.values);
            EXPECT_EQ(e.levels.size(), 2u);
        }
    }
    EXPECT_EQ(TraceBank(data_file("python_broadcast.trch")).at("/data/w.h58").waveforms.stride(2), 0);
    const TraceBank shared(data_file("python_shared_storage.trch"));
    const at::Tensor& s = shared.at("/data/s.h58").waveforms;
    const at::Tensor& t = shared.at("/data/t.h58").waveforms;
    EXPECT_TRUE(s.storage().is_alias_of(t.storage()));
    EXPECT_EQ(t.storage_offset(), 6);
}

// LibTorch's zip reader keeps miniz's state when its constructor throws on a zip that
// opened (a version record it cannot read, say): the destructor that would free it never
// runs. LeakSanitizer leaves alone what is allocated while one of these lives.
struct ZipReaderLeaks {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler off;
#endif
};

// Hostile archives: deflated records that hold far more than the file (a 1 MiB storage
// rebuilt 2,000 times from the memo, 8 million None opcodes, and 60,000 None opcodes in a
// few hundred bytes), which the reader's budgets refuse before they cost memory, and a
// version record beyond 64 bits, on which LibTorch's zip reader fails with
// std::out_of_range.
TEST(TraceBank, HostileArchivesAreRefused) {
    struct Case {
        const char* file;
        const char* why;
        bool zip_reader_leaks = false;
    };
    for (const Case& c : {Case{"rebuild_flood.trch", "records of 1066895 bytes in a file of "},
                          Case{"none_flood.trch", "records of 8000006 bytes in a file of "},
                          Case{"object_flood.trch", "more objects than a file of "},
                          Case{"version_overflow.trch", "an unreadable archive: ", true}}) {
        SCOPED_TRACE(c.file);
        const std::string path = data_file(c.file);
        try {
            std::optional<ZipReaderLeaks> leaks;
            if (c.zip_reader_leaks) leaks.emplace();
            TraceBank bank(path);
            ADD_FAILURE() << "loaded";
        } catch (const orvan::ValueError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(path + ": not a store file: " + c.why, 0), 0u) << what;
        }
    }
}

// Pickles of 256 KiB whose opcodes each make an object out of a few bytes, left on the
// stack below an empty store: the memory they would hold, some 30 to 70 bytes per byte of
// the file, is counted and refused, however few objects they make. (A global wrapped in a
// one-tuple: the tuple alone would read.)
TEST(TraceBank, PicklesThatMultiplyTheirBytesAreRefused) {
    constexpr std::size_t kBytes = 256 * 1024;
    auto flood = [](std::string_view start, auto&& unit) {
        std::string p = "\x80\x02";
        p += start;
        for (std::size_t n = 0; p.size() < kBytes; ++n) p += unit(n);
        return p + "}.";
    };
    auto repeat = [](std::string u) { return [u](std::size_t) { return u; }; };
    struct Case {
        const char* name;
        std::string pickle;
    };
    const std::vector<Case> cases = {
        {"empty lists", flood("", repeat("]"))},
        {"empty dicts", flood("", repeat("}"))},
        {"nested one-tuples", flood("N", repeat("\x85"))},
        {"globals in one-tuples", flood("", repeat("c\n\n\x85"))},
        {"distinct texts", flood("", [](std::size_t n) {
             return std::string{'\x8c', '\x02', static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        write_bytes(f.file(), store_archive::around(c.pickle));
        try {
            TraceBank bank(f.file());
            ADD_FAILURE() << "loaded";
        } catch (const orvan::ValueError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(f.file() + ": not a store file: more objects than a file of ", 0), 0u) << what;
        }
    }
}

// Memo entries under indices a pickle picks: far apart, each a multiple of 42,043 (where a
// hash of the index by itself puts all of them in one bucket of a map their number), put
// above the numbering from 0, put again, and reached by that numbering later, read back as
// last put; an index never put is refused. The memo's entries are counted in the reading's
// budget, each at least what a node holds (three links and the entry). The store of such a
// memo alone opens as an empty store.
TEST(TraceBank, MemoEntriesUnderChosenIndicesReadBack) {
    constexpr std::uint32_t kStep = 42043;
    constexpr std::uint32_t kEntries = 42043;
    const auto u32 = store_archive::with_u32;
    auto int_put = [&](std::uint32_t value, std::uint32_t index) { return u32('J', value) + u32('r', index) + "0"; };
    auto ints = [](const orvan::cabr::PickleObject& list) {
        std::vector<std::int64_t> out;
        for (const orvan::cabr::PickleObject* o : list.items()) out.push_back(o->i());
        return out;
    };

    // Entry k under k * 42,043, got back from the highest down.
    std::string p = "\x80\x02";
    for (std::uint32_t k = 1; k <= kEntries; ++k) p += int_put(k, k * kStep);
    p += "](";
    for (std::uint32_t k = kEntries; k >= 1; --k) p += u32('j', k * kStep);
    p += "e.";
    {
        const orvan::cabr::PickleTree tree = orvan::cabr::read_pickle(store_archive::around(p));
        ASSERT_EQ(tree.root().kind(), orvan::cabr::PickleObject::Kind::List);
        const std::vector<std::int64_t> got = ints(tree.root());
        ASSERT_EQ(got.size(), kEntries);
        for (std::uint32_t n = 0; n < kEntries; ++n)
            if (got[n] != static_cast<std::int64_t>(kEntries - n)) FAIL() << "entry " << n << ": " << got[n];
    }

    // 2 and 1 above the numbering, 2 put again; 0 and 1 then numbered: 1 takes its newer object,
    // 2 keeps the one put last.
    const std::string renumbered = "\x80\x02" + int_put(7, 2) + int_put(8, 1) + int_put(9, 2) + int_put(300, 0) +
                                   int_put(310, 1) + "](" + u32('j', 0) + u32('j', 1) + u32('j', 2) + "e.";
    EXPECT_EQ(ints(orvan::cabr::read_pickle(store_archive::around(renumbered)).root()),
              (std::vector<std::int64_t>{300, 310, 9}));

    const std::string puts = store_archive::sparse_memo(kStep, kEntries);
    const std::string unpicked = puts.substr(0, puts.size() - 1);  // without its STOP
    for (std::uint32_t index : {0u, 1u, kStep - 1, kStep + 1, 2 * kStep + 1, (kEntries + 1) * kStep, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        try {
            (void)orvan::cabr::read_pickle(store_archive::around(unpicked + u32('j', index) + "."));
            ADD_FAILURE() << "read";
        } catch (const orvan::ValueError& e) {
            EXPECT_STREQ(e.what(), "malformed pickle: unknown memo entry");
        }
    }

    // The same number of puts, all under 0: the vector's one entry.
    std::string one_entry = "\x80\x02}";
    for (std::uint32_t k = 0; k < kEntries; ++k) one_entry += u32('r', 0);
    one_entry += ".";
    ASSERT_EQ(one_entry.size(), puts.size());
    const std::uint64_t sparse_peak = orvan::cabr::read_pickle(store_archive::around(puts)).budget().peak();
    const std::uint64_t dense_peak = orvan::cabr::read_pickle(store_archive::around(one_entry)).budget().peak();
    ASSERT_GT(sparse_peak, dense_peak);
    EXPECT_GE(sparse_peak - dense_peak,
              std::uint64_t{kEntries} * (3 * sizeof(void*) + sizeof(std::pair<std::uint32_t, const void*>)));

    Folder f;
    write_bytes(f.file(), store_archive::around(puts));
    EXPECT_EQ(TraceBank(f.file()).size(), 0u);
}

// The densest stores LibTorch's writer makes still read: entries whose traces hold no
// samples, and one entry of 100,000 levels that each take three bytes, the most memory per
// byte of the file that a store holds.
TEST(TraceBank, DenseStoresRead) {
    struct Case {
        const char* name;
        std::int64_t entries;
        std::int64_t levels;
        std::int64_t first_level;
    };
    for (const Case& c : {Case{"empty traces", 2000, 10, 90}, Case{"long level list", 1, 100000, 60000}}) {
        SCOPED_TRACE(c.name);
        auto root = dict();
        for (std::int64_t e = 0; e < c.entries; ++e) {
            auto entry = good_entry();
            entry.insert_or_assign("waveforms", at::zeros({1, 1, c.levels, 0}));
            c10::impl::GenericList levels(c10::AnyType::get());
            for (std::int64_t l = 0; l < c.levels; ++l) levels.push_back(c10::IValue(c.first_level - l % 10 * 10));
            entry.insert_or_assign("levels", levels);
            root.insert("/d/" + std::to_string(e) + ".h58", entry);
        }
        Folder f;
        write_bytes(f.file(), pickled(root));
        const TraceBank bank(f.file());
        ASSERT_EQ(bank.size(), static_cast<std::size_t>(c.entries));
        EXPECT_EQ(bank.values().back().levels.size(), static_cast<std::size_t>(c.levels));
        EXPECT_EQ(bank.values().back().levels.back().as_int(), c.first_level - 90);
    }
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keys that name one entry object, which the pickle holds once: the map holds a copy under
// each, counted with the tree, and copies are allowed only while the reading stays within
// what a store without shared objects holds. 400 copies of 1,000 levels, some 2,000 times
// the file, are refused though the tree alone reads; so are 20 copies of 10,000 levels
// beside an entry of real traces, which the budget of any store would allow; two keys of
// one small entry read, the entry under both.
TEST(TraceBank, SharedEntriesAreCountedPerKey) {
    for (const char* file : {"store_shared_entry.trch", "store_shared_padded.trch"}) {
        SCOPED_TRACE(file);
        const std::string path = data_file(file);
        const std::string bytes = file_bytes(path);
        const orvan::cabr::PickleTree tree = orvan::cabr::read_pickle(bytes);
        EXPECT_GE(tree.root().entries().size(), 20u);
        try {
            TraceBank bank(path);
            ADD_FAILURE() << "loaded";
        } catch (const orvan::ValueError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(path + ": not a store file: more objects than a file of ", 0), 0u) << what;
        }
    }

    const TraceBank pair(data_file("store_shared_pair.trch"));
    ASSERT_EQ(pair.size(), 2u);
    for (const char* key : {"/d/a.h58", "/d/b.h58"}) {
        SCOPED_TRACE(key);
        const TraceBankEntry& e = pair.at(key);
        ASSERT_EQ(e.levels.size(), 3u);
        EXPECT_EQ(e.levels[2].as_int(), 30);
        EXPECT_EQ(values_of(e.waveforms), (std::vector<float>{0, 1, 2, 3, 4, 5}));
    }
}

// What torch.save writes at protocols 4 and 5: a memo entry in one byte, and a storage
// named again for every view of it. Stores of 2,000 entries whose traces are views of one
// storage read, among them the densest a writer makes (short keys, empty views, no
// levels); traces that hold samples are views of the one storage.
TEST(TraceBank, ViewStoresOfLaterPickleProtocolsRead) {
    struct Case {
        const char* file;
        const char* key;
        std::vector<std::int64_t> shape;
        std::size_t levels;
    };
    for (const Case& c : {Case{"store_views_p4.trch", "/d/1.h58", {1, 1, 1, 1}, 1},
                          Case{"store_views_p5.trch", "/d/1.h58", {1, 1, 1, 1}, 1},
                          Case{"store_empty_views_p4.trch", "1", {1, 1, 0, 0}, 0}}) {
        SCOPED_TRACE(c.file);
        const TraceBank bank(data_file(c.file));
        ASSERT_EQ(bank.size(), 2000u);
        const TraceBankEntry& e = bank.at(c.key);
        EXPECT_EQ(e.waveforms.sizes().vec(), c.shape);
        EXPECT_EQ(e.levels.size(), c.levels);
        if (e.waveforms.numel()) {
            EXPECT_TRUE(e.waveforms.storage().is_alias_of(bank.at("/d/1999.h58").waveforms.storage()));
        }
    }
}

}  // namespace
