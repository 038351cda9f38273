#pragma once
// Frozen latency distributions (normal, skew-normal, truncated normal) whose densities the
// peak finder evaluates over candidate latencies in ms.

#include <vector>

namespace orvan::cabr {

class Distribution {
public:
    enum class Family { Normal, SkewNormal, TruncatedNormal };

    // scale must be finite and > 0 and every parameter finite, else ValueError.
    static Distribution normal(double loc, double scale);
    static Distribution skew_normal(double shape, double loc, double scale);
    // a and b bound the support in standard units: loc + a*scale <= t <= loc + b*scale.
    static Distribution truncated_normal(double a, double b, double loc, double scale);

    double pdf(double t) const;
    std::vector<double> pdf(const std::vector<double>& t) const;

    Family family() const { return family_; }
    double loc() const { return loc_; }
    double scale() const { return scale_; }
    double shape() const { return shape_; }
    double a() const { return a_; }
    double b() const { return b_; }

private:
    Distribution(Family f, double loc, double scale) : family_(f), loc_(loc), scale_(scale) {}

    Family family_;
    double loc_;
    double scale_;
    double shape_ = 0.0;
    double a_ = 0.0;
    double b_ = 0.0;
    double mass_ = 1.0;  // Phi(b) - Phi(a) of the truncated normal
};

}  // namespace orvan::cabr
