#include "orvan/cabr/trace_bank.h"

#include <ATen/core/Dict.h>
#include <ATen/core/List.h>
#include <ATen/core/ivalue.h>
#include <ATen/ops/empty.h>
#include <c10/util/Exception.h>
#include <torch/csrc/jit/serialization/pickle.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string_view>

#include "orvan/cabr/pickle_reader.h"
#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/core/safe_save.h"
#include "orvan/core/warn.h"
#include "orvan/core/whole_file.h"

namespace orvan::cabr {

namespace {

constexpr const char* kFileName = "trace_bank.trch";
constexpr std::int64_t kMaxSamples = 256;

const char* const kEntryKeys[] = {"waveforms", "levels", "threshold", "frequency", "filter_params"};

// ---- writing ---------------------------------------------------------------------

c10::IValue number_value(const Number& n) {
    return n.is_int() ? c10::IValue(n.as_int()) : c10::IValue(n.to_double());
}

c10::IValue entry_value(const TraceBankEntry& e) {
    c10::impl::GenericDict d(c10::StringType::get(), c10::AnyType::get());
    d.insert("waveforms", e.waveforms);
    c10::impl::GenericList levels(c10::AnyType::get());
    levels.reserve(e.levels.size());
    for (const Number& l : e.levels) levels.push_back(number_value(l));
    d.insert("levels", levels);
    switch (e.threshold.kind()) {
        case state::ThresholdVerdict::Kind::AllAbove: d.insert("threshold", std::string("ALL_ABOVE")); break;
        case state::ThresholdVerdict::Kind::AllBelow: d.insert("threshold", std::string("ALL_BELOW")); break;
        default: d.insert("threshold", number_value(e.threshold.level())); break;
    }
    d.insert("frequency", number_value(e.frequency));
    c10::impl::GenericDict filter(c10::StringType::get(), c10::AnyType::get());
    if (e.filter_params) {
        filter.insert("f0", number_value(e.filter_params->f0));
        filter.insert("f1", number_value(e.filter_params->f1));
        filter.insert("order", number_value(e.filter_params->order));
    }
    d.insert("filter_params", filter);
    return d;
}

// ---- reading ---------------------------------------------------------------------

// Names the file, entry and field of whatever is wrong with a loaded entry.
struct EntryCheck {
    const std::string& path;
    const std::string& key;

    [[noreturn]] void fail(const std::string& field, const std::string& why) const {
        throw ValueError(path + ": entry " + py::repr(key) + ", field " + py::repr(field) + ": " + why);
    }

