#include "orvan/core/number.h"

#include <cmath>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace orvan {

std::int64_t Number::as_int() const {
    if (!is_int()) throw TypeError("expected an integer, got " + repr());
    return std::get<std::int64_t>(v_);
}

std::string Number::repr() const {
    return is_int() ? py::repr(std::get<std::int64_t>(v_)) : py::repr(std::get<double>(v_));
}

Value Number::to_value() const {
    if (is_int()) return Value(std::get<std::int64_t>(v_));
    return Value(std::get<double>(v_));
}

Number Number::from_value(const Value& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) throw ValueError("integer out of range");
            return Number(static_cast<std::int64_t>(u));
        }
        return Number(v.get<std::int64_t>());
    }
    if (v.is_number_float()) return Number(v.get<double>());
    throw TypeError("expected a number, got " + std::string(v.type_name()));
}

namespace {

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exact as a double

// i compared with d without rounding either.
std::partial_ordering compare_exact(std::int64_t i, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    if (d >= kTwo63) return std::partial_ordering::less;
    if (d < -kTwo63) return std::partial_ordering::greater;
    const double f = std::floor(d);
    const auto fi = static_cast<std::int64_t>(f);  // in range: -2^63 <= f < 2^63
    if (i < fi) return std::partial_ordering::less;
    if (i > fi) return std::partial_ordering::greater;
    return d > f ? std::partial_ordering::less : std::partial_ordering::equivalent;
}

}  // namespace

std::partial_ordering operator<=>(const Number& a, const Number& b) {
    if (a.is_int() && b.is_int()) return std::get<std::int64_t>(a.v_) <=> std::get<std::int64_t>(b.v_);
    if (a.is_real() && b.is_real()) return std::get<double>(a.v_) <=> std::get<double>(b.v_);
    if (a.is_int()) return compare_exact(std::get<std::int64_t>(a.v_), std::get<double>(b.v_));
    return 0 <=> compare_exact(std::get<std::int64_t>(b.v_), std::get<double>(a.v_));
}

std::size_t Number::hash() const {
    if (is_int()) return std::hash<std::int64_t>{}(std::get<std::int64_t>(v_));
    const double d = std::get<double>(v_);
    if (d >= -kTwo63 && d < kTwo63 && d == std::floor(d)) {
        return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
    }
    return std::hash<double>{}(d);
}

void to_json(Value& j, const Number& n) { j = n.to_value(); }

}  // namespace orvan
