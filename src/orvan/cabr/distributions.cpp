#include "orvan/cabr/distributions.h"

#include <cmath>
#include <numbers>
#include <string>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan::cabr {

namespace {

constexpr double kSqrt2 = std::numbers::sqrt2;
const double kSqrt2Pi = std::sqrt(2.0 * std::numbers::pi);

double phi(double z) { return std::exp(-z * z / 2.0) / kSqrt2Pi; }
// Phi(z) through erfc so the lower tail keeps its digits.
double Phi(double z) { return 0.5 * std::erfc(-z / kSqrt2); }

// Phi(b) - Phi(a) without cancellation: both tails are worked in the left tail, where
// Phi is small and exact, and a central interval as one minus the two outer masses.
double gauss_mass(double a, double b) {
    if (b <= 0) return Phi(b) - Phi(a);
    if (a > 0) return Phi(-a) - Phi(-b);
    return 1.0 - Phi(a) - Phi(-b);
}

void check(double loc, double scale, std::initializer_list<double> others) {
    if (!std::isfinite(scale) || !(scale > 0)) throw ValueError("scale must be finite and positive, got " + py::repr(scale));
    if (!std::isfinite(loc)) throw ValueError("location must be finite, got " + py::repr(loc));
    for (double v : others) {
        if (!std::isfinite(v)) throw ValueError("distribution parameter must be finite, got " + py::repr(v));
    }
}

}  // namespace

Distribution Distribution::normal(double loc, double scale) {
    check(loc, scale, {});
    return Distribution(Family::Normal, loc, scale);
}

Distribution Distribution::skew_normal(double shape, double loc, double scale) {
    check(loc, scale, {shape});
    Distribution d(Family::SkewNormal, loc, scale);
    d.shape_ = shape;
    return d;
}

Distribution Distribution::truncated_normal(double a, double b, double loc, double scale) {
    check(loc, scale, {a, b});
    Distribution d(Family::TruncatedNormal, loc, scale);
    d.a_ = a;
    d.b_ = b;
    d.mass_ = a <= b ? gauss_mass(a, b) : 0.0;
    return d;
}

double Distribution::pdf(double t) const {
    const double z = (t - loc_) / scale_;
    switch (family_) {
        case Family::Normal:
            return phi(z) / scale_;
        case Family::SkewNormal:
            return 2.0 * phi(z) * Phi(shape_ * z) / scale_;
        case Family::TruncatedNormal:
            // An empty support has no density anywhere, rather than 0/0.
            if (!(z >= a_ && z <= b_) || !(mass_ > 0)) return 0.0;
            return phi(z) / (scale_ * mass_);
    }
    return 0.0;
}

std::vector<double> Distribution::pdf(const std::vector<double>& t) const {
    std::vector<double> out(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) out[i] = pdf(t[i]);
    return out;
}

}  // namespace orvan::cabr