    Number number(const std::string& field, const PickleObject* v) const {
        if (v->kind() == PickleObject::Kind::Int) return Number(v->i());
        if (v->kind() == PickleObject::Kind::Float) return Number(v->f());
        fail(field, std::string("expected a number, got ") + v->kind_name());
    }
};

// The memory the store map takes for an entry of so many levels under a key, at an upper
// bound: its slot in the map's vector (which doubles, the old buffer held while the slots
// move) and its node in the map's index, the key's text in both, and the levels.
std::uint64_t entry_held(const std::string& key, std::size_t levels) {
    using B = PickleBudget;
    const std::uint64_t text = key.size() > 15 ? B::chunk(key.size() + 1) : 0;  // beyond the string's own room
    const std::uint64_t slot = sizeof(std::string) + sizeof(TraceBankEntry) + sizeof(void*);
    const std::uint64_t node =
        B::chunk(sizeof(void*) + sizeof(std::pair<const std::string, std::size_t>) + sizeof(std::size_t));
    return 3 * slot + node + 2 * sizeof(void*) + 2 * text + (levels ? B::chunk(levels * sizeof(Number)) : 0);
}

// The tree holds an entry, or a list of levels, once however many keys name it; the map
// holds a copy under each. What an entry takes is counted in the reading's budget before it
// is made, as a copy when the tree's entry or levels were made into an entry before (the
// tree's objects are marked as they are made into entries).
TraceBankEntry entry_from(const PickleObject* v, const std::string& path, const std::string& key,
                          PickleBudget& budget) {
    const EntryCheck check{path, key};
    if (v->kind() != PickleObject::Kind::Dict)
        throw ValueError(path + ": entry " + py::repr(key) + ": expected a dictionary, got " + v->kind_name());
    for (const auto& item : v->entries())
        if (std::find(std::begin(kEntryKeys), std::end(kEntryKeys), item.first->s()) == std::end(kEntryKeys))
            check.fail(std::string(item.first->s()), "not a field of a store entry");
    auto field = [&](const char* name) {
        const PickleObject* f = v->find(name);
        if (!f) check.fail(name, "missing");
        return f;
    };

    TraceBankEntry e;

    const PickleObject* w = field("waveforms");
    if (w->kind() != PickleObject::Kind::Tensor)
        check.fail("waveforms", std::string("expected a tensor, got ") + w->kind_name());
    const at::Tensor& t = w->tensor();
    if (t.scalar_type() != at::kFloat || t.dim() != 4 || t.size(0) != 1 || t.size(1) != 1 || t.size(3) > kMaxSamples)
        check.fail("waveforms", "expected a float32 tensor of 1 x 1 x L x N with N at most 256");
    e.waveforms = t;

    const PickleObject* levels = field("levels");
    if (levels->kind() != PickleObject::Kind::List)
        check.fail("levels", std::string("expected a list, got ") + levels->kind_name());
    const std::uint64_t held = entry_held(key, levels->items().size());
    const bool entry_seen = v->mark();
    if (levels->mark() || entry_seen)
        budget.spend_copy(held);
    else
        budget.spend(held);
    e.levels.reserve(levels->items().size());
    for (const PickleObject* l : levels->items()) e.levels.push_back(check.number("levels", l));
    if (static_cast<std::int64_t>(e.levels.size()) != t.size(2))
        check.fail("levels", "holds " + py::repr(static_cast<std::int64_t>(e.levels.size())) + " levels for " +
                                 py::repr(t.size(2)) + " traces");

    const PickleObject* thr = field("threshold");
    if (thr->kind() == PickleObject::Kind::Str) {
        if (thr->s() == "ALL_ABOVE")
            e.threshold = state::ThresholdVerdict::all_above();
        else if (thr->s() == "ALL_BELOW")
            e.threshold = state::ThresholdVerdict::all_below();
        else
            check.fail("threshold", "expected \"ALL_ABOVE\", \"ALL_BELOW\" or a level, got " + py::repr(thr->s()));
    } else {
        e.threshold = state::ThresholdVerdict::at_level(check.number("threshold", thr));
    }

    e.frequency = check.number("frequency", field("frequency"));

    const PickleObject* fp = field("filter_params");
    if (fp->kind() != PickleObject::Kind::Dict)
        check.fail("filter_params", std::string("expected a dictionary, got ") + fp->kind_name());
    if (!fp->entries().empty()) {
        if (fp->entries().size() != 3) check.fail("filter_params", "expected {} or \"f0\", \"f1\" and \"order\"");
        auto param = [&](const char* name) {
            const PickleObject* p = fp->find(name);
            if (!p) check.fail("filter_params", std::string("missing \"") + name + "\"");
            return check.number("filter_params", p);
        };
        e.filter_params = StoredFilter{param("f0"), param("f1"), param("order")};
    }
    return e;
}

// The store map of a file's bytes; ValueError naming the path for anything malformed.
OrderedDict<std::string, TraceBankEntry> parse_store(std::string_view bytes, const std::string& path) {
    try {
        PickleTree tree = read_pickle(bytes);
        const PickleObject& root = tree.root();
        if (root.kind() != PickleObject::Kind::Dict)
            throw ValueError(std::string("expected a dictionary, got ") + root.kind_name());
        OrderedDict<std::string, TraceBankEntry> out;
        for (const auto& [k, v] : root.entries()) {
            const std::string key(k->s());
            out.set(key, entry_from(v, path, key, tree.budget()));
        }
        return out;
    } catch (const ValueError& e) {
        const std::string what = e.what();
        if (what.rfind(path + ":", 0) == 0) throw;
        throw ValueError(path + ": not a store file: " + what);
    } catch (const std::bad_alloc&) {
        throw ValueError(path + ": not a store file: sizes beyond memory");
    }
}

}  // namespace

// ---- TraceBank -------------------------------------------------------------------

TraceBank::TraceBank() : TraceBank(default_location()) {}

TraceBank::TraceBank(std::string store_file) {
    store_file_location_ = std::move(store_file);
    load();
}

std::string TraceBank::default_location() {
    QString dir;
    if (const char* env = std::getenv("ORVAN_CABR_DIR"); env && *env) {
        dir = QString::fromLocal8Bit(env);
    } else {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (data.isEmpty()) throw OSError("no data folder for the ABR store; set ORVAN_CABR_DIR");
        dir = data + QStringLiteral("/orvan/cabr");
    }
    return QDir(dir).filePath(QString::fromLatin1(kFileName)).toStdString();
}

std::string TraceBank::key_of(const state::ABRExperiment& experiment) {
    return experiment.get_filepath() + experiment.get_frequency().repr();
}

void TraceBank::load() {
    const QFileInfo info(QString::fromStdString(store_file_location_));
    if (!info.exists()) return;
    const std::string& path = store_file_location_;

    const QByteArray bytes = read_whole_file(path);
    store_ = parse_store(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), path);
}

