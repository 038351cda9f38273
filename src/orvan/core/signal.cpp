#include "orvan/core/signal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan::signal {

namespace {

using cplx = std::complex<double>;

bool finite(double v) { return std::isfinite(v); }

}  // namespace

Zpk butter_bandpass_zpk(int order, double f0, double f1, double fs) {
    if (order < 1 || order > kMaxFilterOrder) {
        throw ValueError("The filter order must be between 1 and " + py::repr(kMaxFilterOrder) + ", got " +
                         py::repr(order));
    }
    if (!finite(fs) || !(fs > 0.0)) throw ValueError("The sampling frequency must be positive and finite, got " + py::repr(fs));
    if (!finite(f0) || !finite(f1)) {
        throw ValueError("The band edges must be finite, got " + py::repr(f0) + " and " + py::repr(f1));
    }
    // Critical frequencies normalised to Nyquist, as butter(..., fs=fs) does.
    const double wn0 = 2.0 * f0 / fs;
    const double wn1 = 2.0 * f1 / fs;
    if (!(wn0 > 0.0 && wn1 < 1.0)) {
        throw ValueError("The band edges must lie between 0 and fs/2 (" + py::repr(fs / 2.0) + "), got " + py::repr(f0) +
                         " and " + py::repr(f1));
    }
    if (!(wn0 < wn1)) {
        throw ValueError("The lower band edge must lie below the upper one, got " + py::repr(f0) + " and " + py::repr(f1));
    }

    const auto n = static_cast<std::size_t>(order);

    // Analog Butterworth prototype: poles -exp(j*pi*m/(2N)), m = -N+1, -N+3, ..., N-1;
    // the middle one (odd N) is exactly -1.
    std::vector<cplx> proto(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int m = -order + 1 + 2 * static_cast<int>(i);
        if (m == 0) {
            proto[i] = cplx(-1.0, 0.0);
            continue;
        }
        const double theta = std::numbers::pi * m / (2.0 * order);
        proto[i] = -cplx(std::cos(theta), std::sin(theta));
    }

    // Pre-warp for the bilinear transform with fs = 2.
    constexpr double kFs = 2.0;
    const double w0 = 2.0 * kFs * std::tan(std::numbers::pi * wn0 / kFs);
    const double w1 = 2.0 * kFs * std::tan(std::numbers::pi * wn1 / kFs);
    const double bw = w1 - w0;
    const double wo = std::sqrt(w0 * w1);

    // Low-pass to band-pass: every pole splits into p_lp +- sqrt(p_lp^2 - wo^2); the
    // N zeros go to the origin and the gain takes bw^N.
    std::vector<cplx> p_bp(2 * n);
    const double wo2 = wo * wo;
    for (std::size_t i = 0; i < n; ++i) {
        const cplx p_lp = proto[i] * bw / 2.0;
        const cplx root = std::sqrt(p_lp * p_lp - wo2);
        p_bp[i] = p_lp + root;
        p_bp[n + i] = p_lp - root;
    }
    const double k_bp = std::pow(bw, static_cast<double>(order));

    // Bilinear transform: zeros at the origin map to +1, the N zeros at infinity to -1.
    constexpr double kFs2 = 2.0 * kFs;
    Zpk out;
    out.z.assign(n, cplx(1.0, 0.0));
    out.z.insert(out.z.end(), n, cplx(-1.0, 0.0));
    out.p.resize(2 * n);
    cplx den(1.0, 0.0);
    for (std::size_t i = 0; i < 2 * n; ++i) {
        out.p[i] = (kFs2 + p_bp[i]) / (kFs2 - p_bp[i]);
        den *= kFs2 - p_bp[i];
    }
    const double num = std::pow(kFs2, static_cast<double>(order));
    out.k = k_bp * (cplx(num, 0.0) / den).real();
    return out;
}

