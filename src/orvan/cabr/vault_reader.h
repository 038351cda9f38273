#pragma once
// Reader of ABR recordings stored as HDF5 files: one experiment per stimulus frequency,
// one trace per trial, cut to the first abr_window seconds and scaled to microvolts.

#include <string>
#include <vector>

#include "orvan/state/trace_record.h"

namespace orvan::cabr {

// The experiments of the recording at filepath in ascending order of frequency, each
// holding its trials' traces highest level first (equal levels in record order).
//
// The file needs "waveforms" (trials x 1 x samples, attribute "fs" in samples per second)
// and "trial_log" (one record per trial with numeric fields "level" and "frequency").
// OSError for a file that is not HDF5 or cannot be read; KeyError naming a missing node,
// attribute or field; TypeError for non-numeric values; IndexError for a "waveforms" that
// is not three-axis or whose trials do not match the records; ValueError for the rest,
// among it a dataset that is not stored whole in this file (reached through a soft or
// external link, raw data in an external file or mapped from others, raw data shorter
// than its dataspace), refused before any of its data is read; anything that would take
// more memory than the file's bound, its size times 1032 (deflate's largest ratio) plus
// 1 MiB: a dataset declaring more bytes, stored chunks unpacking to more, or traces taking
// more, each refused before anything of that size is allocated; a chunk larger than both
// its dataset and 64 MiB; and a value of an integer field beyond int64 (never clamped).
// The file is closed on every path.
std::vector<state::ABRExperimentPtr> load(const std::string& filepath, double abr_window = 0.0085);

}  // namespace orvan::cabr
