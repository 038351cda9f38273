#pragma once
// Local maxima of a sampled trace, thinned by a least spacing and kept by prominence,
// with the same results as scipy.signal.find_peaks(y, distance=, prominence=, wlen=).

#include <cstdint>
#include <optional>
#include <vector>

namespace orvan::cabr {

struct PeakSearchResult {
    std::vector<std::int64_t> indices;  // ascending
    std::vector<double> prominences;    // one per index
};

// distance: least spacing in samples (>= 1); min_prominence: least prominence kept;
// wlen: window in samples within which prominence is measured (> 1), none for the whole trace.
PeakSearchResult peak_search(const std::vector<double>& y, std::int64_t distance, double min_prominence,
                             std::optional<std::int64_t> wlen = std::nullopt);

// The maxima alone: a sample strictly above its left neighbour and above the next different
// sample to its right; a flat top is reported at the middle of its run, rounded down.
std::vector<std::int64_t> local_maxima(const std::vector<double>& y);

}  // namespace orvan::cabr