Sos zpk_to_sos(const Zpk& zpk) {
    const std::size_t np = zpk.p.size();
    if (np == 0 || np % 2 != 0 || zpk.z.size() != np) {
        throw ValueError("zpk_to_sos needs an even, non-zero number of poles and as many zeros");
    }
    std::size_t plus = 0, minus = 0;
    for (const cplx& z : zpk.z) {
        if (z == cplx(1.0, 0.0)) {
            ++plus;
        } else if (z == cplx(-1.0, 0.0)) {
            ++minus;
        } else {
            throw ValueError("zpk_to_sos handles band-pass zeros only (+1 and -1)");
        }
    }
    if (plus != minus) throw ValueError("zpk_to_sos needs as many zeros at +1 as at -1");

    struct Pending {
        double a1, a2, radius;
    };
    std::vector<Pending> pending;
    pending.reserve(np / 2);
    std::vector<double> reals;
    std::size_t upper = 0, lower = 0;
    constexpr double kTol = 100 * std::numeric_limits<double>::epsilon();
    for (const cplx& p : zpk.p) {
        if (!finite(p.real()) || !finite(p.imag())) throw ValueError("zpk_to_sos: poles must be finite");
        const double r = std::abs(p);
        if (std::abs(p.imag()) <= kTol * r) {
            reals.push_back(p.real());
        } else if (p.imag() > 0) {
            ++upper;
            pending.push_back({-2.0 * p.real(), p.real() * p.real() + p.imag() * p.imag(), r});
        } else {
            ++lower;
        }
    }
    if (upper != lower) throw ValueError("zpk_to_sos: complex poles must come in conjugate pairs");
    std::sort(reals.begin(), reals.end());
    for (std::size_t i = 0; i + 1 < reals.size(); i += 2) {
        const double r1 = reals[i], r2 = reals[i + 1];
        pending.push_back({-(r1 + r2), r1 * r2, std::max(std::abs(r1), std::abs(r2))});
    }
    // Poles nearest the unit circle last, as scipy orders its sections.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.radius < b.radius; });

    Sos sos;
    sos.reserve(pending.size());
    for (const Pending& s : pending) sos.push_back({1.0, 0.0, -1.0, 1.0, s.a1, s.a2});
    sos.front()[0] = zpk.k;
    sos.front()[2] = -zpk.k;
    return sos;
}

Sos butter_bandpass_sos(int order, double f0, double f1, double fs) {
    return zpk_to_sos(butter_bandpass_zpk(order, f0, f1, fs));
}

std::size_t sosfiltfilt_padlen(const Sos& sos) {
    std::size_t b2_zero = 0, a2_zero = 0;
    for (const Section& s : sos) {
        b2_zero += s[2] == 0.0;
        a2_zero += s[5] == 0.0;
    }
    const std::size_t ntaps = 2 * sos.size() + 1 - std::min(b2_zero, a2_zero);
    return 3 * ntaps;
}

