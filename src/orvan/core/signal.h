#pragma once
// The numeric core of the ABR side: Butterworth band-pass design, zero-phase filtering
// through second-order sections, linear detrending and percentiles, each following the
// scipy/numpy routine it stands in for so that results agree with the users' scripts.

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace orvan::signal {

// Zeros, poles and gain of a digital filter.
struct Zpk {
    std::vector<std::complex<double>> z;
    std::vector<std::complex<double>> p;
    double k = 1.0;
};

// One second-order section {b0, b1, b2, a0, a1, a2} with a0 == 1.
using Section = std::array<double, 6>;
using Sos = std::vector<Section>;

// Highest band-pass order accepted; far beyond any usable Butterworth, it only keeps
// file-given orders from sizing huge buffers.
inline constexpr int kMaxFilterOrder = 1000;

// scipy.signal.butter(order, [f0, f1], btype="band", fs=fs, output="zpk"), step by step:
// analog prototype, pre-warping, low-pass to band-pass, bilinear transform. The result
// has 2*order poles, order zeros at +1 followed by order zeros at -1.
// ValueError unless 1 <= order <= kMaxFilterOrder, fs is finite and positive, and
// 0 < f0 < f1 < fs/2 (all finite).
Zpk butter_bandpass_zpk(int order, double f0, double f1, double fs);

// Second-order sections of a band-pass zpk: every conjugate pole pair, and every pair of
// real poles, becomes one section with zeros at +1 and -1; the section whose poles lie
// farthest from the unit circle comes first and carries the gain. ValueError when the
// zpk is not of that shape (equal numbers of zeros at +1 and -1, twice as many poles,
// complex poles in conjugate pairs).
Sos zpk_to_sos(const Zpk& zpk);

// butter_bandpass_zpk followed by zpk_to_sos.
Sos butter_bandpass_sos(int order, double f0, double f1, double fs);

// scipy's default padding of sosfiltfilt: 3 * (2 * sections + 1), less one tap per
// section pair whose b2 and a2 are both zero.
std::size_t sosfiltfilt_padlen(const Sos& sos);

// scipy.signal.sosfiltfilt(sos, x) with padtype "odd" and the default padlen: odd
// extension at both ends, every section started in its step-response steady state
// scaled by the first sample, a forward pass, a backward pass started from the last
// forward sample, and the padding cut. ValueError when sos is empty or a section's a0
// is not 1, and "The length of the input vector x must be greater than padlen, which
// is P." when x has at most P samples.
std::vector<double> sosfiltfilt(const Sos& sos, std::span<const double> x);

// scipy.signal.detrend(x, type="linear"): x less its least-squares straight line,
// computed from sums centred on the mean index and mean value. Empty in, empty out.
std::vector<double> detrend_linear(std::span<const double> x);

// numpy.percentile(x, q) with the linear method, bit-equal: virtual index (n-1)*(q/100),
// then a + (b - a)*t for t < 0.5, else b - (b - a)*(1 - t). Any NaN in x gives NaN.
// ValueError "Percentiles must be in the range [0, 100]" for q outside [0, 100] (NaN
// included), and ValueError for an empty x.
double percentile(std::span<const double> x, double q);
// Several percentiles of one sample, sorted once.
std::vector<double> percentile(std::span<const double> x, std::span<const double> qs);

// Python's round and numpy's rint: halves go to the even neighbour.
double round_half_even(double v);

}  // namespace orvan::signal
