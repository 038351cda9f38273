#include "orvan/core/pytext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace orvan::py {

static std::string u64text(std::uint64_t v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string repr(std::int64_t v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string repr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    bool negative = sci[0] == '-';
    std::size_t start = negative ? 1 : 0;
    std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = start; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exp10 = std::atoi(sci.c_str() + epos + 1);  // value = d.ddd * 10^exp10

    std::string out = negative ? "-" : "";
    if (exp10 < -4 || exp10 >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exp10 < 0 ? '-' : '+';
        int a = std::abs(exp10);
        if (a < 10) out += '0';
        out += repr(static_cast<std::int64_t>(a));
        return out;
    }
    if (exp10 < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp10 - 1), '0');
        out += digits;
        return out;
    }
    std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
    }
    return out;
}

std::string repr(std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : s) {
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

std::string repr(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null:
        return "None";
    case Value::value_t::boolean:
        return bool_text(v.get<bool>());
    case Value::value_t::number_integer:
        return repr(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
        return u64text(v.get<std::uint64_t>());
    case Value::value_t::number_float:
        return repr(v.get<double>());
    case Value::value_t::string:
        return repr(std::string_view(v.get_ref<const std::string&>()));
    case Value::value_t::array: {
        std::vector<std::string> items;
        items.reserve(v.size());
        for (const auto& e : v) items.push_back(repr(e));
        return list(items);
    }
    case Value::value_t::object: {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, e] : v.items()) {
            if (!first) out += ", ";
            first = false;
            out += repr(std::string_view(k));
            out += ": ";
            out += repr(e);
        }
        out += '}';
        return out;
    }
    case Value::value_t::binary:
    case Value::value_t::discarded:
        break;
    }
    return "None";
}

std::string str(const Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return repr(v);
}

static std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out;
}

std::string tuple(const std::vector<std::string>& items) {
    if (items.size() == 1) return "(" + items[0] + ",)";
    return "(" + join(items) + ")";
}

std::string list(const std::vector<std::string>& items) { return "[" + join(items) + "]"; }

std::string zero_pad(std::int64_t v, int width) {
    // The magnitude as unsigned: -INT64_MIN does not fit in int64.
    std::uint64_t mag = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    std::string digits = u64text(mag);
    int pad = width - static_cast<int>(digits.size()) - (v < 0 ? 1 : 0);
    std::string out = v < 0 ? "-" : "";
    if (pad > 0) out.append(static_cast<std::size_t>(pad), '0');
    return out + digits;
}

std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return repr(v);
    return std::string(buf, r.ptr);
}

}  // namespace orvan::py
