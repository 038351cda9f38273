#pragma once
// Reader of ABR recordings stored as HDF5 files: one experiment per stimulus frequency,
// one trace per trial, cut to the first abr_window seconds and scaled to microvolts.

#include <cstdint>
#include <string>
#include <vector>

#include "orvan/state/trace_record.h"

namespace orvan::cabr {

// The bytes reading a recording of `file_bytes` may take: 1032 times the file (deflate's
// largest ratio) plus a fixed 256 MiB, so that a small file pre-allocated for many trials
// still reads. What the reading builds (the result, with each experiment and its copy of
// the path, and everything made on the way to it) and what libhdf5 unpacks and converts
// for it (a chunk being inflated, its conversion buffers) are counted against it before
// they are allocated; so is the inflating of every stored chunk of both datasets, one
// sum for the file. Filters that could decode a chunk past that count (packing applied
// twice, a filter's stored sizes that disagree with the chunk) are refused before any read.
// Not counted: libhdf5's caches of fixed size (its metadata cache and one chunk cache of
// 1 MiB per open dataset).
std::uint64_t reading_bound(std::uint64_t file_bytes);

// The experiments of the recording at filepath in ascending order of frequency, each
// holding its trials' traces highest level first (equal levels in record order).
//
// The file needs "waveforms" (trials x 1 x samples, attribute "fs" in samples per second)
// and "trial_log" (one record per trial with numeric fields "level" and "frequency"; read
// once for both). Data never written reads as the dataset's fill value.
// OSError for a file that is not HDF5 or cannot be read; KeyError naming a missing node,
// attribute or field; TypeError for non-numeric values; IndexError for a "waveforms" that
// is not three-axis or whose trials do not match the records; ValueError for the rest,
// among it a dataset that is not stored whole in this file (reached through a soft or
// external link, raw data in an external file or mapped from others, raw data shorter
// than its dataspace), refused before any of its data is read; a reading that would take
// more than reading_bound(the file's size), refused before anything of that size is
// allocated or unpacked; a chunk larger than both its dataset and 64 MiB; filters whose
// decoding the chunk does not bound (more than one of deflate, szip and plugins, or scaleoffset
// and nbit parameters that disagree with the chunk and its type), refused before any read;
// and a value of an integer field beyond int64 (never clamped). The file is closed on every path.
std::vector<state::ABRExperimentPtr> load(const std::string& filepath, double abr_window = 0.0085);

// load() held to `bound` bytes instead of the file's own, for tests of what is counted.
std::vector<state::ABRExperimentPtr> load_within(const std::string& filepath, double abr_window,
                                                 std::uint64_t bound);

}  // namespace orvan::cabr
