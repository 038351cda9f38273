#include "orvan/core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "orvan/core/errors.h"
#include "orvan/core/utf8.h"

namespace orvan::json {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Whether any byte of the word needs escaping or checking: a control character, '"',
// '\\', or a byte of a multi-byte UTF-8 sequence.
inline bool word_needs_care(std::uint64_t x) {
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
    return ((x & kHigh) | below_space | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'))) != 0;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    std::size_t n;
    unsigned char lo, hi;
    if (!utf8::lead(b(i), n, lo, hi)) return 0;
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
    return n;
}

void escape_into(std::string_view s, std::string& out) {
    static const char* hex = "0123456789abcdef";
    std::size_t i = 0, run = 0;
    auto flush_run = [&] {
        out.append(s.data() + run, i - run);
    };
    while (i < s.size()) {
        if (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (!word_needs_care(w)) {
                i += 8;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t n = utf8_length(s, i);
            if (!n) throw ValueError("text is not valid UTF-8");
            i += n;
            continue;
        }
        flush_run();
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        run = ++i;
    }
    flush_run();
}

bool plain_text(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (word_needs_care(w)) return false;
    }
    for (; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

Writer::Writer(Sink sink) : sink_(std::move(sink)) { buf_.reserve(kFlush + 4096); }

void Writer::flush() {
    if (buf_.empty()) return;
    sink_(buf_);
    buf_.clear();
}

void Writer::string(std::string_view s) {
    constexpr std::size_t kLong = 1 << 16;
    if (s.size() >= kLong && plain_text(s)) {
        put('"');
        flush();
        sink_(s);
        put('"');
        return;
    }
    buf_.push_back('"');
    escape_into(s, buf_);
    buf_.push_back('"');
    maybe_flush();
}

namespace {

template <typename T>
void write_integer(T v, Writer& out) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.put(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
}

}  // namespace

void Writer::value(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: put("null"); return;
    case Value::value_t::boolean: put(v.get<bool>() ? "true" : "false"); return;
    case Value::value_t::number_integer: write_integer(v.get<std::int64_t>(), *this); return;
    case Value::value_t::number_unsigned: write_integer(v.get<std::uint64_t>(), *this); return;
    case Value::value_t::number_float: {
        double d = v.get<double>();
        // JSON has no NaN or infinity: null, as nlohmann writes them.
        if (!std::isfinite(d)) {
            put("null");
            return;
        }
        // nlohmann's own digits and layout (shortest round trip, ".0" on whole values,
        // fixed notation below 1e15), so that our text and theirs agree byte for byte.
        char digits[64];
        char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, d);
        put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return;
    }
    case Value::value_t::string: string(v.get_ref<const std::string&>()); return;
    case Value::value_t::array: {
        put('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) put(',');
            first = false;
            value(e);
        }
        put(']');
        return;
    }
    case Value::value_t::object:
        object(v, [this](const std::string&, const Value& e) { value(e); });
        return;
    case Value::value_t::binary:
    case Value::value_t::discarded: break;
    }
    throw ValueError("the document holds a value that JSON cannot store");
}

std::string to_text(const Value& v) {
    std::string text;
    Writer out([&text](std::string_view s) { text.append(s); });
    out.value(v);
    out.flush();
    return text;
}

}  // namespace orvan::json
