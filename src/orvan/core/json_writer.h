#pragma once
// Compact JSON text, byte for byte what nlohmann's dump() makes of the same value,
// written through a buffer to a sink of the caller's choosing. Long strings go to the
// sink without a copy, and a string can be written in parts (an image's Base64 text,
// encoded a few hundred kilobytes at a time), so a document never needs its text
// held whole.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "orvan/core/value.h"

namespace orvan::json {

class Writer {
public:
    using Sink = std::function<void(std::string_view)>;
    explicit Writer(Sink sink);

    // A whole value. ValueError for text that is not valid UTF-8 or a value JSON cannot
    // hold (binary); NaN and infinity become null, as in nlohmann's dump().
    void value(const Value& v);
    // A string value, escaped.
    void string(std::string_view s);
    // An object's members in order, each value written by `member(key, value)`.
    template <typename Member>
    void object(const Value& obj, Member&& member);
    // Text that goes out as it is: punctuation, or the parts of a string after its '"'.
    void put(char c) { buf_.push_back(c); }
    void put(std::string_view raw) {
        buf_.append(raw);
        if (buf_.size() >= kFlush) flush();
    }
    // The buffer itself, for a part appended in place; maybe_flush() after each part.
    std::string& buffer() { return buf_; }
    void maybe_flush() {
        if (buf_.size() >= kFlush) flush();
    }
    // Hands the buffered text to the sink. Call it once the document is complete.
    void flush();

private:
    static constexpr std::size_t kFlush = 1 << 20;
    Sink sink_;
    std::string buf_;
};

template <typename Member>
void Writer::object(const Value& obj, Member&& member) {
    put('{');
    bool first = true;
    for (const auto& [k, e] : obj.items()) {
        if (!first) put(',');
        first = false;
        string(k);
        put(':');
        member(k, e);
    }
    put('}');
}

// The text of a value: Writer::value() into a string.
std::string to_text(const Value& v);

}  // namespace orvan::json