namespace {

// lfilter_zi of one normalised section: the state z with z = A z + B, solved by
// Gaussian elimination with partial pivoting as LAPACK's solve would.
std::array<double, 2> section_zi(const Section& s) {
    const double b0 = s[0], b1 = s[1], b2 = s[2], a1 = s[4], a2 = s[5];
    // (I - companion(a)^T) z = b[1:] - a[1:] * b0
    double m00 = 1.0 + a1, m01 = -1.0, m10 = a2, m11 = 1.0;
    double r0 = b1 - a1 * b0, r1 = b2 - a2 * b0;
    if (std::abs(m10) > std::abs(m00)) {
        std::swap(m00, m10);
        std::swap(m01, m11);
        std::swap(r0, r1);
    }
    const double l = m10 / m00;
    const double u11 = m11 - l * m01;
    const double y1 = r1 - l * r0;
    const double z1 = y1 / u11;
    const double z0 = (r0 - m01 * z1) / m00;
    return {z0, z1};
}

// The cascade for a fixed number of sections, states kept in registers; a forward pass
// runs over x[0..n), a backward one over x[n-1..0].
template <std::size_t NS, bool Forward>
void cascade_fixed(const Sos& sos, double* x, std::size_t n, double* zi) {
    std::array<Section, NS> c;
    std::array<double, NS> z0, z1;
    for (std::size_t s = 0; s < NS; ++s) {
        c[s] = sos[s];
        z0[s] = zi[2 * s];
        z1[s] = zi[2 * s + 1];
    }
    for (std::size_t i = 0; i < n; ++i) {
        double& v = x[Forward ? i : n - 1 - i];
        double xn = v;
        // Fully unrolled, so the states stay in registers across samples.
#pragma GCC unroll 16
        for (std::size_t s = 0; s < NS; ++s) {
            const double xc = c[s][0] * xn + z0[s];
            z0[s] = c[s][1] * xn - c[s][4] * xc + z1[s];
            z1[s] = c[s][2] * xn - c[s][5] * xc;
            xn = xc;
        }
        v = xn;
    }
}

template <bool Forward>
void cascade_any(const Sos& sos, double* x, std::size_t n, double* zi) {
    const std::size_t ns = sos.size();
    for (std::size_t i = 0; i < n; ++i) {
        double& v = x[Forward ? i : n - 1 - i];
        double xn = v;
        for (std::size_t s = 0; s < ns; ++s) {
            const Section& c = sos[s];
            double* z = zi + 2 * s;
            const double xc = c[0] * xn + z[0];
            z[0] = c[1] * xn - c[4] * xc + z[1];
            z[1] = c[2] * xn - c[5] * xc;
            xn = xc;
        }
        v = xn;
    }
}

// scipy's sosfilt recurrence (direct form II transposed), in place.
template <bool Forward>
void sosfilt_inplace(const Sos& sos, double* x, std::size_t n, double* zi) {
    switch (sos.size()) {
        case 1: return cascade_fixed<1, Forward>(sos, x, n, zi);
        case 2: return cascade_fixed<2, Forward>(sos, x, n, zi);
        case 3: return cascade_fixed<3, Forward>(sos, x, n, zi);
        case 4: return cascade_fixed<4, Forward>(sos, x, n, zi);
        case 5: return cascade_fixed<5, Forward>(sos, x, n, zi);
        case 6: return cascade_fixed<6, Forward>(sos, x, n, zi);
        case 7: return cascade_fixed<7, Forward>(sos, x, n, zi);
        case 8: return cascade_fixed<8, Forward>(sos, x, n, zi);
        default: return cascade_any<Forward>(sos, x, n, zi);
    }
}

}  // namespace

std::vector<double> sosfiltfilt(const Sos& sos, std::span<const double> x) {
    if (sos.empty()) throw ValueError("sos must hold at least one section");
    for (const Section& s : sos) {
        if (s[3] != 1.0) throw ValueError("sos[:, 3] should be all ones");
    }
    const std::size_t edge = sosfiltfilt_padlen(sos);
    const std::size_t n = x.size();
    if (n <= edge) {
        throw ValueError("The length of the input vector x must be greater than padlen, which is " +
                         std::to_string(edge) + ".");
    }

    // Odd extension: 2*x[0] - x[edge..1], x, 2*x[-1] - x[-2..-edge-1].
    std::vector<double> ext(n + 2 * edge);
    const double first = x[0], last = x[n - 1];
    for (std::size_t i = 0; i < edge; ++i) ext[i] = 2.0 * first - x[edge - i];
    std::copy(x.begin(), x.end(), ext.begin() + static_cast<std::ptrdiff_t>(edge));
    for (std::size_t j = 0; j < edge; ++j) ext[edge + n + j] = 2.0 * last - x[n - 2 - j];

    // Steady-state start of every section, each scaled by the DC gain of those before it.
    const std::size_t ns = sos.size();
    std::vector<double> zi_unit(2 * ns);
    double scale = 1.0;
    for (std::size_t s = 0; s < ns; ++s) {
        const auto z = section_zi(sos[s]);
        zi_unit[2 * s] = scale * z[0];
        zi_unit[2 * s + 1] = scale * z[1];
        const Section& c = sos[s];
        scale *= (c[0] + c[1] + c[2]) / (c[3] + c[4] + c[5]);
    }

    std::vector<double> zi(2 * ns);
    const double x0 = ext.front();
    for (std::size_t i = 0; i < zi.size(); ++i) zi[i] = zi_unit[i] * x0;
    sosfilt_inplace<true>(sos, ext.data(), ext.size(), zi.data());

    // The backward pass runs over the forward result from its end, in place.
    const double y0 = ext.back();
    for (std::size_t i = 0; i < zi.size(); ++i) zi[i] = zi_unit[i] * y0;
    sosfilt_inplace<false>(sos, ext.data(), ext.size(), zi.data());

    return std::vector<double>(ext.begin() + static_cast<std::ptrdiff_t>(edge),
                               ext.begin() + static_cast<std::ptrdiff_t>(edge + n));
}

