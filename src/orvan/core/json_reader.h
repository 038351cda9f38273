#pragma once
// A strict JSON reader (RFC 8259) into ordered values, over a file read through a
// window that grows on demand, or over bytes in memory. It knows no schema: a caller's
// hooks may take chosen strings' text where it lies (a long Base64 image is decoded
// without a copy of its text), and a top-level array can be handed over one element
// at a time. Integers stay exact (int64, else uint64); a repeated key keeps its first
// place and takes the last value, as Python's json does.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "orvan/core/value.h"

namespace orvan::json {

// Deeper nesting and longer number tokens are refused (ValueError): they have no use in
// our files and would otherwise let a small file exhaust the stack or the time.
inline constexpr int kMaxDepth = 256;
inline constexpr std::size_t kMaxNumberLength = 4096;

// One step of the way from the root to a value: a member's key, or an element's index.
struct Step {
    const std::string* key = nullptr;  // null for an array element
    std::size_t index = 0;
    bool is(std::string_view k) const { return key && *key == k; }
    bool is_index() const { return key == nullptr; }
};
using Path = std::span<const Step>;

class ReaderHooks {
public:
    virtual ~ReaderHooks() = default;
    // Whether the string value at `at` goes to decode_string() instead of becoming text.
    virtual bool decodes_string(Path at) const = 0;
    // The value to store for that string, from its text with escapes resolved; the view
    // is valid only during the call.
    virtual Value decode_string(Path at, std::string_view text) = 0;
};

class Reader {
public:
    // Over bytes that the caller keeps alive while reading.
    explicit Reader(std::string_view bytes);
    // Over the file at `path`, opened now: OSError when nothing is there, it is a folder
    // or it cannot be opened.
    static Reader open(const std::string& path);
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // Not owned; must outlive the reading.
    void set_hooks(ReaderHooks* hooks);
    // The longest stretch of text held at once (a string given to the hooks). A file
    // is never held beyond its size; a stream of unknown size only up to this.
    void set_max_window(std::size_t bytes);

    // The whole document. ValueError for text that is not exactly one JSON value (or
    // too large to hold in memory), OSError when reading fails.
    Value document();
    // A document that is an array, each element handed to `each` as soon as it is read
    // and not kept. The same errors; elements before a fault have been handed over.
    void elements(const std::function<void(Value&&)>& each);

private:
    class Impl;
    explicit Reader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The document in `bytes` (no hooks): the errors of Reader::document().
Value parse(std::string_view bytes);

}  // namespace orvan::json
