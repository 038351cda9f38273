#pragma once
// A number that remembers whether it was given as an integer or a real, so that
// 8 prints "8" and 8.0 prints "8.0" wherever it is shown or stored.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "orvan/core/value.h"

namespace orvan {

class Number {
public:
    constexpr Number() : v_(std::int64_t{0}) {}
    constexpr Number(std::int64_t i) : v_(i) {}
    constexpr Number(int i) : v_(std::int64_t{i}) {}
    constexpr Number(double d) : v_(d) {}

    constexpr bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
    constexpr bool is_real() const { return !is_int(); }
    constexpr double to_double() const {
        return is_int() ? static_cast<double>(std::get<std::int64_t>(v_)) : std::get<double>(v_);
    }
    // The integer as held; a real is refused rather than silently truncated.
    std::int64_t as_int() const;

    // Python's repr/str of the number ("8", "8.0", "1e-05").
    std::string repr() const;
    Value to_value() const;
    // A JSON number (integer or real); anything else raises TypeError.
    static Number from_value(const Value& v);

    // Exact comparison, as Python compares int and float: 2**53 + 1 != 2.0**53, and
    // no integer passes through a double on the way.
    friend bool operator==(const Number& a, const Number& b) {
        return (a <=> b) == std::partial_ordering::equivalent;
    }
    friend std::partial_ordering operator<=>(const Number& a, const Number& b);

    // Agrees with ==: 40 and 40.0 hash alike, as do 0.0 and -0.0.
    std::size_t hash() const;

private:
    std::variant<std::int64_t, double> v_;
};

void to_json(Value& j, const Number& n);

}  // namespace orvan

template <>
struct std::hash<orvan::Number> {
    std::size_t operator()(const orvan::Number& n) const noexcept { return n.hash(); }
};
