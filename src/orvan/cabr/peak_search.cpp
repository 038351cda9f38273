#include "orvan/cabr/peak_search.h"

#include <algorithm>
#include <numeric>

#include "orvan/core/errors.h"

namespace orvan::cabr {

std::vector<std::int64_t> local_maxima(const std::vector<double>& y) {
    std::vector<std::int64_t> peaks;
    const auto n = static_cast<std::int64_t>(y.size());
    const std::int64_t last = n - 1;
    std::int64_t i = 1;
    while (i < last) {
        if (y[i - 1] < y[i]) {
            std::int64_t ahead = i + 1;
            while (ahead < last && y[ahead] == y[i]) ++ahead;
            if (y[ahead] < y[i]) {
                peaks.push_back((i + ahead - 1) / 2);
                i = ahead;
            }
        }
        ++i;
    }
    return peaks;
}

namespace {

// Visits the maxima from the highest down; a kept one removes its close neighbours.
std::vector<char> keep_by_distance(const std::vector<std::int64_t>& peaks, const std::vector<double>& y,
                                   std::int64_t distance) {
    const std::size_t n = peaks.size();
    std::vector<char> keep(n, 1);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return y[peaks[a]] < y[peaks[b]]; });
    for (std::size_t r = n; r-- > 0;) {
        const std::size_t j = order[r];
        if (!keep[j]) continue;
        for (std::size_t k = j; k-- > 0 && peaks[j] - peaks[k] < distance;) keep[k] = 0;
        for (std::size_t k = j + 1; k < n && peaks[k] - peaks[j] < distance; ++k) keep[k] = 0;
    }
    return keep;
}

double prominence_at(const std::vector<double>& y, std::int64_t peak, std::int64_t wlen) {
    std::int64_t lo = 0;
    std::int64_t hi = static_cast<std::int64_t>(y.size()) - 1;
    if (wlen >= 2) {
        lo = std::max(peak - wlen / 2, lo);
        hi = std::min(peak + wlen / 2, hi);
    }
    const double top = y[peak];
    double left_min = top;
    for (std::int64_t i = peak; i >= lo && y[i] <= top; --i) left_min = std::min(left_min, y[i]);
    double right_min = top;
    for (std::int64_t i = peak; i <= hi && y[i] <= top; ++i) right_min = std::min(right_min, y[i]);
    return top - std::max(left_min, right_min);
}

}  // namespace

PeakSearchResult peak_search(const std::vector<double>& y, std::int64_t distance, double min_prominence,
                             std::optional<std::int64_t> wlen) {
    if (distance < 1) throw ValueError("`distance` must be greater or equal to 1");
    if (wlen && *wlen <= 1) throw ValueError("`wlen` must be larger than 1");
    const std::vector<std::int64_t> maxima = local_maxima(y);
    const std::vector<char> keep = keep_by_distance(maxima, y, distance);
    PeakSearchResult out;
    for (std::size_t k = 0; k < maxima.size(); ++k) {
        if (!keep[k]) continue;
        const double p = prominence_at(y, maxima[k], wlen.value_or(-1));
        if (p >= min_prominence) {
            out.indices.push_back(maxima[k]);
            out.prominences.push_back(p);
        }
    }
    return out;
}

}  // namespace orvan::cabr
