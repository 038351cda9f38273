#pragma once
// Python's text forms of numbers, None/True/False, strings, lists, tuples and dicts,
// so that tables and messages read exactly as the users' other tools print them.
// Never depends on the C locale.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/value.h"

namespace orvan::py {

std::string repr(std::int64_t v);
// Shortest text that reads back to the same double; ".0" on whole values, exponent
// form ("1e-05", "2.5e+16") below 1e-4 and from 1e16 on; "inf", "-inf", "nan".
std::string repr(double v);
inline std::string repr(int v) { return repr(static_cast<std::int64_t>(v)); }
std::string repr(bool v) = delete;  // use bool_text: avoids int/bool overload surprises
inline std::string bool_text(bool v) { return v ? "True" : "False"; }
inline std::string none_text() { return "None"; }
// A quoted string literal as Python writes it ('abc', "it's").
std::string repr(std::string_view s);
inline std::string repr(const char* s) { return repr(std::string_view(s)); }
inline std::string repr(const std::string& s) { return repr(std::string_view(s)); }

// repr of a JSON-shaped value: None, True, 1, 1.0, 'text', [..], {'k': v}.
std::string repr(const Value& v);
// str of a value: like repr, but a top-level string is its own text.
std::string str(const Value& v);

// "(a, b, c)" from already formatted items; one item gives "(a,)".
std::string tuple(const std::vector<std::string>& items);
// "[a, b, c]" from already formatted items.
std::string list(const std::vector<std::string>& items);

// printf-style "%0*d": zero padded to at least width characters (sign included).
std::string zero_pad(std::int64_t v, int width);
// Python's format(v, '.Nf').
std::string fixed(double v, int decimals);

}  // namespace orvan::py
