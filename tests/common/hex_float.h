#pragma once
// Reference fixtures store doubles as Python's float.hex() text, so they survive JSON
// bit for bit; these read them back whatever the C locale.

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/value.h"

namespace orvan::test {

inline double from_hex(const std::string& text) {
    std::string_view s(text);
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "inf") return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (s.starts_with("0x")) s.remove_prefix(2);
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::hex);
    if (ec != std::errc() || ptr != s.data() + s.size()) throw std::runtime_error("bad hex float " + text);
    return neg ? -v : v;
}

inline std::vector<double> hex_list(const Value& v) {
    std::vector<double> out;
    for (const auto& e : v) out.push_back(from_hex(e.get<std::string>()));
    return out;
}

}  // namespace orvan::test
