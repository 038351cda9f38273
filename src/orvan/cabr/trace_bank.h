#pragma once
// The persistent store of analysed ABR experiments: one small record per experiment
// (raw traces, levels, threshold, frequency, band-pass) kept in one file, so analysed
// recordings accumulate as training data without the user collecting files.

#include <ATen/core/Tensor.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/number.h"
#include "orvan/core/ordered_dict.h"
#include "orvan/state/trace_record.h"

namespace orvan::cabr {

// The band-pass of a stored experiment, numbers as held ("order" an integer when the
// store wrote it).
struct StoredFilter {
    Number f0;
    Number f1;
    Number order;
    friend bool operator==(const StoredFilter&, const StoredFilter&) = default;
};

// The record of one experiment, a snapshot taken when it was added.
struct TraceBankEntry {
    // float32, 1 x 1 x L x N: the raw traces in the experiment's order (highest level
    // first), cut to 256 samples. Contiguous when the store made it; read from a file, a
    // view of the file's storage as torch.load gives it (strides kept, storage shared).
    at::Tensor waveforms;
    std::vector<Number> levels;
    // "ALL_ABOVE", "ALL_BELOW" or a level; never none.
    state::ThresholdVerdict threshold;
    Number frequency;
    // Empty when the experiment had no band-pass.
    std::optional<StoredFilter> filter_params;
};

// The two fields every persistent store has.
class Store {
public:
    const std::string& store_file_location() const { return store_file_location_; }
    const OrderedDict<std::string, TraceBankEntry>& store() const { return store_; }

protected:
    std::string store_file_location_;
    OrderedDict<std::string, TraceBankEntry> store_;
};

class TraceBank : public Store {
public:
    // The store at default_location(), read from its file when one exists.
    TraceBank();
    // The store at the given file, read from it when it exists. Nothing is written.
    // OSError or ValueError naming the path for a file that cannot be read or holds
    // anything but well-formed entries.
    explicit TraceBank(std::string store_file);

    // "trace_bank.trch" in $ORVAN_CABR_DIR when set and non-empty, else in the user's
    // data folder under "orvan/cabr" (made on the first save).
    static std::string default_location();

    // Key of an experiment: its file path immediately followed by its frequency's text.
    static std::string key_of(const state::ABRExperiment& experiment);

    // Stores a snapshot of each experiment under its key (a held key keeps its place),
    // then writes the file once when autosave is set, even for an empty list. With
    // overwrite false a held experiment is skipped with a warning and the rest are added.
    // An experiment without a verdict, without traces or with traces of unequal length
    // ends the call: those before it stay in the map and nothing is written.
    TraceBank& add_experiment(const state::ABRExperimentPtr& experiment, bool autosave = true,
                              bool overwrite = true);
    TraceBank& add_experiment(const std::vector<state::ABRExperimentPtr>& experiments, bool autosave = true,
                              bool overwrite = true);

    // Whether the experiment's entry is held (not another experiment's whose key text
    // happens to be the same). Only experiments are looked up this way.
    bool contains(const state::ABRExperimentPtr& experiment) const;
    // The entry under a key; KeyError carrying the key.
    const TraceBankEntry& at(const std::string& key) const;
    // The experiment's entry; KeyError carrying its key, "item is not in store." for null.
    const TraceBankEntry& at(const state::ABRExperimentPtr& experiment) const;

    std::size_t size() const { return store_.size(); }
    std::vector<std::string> keys() const { return store_.keys(); }
    std::vector<TraceBankEntry> values() const { return store_.values(); }
    std::vector<std::pair<std::string, TraceBankEntry>> items() const;

    // Replaces the store file with the whole map, making its folder when missing.
    // OSError on failure: the earlier file stays as it was.
    TraceBank& save();
    // Replaces the file at filepath (its folder must exist); the store's own location
    // stays. OSError on failure.
    TraceBank& save_as(const std::string& filepath);

    // float32 1 x 1 x L x min(N, 256) of the raw traces in the experiment's order.
    // ValueError naming the path for no traces or traces of unequal length.
    static at::Tensor _waveform_mat_from_experiment(const state::ABRExperiment& experiment);

private:
    void load();
    void write(const std::string& path) const;
};

}  // namespace orvan::cabr