std::vector<double> detrend_linear(std::span<const double> x) {
    const std::size_t n = x.size();
    std::vector<double> out(n);
    if (n == 0) return out;
    double sum = 0.0;
    for (double v : x) sum += v;
    const double mean = sum / static_cast<double>(n);
    const double tmid = (static_cast<double>(n) - 1.0) / 2.0;
    double stt = 0.0, stx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) - tmid;
        stt += t * t;
        stx += t * (x[i] - mean);
    }
    const double slope = stt > 0.0 ? stx / stt : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) - tmid;
        out[i] = (x[i] - mean) - slope * t;
    }
    return out;
}

namespace {

void check_quantile(double q) {
    const double f = q / 100.0;
    if (!(f >= 0.0 && f <= 1.0)) throw ValueError("Percentiles must be in the range [0, 100]");
}

// The linear-method value of the sorted sample s at percentile q.
double linear_at(const std::vector<double>& s, double q) {
    const std::size_t n = s.size();
    const double vi = static_cast<double>(n - 1) * (q / 100.0);
    double prev_pos;
    std::size_t prev, next;
    if (vi >= static_cast<double>(n - 1)) {
        // numpy's above-bounds case: both indices -1, so gamma is vi + 1.
        prev = next = n - 1;
        prev_pos = -1.0;
    } else {
        prev_pos = std::floor(vi);  // 0 <= vi < n - 1, so the cast is in range
        prev = static_cast<std::size_t>(prev_pos);
        next = prev + 1;
    }
    const double t = vi - prev_pos;
    const double a = s[prev], b = s[next];
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

std::vector<double> sorted_sample(std::span<const double> x, bool& has_nan) {
    if (x.empty()) throw ValueError("Cannot take a percentile of an empty sequence");
    has_nan = std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); });
    std::vector<double> s;
    if (has_nan) return s;  // never sort a NaN with <
    s.assign(x.begin(), x.end());
    std::sort(s.begin(), s.end());
    return s;
}

}  // namespace

double percentile(std::span<const double> x, double q) {
    check_quantile(q);
    if (x.empty()) throw ValueError("Cannot take a percentile of an empty sequence");
    if (std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); })) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Only the two order statistics around the virtual index are needed.
    std::vector<double> s(x.begin(), x.end());
    const std::size_t n = s.size();
    const double vi = static_cast<double>(n - 1) * (q / 100.0);
    std::size_t lo = vi >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(std::floor(vi));
    auto lo_it = s.begin() + static_cast<std::ptrdiff_t>(lo);
    std::nth_element(s.begin(), lo_it, s.end());
    if (lo + 1 < n) {
        auto next = std::min_element(lo_it + 1, s.end());
        std::iter_swap(lo_it + 1, next);
    }
    return linear_at(s, q);
}

std::vector<double> percentile(std::span<const double> x, std::span<const double> qs) {
    for (double q : qs) check_quantile(q);
    bool has_nan = false;
    const std::vector<double> s = sorted_sample(x, has_nan);
    std::vector<double> out;
    out.reserve(qs.size());
    for (double q : qs) out.push_back(has_nan ? std::numeric_limits<double>::quiet_NaN() : linear_at(s, q));
    return out;
}

double round_half_even(double v) { return std::nearbyint(v); }

}  // namespace orvan::signal