at::Tensor TraceBank::_waveform_mat_from_experiment(const state::ABRExperiment& experiment) {
    const auto& waveforms = experiment.get_waveforms();
    if (waveforms.empty()) throw ValueError(experiment.get_filepath() + ": the experiment holds no traces");
    const std::size_t n = waveforms.front()->size();
    for (const auto& w : waveforms)
        if (w->size() != n)
            throw ValueError(experiment.get_filepath() + ": traces of unequal length (" +
                             py::repr(static_cast<std::int64_t>(n)) + " and " +
                             py::repr(static_cast<std::int64_t>(w->size())) + " samples)");
    const auto rows = static_cast<std::int64_t>(waveforms.size());
    const std::int64_t cols = std::min<std::int64_t>(static_cast<std::int64_t>(n), kMaxSamples);
    at::Tensor out = at::empty({1, 1, rows, cols}, at::kFloat);
    float* p = out.data_ptr<float>();
    for (const auto& w : waveforms) {
        const double* d = w->data().data();
        for (std::int64_t c = 0; c < cols; ++c) *p++ = static_cast<float>(d[c]);
    }
    return out;
}

TraceBank& TraceBank::add_experiment(const state::ABRExperimentPtr& experiment, bool autosave, bool overwrite) {
    return add_experiment(std::vector<state::ABRExperimentPtr>{experiment}, autosave, overwrite);
}

TraceBank& TraceBank::add_experiment(const std::vector<state::ABRExperimentPtr>& experiments, bool autosave,
                                     bool overwrite) {
    for (const auto& e : experiments)
        if (!e) throw RuntimeError("Only a single, or list of multiple, ABRExperiments may be added to the store.");

    for (const auto& experiment : experiments) {
        std::vector<Number> levels = experiment->get_levels();
        const state::ThresholdVerdict read = experiment->get_threshold();
        const Number frequency = experiment->get_frequency();
        at::Tensor waveforms = _waveform_mat_from_experiment(*experiment);

        state::ThresholdVerdict threshold = read;
        if (experiment->all_above_threshold())
            threshold = state::ThresholdVerdict::all_above();
        else if (experiment->all_below_threshold())
            threshold = state::ThresholdVerdict::all_below();
        if (threshold.is_none()) throw RuntimeError("Threshold must be set before adding to Trace Bank...");

        const std::string key = key_of(*experiment);
        if (const TraceBankEntry* held = store_.find(key)) {
            // No separator in the key: "exp1" at 6 and "exp" at 16 meet under one key.
            if (held->frequency.repr() != frequency.repr())
                throw ValueError("the store key " + py::repr(key) + " is held by an experiment at frequency " +
                                 held->frequency.repr() + ", not " + frequency.repr());
            if (!overwrite) {
                warn("The ABR file has been previously written to the store and has been skipped. To disable "
                     "this behavior, pass the keyword argument overwrite=True to this function.");
                continue;
            }
        }

        TraceBankEntry entry;
        entry.waveforms = std::move(waveforms);
        entry.levels = std::move(levels);
        entry.threshold = threshold;
        entry.frequency = frequency;
        if (const auto fp = experiment->get_filter_params())
            entry.filter_params = StoredFilter{Number(fp->f0), Number(fp->f1), Number(fp->order)};
        store_.set(key, std::move(entry));
    }
    if (autosave) save();
    return *this;
}

bool TraceBank::contains(const state::ABRExperimentPtr& experiment) const {
    if (!experiment) return false;
    const TraceBankEntry* held = store_.find(key_of(*experiment));
    return held && held->frequency.repr() == experiment->get_frequency().repr();
}

const TraceBankEntry& TraceBank::at(const std::string& key) const {
    const TraceBankEntry* held = store_.find(key);
    if (!held) throw KeyError(key);
    return *held;
}

const TraceBankEntry& TraceBank::at(const state::ABRExperimentPtr& experiment) const {
    if (!experiment) throw KeyError("item is not in store.");
    const std::string key = key_of(*experiment);
    const TraceBankEntry* held = store_.find(key);
    if (!held || held->frequency.repr() != experiment->get_frequency().repr()) throw KeyError(key);
    return *held;
}

std::vector<std::pair<std::string, TraceBankEntry>> TraceBank::items() const {
    std::vector<std::pair<std::string, TraceBankEntry>> out;
    out.reserve(store_.size());
    for (const auto& [k, v] : store_) out.emplace_back(k, v);
    return out;
}

TraceBank& TraceBank::save() {
    const QFileInfo info(QString::fromStdString(store_file_location_));
    if (!QDir().mkpath(info.absolutePath()))
        throw OSError("cannot make the folder " + info.absolutePath().toStdString() + " for " +
                      store_file_location_);
    write(store_file_location_);
    return *this;
}

TraceBank& TraceBank::save_as(const std::string& filepath) {
    write(filepath);
    return *this;
}

void TraceBank::write(const std::string& path) const {
    c10::impl::GenericDict root(c10::StringType::get(), c10::AnyType::get());
    for (const auto& [key, entry] : store_) root.insert(key, entry_value(entry));
    std::vector<char> bytes;
    try {
        bytes = torch::jit::pickle_save(root);
    } catch (const c10::Error& e) {
        throw OSError("cannot save " + path + ": " + e.what_without_backtrace());
    }
    SafeSave out(path);
    out.write(std::string_view(bytes.data(), bytes.size()));
    out.commit();
}

}  // namespace orvan::cabr
