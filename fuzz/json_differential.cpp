// Our JSON reader and writer against nlohmann's on the same bytes. Within our limits
// (nesting depth, number length) we accept exactly what nlohmann accepts and read the
// same values, with the deliberate differences of tests/core/json_test.cpp: a real too
// large for a double (nlohmann refuses it, we read infinity, as Python does), a NUL
// byte (nlohmann ends the input there, we refuse it), and non-negative integers (int64
// for us when they fit, uint64 for nlohmann: the same number). Our writer's text of any
// value we read equals nlohmann's dump(), and reads back to the same value.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json_reader.h"
#include "orvan/core/json_writer.h"
#include "orvan/core/value.h"
#include "our_errors.h"

namespace {

using orvan::Value;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "difference: %s\n", what);
    std::abort();
}

// Whether the text stays within our stated limits: nesting depth and number length
// (counted outside strings).
bool within_limits(std::string_view text) {
    int depth = 0;
    std::size_t run = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        bool number = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        run = number ? run + 1 : 0;
        if (run >= orvan::json::kMaxNumberLength) return false;
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > orvan::json::kMaxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The exact integer, whichever of int64 and uint64 holds it.
bool same_integer(const Value& a, const Value& b) {
    auto sign = [](const Value& v) { return !v.is_number_unsigned() && v.get<std::int64_t>() < 0; };
    if (sign(a) != sign(b)) return false;
    return sign(a) ? a.get<std::int64_t>() == b.get<std::int64_t>() : a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

// Same type, same value, same key order; reals bit for bit (so -0.0 is not 0.0). An
// integer is the same number whether held as int64 (ours, when it fits) or uint64
// (nlohmann's choice for every non-negative one).
bool same(const Value& a, const Value& b) {
    if (a.is_number_integer() && b.is_number_integer()) return same_integer(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Value::value_t::number_float: {
        double x = a.get<double>(), y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Value::value_t::array:
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    case Value::value_t::object: {
        if (a.size() != b.size()) return false;
        auto i = a.items().begin();
        auto j = b.items().begin();
        for (; i != a.items().end(); ++i, ++j)
            if (i.key() != j.key() || !same(i.value(), j.value())) return false;
        return true;
    }
    default: return a == b;
    }
}

bool holds_infinity(const Value& v) {
    if (v.is_number_float()) return std::isinf(v.get<double>());
    if (v.is_structured())
        for (const auto& e : v)
            if (holds_infinity(e)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    Value theirs;
    bool they_accept = true, they_overflow = false;
    try {
        theirs = Value::parse(text.begin(), text.end());
    } catch (const nlohmann::json::out_of_range& e) {
        they_accept = false;
        they_overflow = e.id == 406;  // "number overflow": a real beyond the double range
    } catch (const nlohmann::json::exception&) {
        they_accept = false;
    }

    Value ours;
    bool we_accept = false;
    fuzzing::only_our_errors([&] {
        ours = orvan::json::parse(text);
        we_accept = true;
    });

    // nlohmann takes a NUL byte for the end of the input; JSON has no NUL outside strings
    // (nor raw inside them), so we refuse the text and compare the part before it.
    std::string_view before_nul = text.substr(0, text.find('\0'));
    if (before_nul.size() < text.size() && we_accept) finding("we accept a text holding a NUL byte");
    if (they_accept && within_limits(before_nul)) {
        Value compared = ours;
        bool accepted = we_accept;
        if (before_nul.size() < text.size()) {
            accepted = false;
            fuzzing::only_our_errors([&] {
                compared = orvan::json::parse(before_nul);
                accepted = true;
            });
        }
        if (!accepted) finding("nlohmann accepts a text we refuse");
        if (!same(compared, theirs)) finding("the values read differ");
    }
    // nlohmann stops at the first real too large; what follows it is checked by our own
    // reader's tests only.
    if (we_accept && !they_accept && !they_overflow) finding("we accept a text nlohmann refuses");

    if (we_accept) {
        std::string written;
        fuzzing::only_our_errors([&] { written = orvan::json::to_text(ours); });
        if (written != ours.dump()) finding("our writer's text is not nlohmann's dump()");
        Value again;
        fuzzing::only_our_errors([&] { again = orvan::json::parse(written); });
        // Infinity has no JSON form: both writers make it null.
        if (!holds_infinity(ours) && !same(again, ours)) finding("our text does not read back to the value");
    }
    return 0;
}
