#include "orvan/core/json_reader.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/out_of_memory.h"
#include "orvan/core/pytext.h"
#include "orvan/core/utf8.h"

namespace orvan::json {

namespace {

// Where the bytes come from when they are not all in memory.
class FileSource {
public:
    explicit FileSource(const std::string& path) : file_(QString::fromStdString(path)) {
        QFileInfo info(file_);
        if (!info.exists()) throw OSError("No such file or directory: " + py::repr(path));
        if (info.isDir()) throw OSError("Is a directory: " + py::repr(path));
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw OSError("cannot open " + py::repr(path) + ": " + file_.errorString().toStdString());
    }
    // The size the file gives itself, or none for a stream.
    std::uint64_t known_size() const {
        return file_.isSequential() ? 0 : static_cast<std::uint64_t>(std::max<qint64>(file_.size(), 0));
    }
    std::size_t read(char* into, std::size_t n) {
        qint64 got = file_.read(into, static_cast<qint64>(n));
        if (got < 0) throw OSError("cannot read " + py::repr(file_.fileName().toStdString()) + ": " +
                                   file_.errorString().toStdString());
        return static_cast<std::size_t>(got);
    }

private:
    QFile file_;
};

}  // namespace

// The parser. Over a file, the bytes sit in a window that starts at one chunk and
// grows only while one string handed to the hooks must be held whole; fresh memory
// for a whole file of image text would cost more than the decoding. Over bytes in
// memory, the window is those bytes.
class Reader::Impl {
public:
    explicit Impl(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()), start_(p_) {}
    explicit Impl(const std::string& path) : source_(std::make_unique<FileSource>(path)) {
        known_size_ = source_->known_size();
        cap_ = kChunk;
        if (known_size_ && known_size_ < cap_) cap_ = static_cast<std::size_t>(known_size_) + 1;
        buf_ = static_cast<char*>(std::malloc(cap_));
        if (!buf_) throw ValueError("not enough memory to read the JSON text");
        p_ = end_ = start_ = buf_;
    }
    ~Impl() { std::free(buf_); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ReaderHooks* hooks_ = nullptr;
    std::size_t max_window_ = std::numeric_limits<std::size_t>::max();

    // Sizes come from the file: running out of memory for them is the file's fault.
    template <typename F>
    auto with_oom_as_value_error(F&& f) {
        return orvan::with_oom_as_value_error(std::forward<F>(f), [&] {
            return "not enough memory to read the JSON text (at char " + py::repr(offset()) + ")";
        });
    }


    Value document() {
        return with_oom_as_value_error([&] {
            skip_bom();
            skip_ws();
            Value v = value();
            skip_ws();
            if (avail()) fail("extra data after the document");
            return v;
        });
    }

    void elements(const std::function<void(Value&&)>& each) {
        with_oom_as_value_error([&] {
            skip_bom();
            skip_ws();
            if (!avail() || *p_ != '[') fail("expecting '['");
            array_items(each);
            skip_ws();
            if (avail()) fail("extra data after the document");
            return 0;
        });
    }

private:
    static constexpr std::size_t kChunk = 1 << 20;

    std::int64_t offset() const { return static_cast<std::int64_t>(base_ + static_cast<std::uint64_t>(p_ - start_)); }

    [[noreturn]] void fail(const std::string& why) const {
        throw ValueError("invalid JSON at char " + py::repr(offset()) + ": " + why);
    }

    // Reads up to n bytes after the window's data; false at the end of the input.
    bool read_more(std::size_t n) {
        if (!source_) return false;
        std::size_t used = static_cast<std::size_t>(end_ - buf_);
        if (used == cap_) grow(used);
        n = std::min(n, cap_ - used);
        std::size_t got = source_->read(buf_ + used, n);
        end_ += got;
        return got > 0;
    }

    // A larger window: twice the size, but no more than the file holds (unless it grew
    // since it was opened) nor the caller's limit.
    void grow(std::size_t used) {
        std::size_t cap = cap_ > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                              : cap_ * 2;
        std::uint64_t rest = known_size_ > base_ ? known_size_ - base_ : 0;  // what is left of the file, from the window on
        if (rest + 1 > used && rest + 1 < cap) cap = static_cast<std::size_t>(rest + 1);
        cap = std::min(cap, std::max(max_window_, cap_ + 1));
        if (used >= max_window_)
            throw ValueError("a string at char " + py::repr(offset()) + " is longer than the reader's limit of " +
                             py::repr(static_cast<std::int64_t>(max_window_)) + " bytes");
        char* bigger = static_cast<char*>(std::realloc(buf_, cap));
        if (!bigger)
            throw ValueError("not enough memory for a string of " + py::repr(static_cast<std::int64_t>(cap)) +
                             " bytes at char " + py::repr(offset()));
        p_ = bigger + (p_ - buf_);
        end_ = bigger + used;
        start_ = buf_ = bigger;
        cap_ = cap;
    }

    // Moves the unread rest of the window to its start.
    void compact() {
        if (!source_) return;
        std::size_t rest = static_cast<std::size_t>(end_ - p_);
        base_ += static_cast<std::uint64_t>(p_ - buf_);
        std::memmove(buf_, p_, rest);
        p_ = buf_;
        end_ = p_ + rest;
    }

    // Whether a byte is there to read, refilling the window when it is used up.
    bool avail() {
        if (p_ != end_) return true;
        compact();
        return read_more(kChunk);
    }

    void skip_bom() {
        if (!avail()) return;
        while (end_ - p_ < 3 && read_more(kChunk)) {
        }
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    }

    void skip_ws() {
        while (avail() && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    void expect(char c) {
        if (!avail() || *p_ != c) fail(std::string("expecting '") + c + "'");
        ++p_;
    }

    Value value() {
        if (!avail()) fail("expecting a value");
        switch (*p_) {
        case '{': return object();
        case '[': return array();
        case '"':
            if (hooks_ && hooks_->decodes_string(path())) return decoded_string();
            return Value(string());
        case 't': return literal("true", Value(true));
        case 'f': return literal("false", Value(false));
        case 'n': return literal("null", Value(nullptr));
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
            fail("expecting a value");
        }
    }

    Path path() const { return Path(path_.data(), path_.size()); }

    Value literal(std::string_view word, Value v) {
        for (char c : word) {
            if (!avail() || *p_ != c) fail("expecting a value");
            ++p_;
        }
        return v;
    }

    void enter() {
        if (++depth_ > kMaxDepth) fail("nested too deeply");
    }

    Value object() {
        enter();
        ++p_;
        // Entries gather in a scratch list first: the map's own vector holds const keys,
        // so growing it would copy every value (images included) instead of moving them.
        auto& entries = scratch_[static_cast<std::size_t>(depth_)];
        entries.clear();
        std::unordered_map<std::string, std::size_t> index;  // only for large objects
        skip_ws();
        if (avail() && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                skip_ws();
                if (!avail() || *p_ != '"') fail("expecting a property name in double quotes");
                std::string key = string();
                skip_ws();
                expect(':');
                skip_ws();
                path_.push_back(Step{&key, 0});
                Value item = value();
                path_.pop_back();

                // A repeated key keeps its first place and takes the last value, as in Python.
                std::size_t found = entries.size();
                if (entries.size() <= 16) {
                    for (std::size_t i = 0; i < entries.size(); ++i)
                        if (entries[i].first == key) found = i;
                } else {
                    if (index.empty())
                        for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
                    auto it = index.find(key);
                    if (it != index.end()) found = it->second;
                }
                if (found < entries.size()) {
                    entries[found].second = std::move(item);
                } else {
                    if (!index.empty()) index.emplace(key, entries.size());
                    entries.emplace_back(std::move(key), std::move(item));
                }

                skip_ws();
                if (avail() && *p_ == ',') {
                    ++p_;
                    continue;
                }
                expect('}');
                break;
            }
        }
        Value v = Value::object();
        auto& map = v.get_ref<Value::object_t&>();
        map.reserve(entries.size());
        // The map's own insert would search it linearly; the keys are unique already.
        for (auto& [k, e] : entries) static_cast<Value::object_t::Container&>(map).emplace_back(std::move(k), std::move(e));
        entries.clear();
        --depth_;
        return v;
    }

    Value array() {
        Value v = Value::array();
        auto& items = v.get_ref<Value::array_t&>();
        array_items([&](Value&& item) { items.push_back(std::move(item)); });
        return v;
    }

    // The elements of the array that starts at the cursor, each handed over as it is read.
    template <typename F>
    void array_items(F&& each) {
        enter();
        ++p_;
        skip_ws();
        if (avail() && *p_ == ']') {
            ++p_;
            --depth_;
            return;
        }
        for (std::size_t i = 0;; ++i) {
            skip_ws();
            path_.push_back(Step{nullptr, i});
            each(value());
            path_.pop_back();
            skip_ws();
            if (avail() && *p_ == ',') {
                ++p_;
                continue;
            }
            expect(']');
            --depth_;
            return;
        }
    }

    // A string for the hooks, taken where it lies: the window widens until it holds the
    // whole string. Each stretch read is checked on the way, so that text with escapes,
    // control characters or non-ASCII bytes leaves for the checked path at once (and a
    // huge file of garbage is not read in whole first).
    Value decoded_string() {
        compact();  // the opening quote now starts the window
        std::size_t scanned = 1;
        for (;;) {
            std::size_t have = static_cast<std::size_t>(end_ - p_);
            const char* from = p_ + scanned;
            const void* quote = scanned < have ? std::memchr(from, '"', have - scanned) : nullptr;
            const char* stop = quote ? static_cast<const char*>(quote) : p_ + have;
            if (!plain(from, static_cast<std::size_t>(stop - from))) break;
            if (quote) {
                const char* start = p_ + 1;
                Value v = hooks_->decode_string(path(), std::string_view(start, static_cast<std::size_t>(stop - start)));
                p_ = stop + 1;
                return v;
            }
            scanned = have;
            if (!read_more(std::max<std::size_t>(kChunk, have))) break;  // unterminated: string() says so
        }
        std::string text = string();
        return hooks_->decode_string(path(), text);
    }

    // Whether a string's text holds only printable ASCII without escapes, so that it is
    // its own value; anything else goes the checked way. Sixteen bytes at a time: this
    // runs over every image.
    static bool plain(const char* s, std::size_t n) {
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i space = _mm_set1_epi8(0x20), backslash = _mm_set1_epi8('\\');
        __m128i bad = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // Signed: bytes from 0x80 up count as below the space too.
            bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, backslash)));
            if ((i & 4095) == 0 && _mm_movemask_epi8(bad)) return false;
        }
        if (_mm_movemask_epi8(bad)) return false;
#endif
        for (; i < n; ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c >= 0x80 || c == '\\') return false;
        }
        return true;
    }

    // The next byte of a string, or a failure at the end of the file.
    unsigned char next_in_string() {
        if (!avail()) fail("unterminated string");
        return static_cast<unsigned char>(*p_++);
    }

    static int hex_digit(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit(next_in_string());
            if (d < 0) fail("invalid \\u escape");
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    }

    static void put_utf8(unsigned cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // A multi-byte UTF-8 sequence whose first byte c was read; no overlong forms, no
    // surrogates, nothing above U+10FFFF.
    void utf8_sequence(unsigned char c, std::string& out) {
        std::size_t n;
        unsigned char lo, hi;
        if (!utf8::lead(c, n, lo, hi)) {
            --p_;
            fail("invalid UTF-8 in a string");
        }
        out += static_cast<char>(c);
        for (std::size_t k = 1; k < n; ++k) {
            if (!avail()) fail("unterminated string");
            auto b = static_cast<unsigned char>(*p_);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) fail("invalid UTF-8 in a string");
            out += static_cast<char>(b);
            ++p_;
        }
    }

    std::string string() {
        ++p_;  // the opening quote
        std::string out;
        for (;;) {
            if (!avail()) fail("unterminated string");
            const char* run = p_;
            while (p_ != end_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++p_;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) continue;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return out;
            }
            if (c < 0x20) fail("invalid control character in a string");
            ++p_;
            if (c >= 0x80) {
                utf8_sequence(c, out);
                continue;
            }
            switch (next_in_string()) {  // after the backslash
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xdc00 && cp <= 0xdfff) fail("lone surrogate in a \\u escape");
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    if (next_in_string() != '\\' || next_in_string() != 'u') fail("lone surrogate in a \\u escape");
                    unsigned low = hex4();
                    if (low < 0xdc00 || low > 0xdfff) fail("lone surrogate in a \\u escape");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                put_utf8(cp, out);
                break;
            }
            default: --p_; fail("invalid escape in a string");
            }
        }
    }

    // The characters a number may hold; the grammar is checked on the whole token.
    static bool number_char(char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }

    Value number() {
        std::string token;
        while (avail() && number_char(*p_)) {
            if (token.size() >= kMaxNumberLength) fail("number too long");
            token += *p_++;
        }
        const char* s = token.data();
        const char* e = s + token.size();
        const char* q = s;
        auto digits = [&] {
            if (q == e || *q < '0' || *q > '9') return false;
            while (q != e && *q >= '0' && *q <= '9') ++q;
            return true;
        };
        bool negative = q != e && *q == '-';
        if (negative) ++q;
        bool ok = true, integral = true;
        if (q != e && *q == '0') ++q;
        else ok = digits();
        if (ok && q != e && *q == '.') {
            ++q;
            ok = digits();
            integral = false;
        }
        if (ok && q != e && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q != e && (*q == '+' || *q == '-')) ++q;
            ok = digits();
            integral = false;
        }
        if (!ok || q != e) fail("invalid number " + py::repr(token));
        if (integral) {
            std::int64_t i;
            auto r = std::from_chars(s, e, i);
            if (r.ec == std::errc() && r.ptr == e) return Value(i);
            if (!negative) {
                std::uint64_t u;
                auto ru = std::from_chars(s, e, u);
                if (ru.ec == std::errc() && ru.ptr == e) return Value(u);
            }
        }
        double d;
        auto r = std::from_chars(s, e, d);
        if (r.ec == std::errc() && r.ptr == e) return Value(d);
        if (r.ec == std::errc::result_out_of_range) return Value(out_of_range(s, e, negative));
        fail("invalid number " + py::repr(token));
    }

    // A real beyond the double range reads as infinity, one below it as zero (strtod's rule).
    static double out_of_range(const char* s, const char* e, bool negative) {
        if (negative) ++s;
        bool seen = false, in_fraction = false;
        long long leading = 0, int_digits = 0;
        const char* q = s;
        for (; q != e && *q != 'e' && *q != 'E'; ++q) {
            if (*q == '.') {
                in_fraction = true;
                continue;
            }
            if (!seen && *q == '0') {
                if (in_fraction) ++leading;
                continue;
            }
            seen = true;
            if (!in_fraction) ++int_digits;
        }
        long long exp10 = 0;
        if (q != e) {
            ++q;
            bool neg = false;
            if (*q == '+' || *q == '-') neg = *q++ == '-';
            for (; q != e; ++q) exp10 = std::min<long long>(exp10 * 10 + (*q - '0'), 1'000'000'000LL);
            if (neg) exp10 = -exp10;
        }
        long long magnitude = (int_digits > 0 ? int_digits - 1 : -(leading + 1)) + exp10;
        double v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -v : v;
    }

    std::unique_ptr<FileSource> source_;
    std::uint64_t known_size_ = 0;
    char* buf_ = nullptr;  // owned when reading a file
    std::size_t cap_ = 0;
    std::uint64_t base_ = 0;  // offset of the window's first byte in the input
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    const char* start_ = nullptr;  // the window's first byte
    int depth_ = 0;
    std::vector<Step> path_ = std::vector<Step>();
    // One list of pending entries per nesting level, made up front so none moves.
    std::vector<std::vector<std::pair<std::string, Value>>> scratch_ =
        std::vector<std::vector<std::pair<std::string, Value>>>(kMaxDepth + 2);
};

Reader::Reader(std::string_view bytes) : impl_(std::make_unique<Impl>(bytes)) {}
Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader Reader::open(const std::string& path) { return Reader(std::make_unique<Impl>(path)); }
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

void Reader::set_hooks(ReaderHooks* hooks) { impl_->hooks_ = hooks; }
void Reader::set_max_window(std::size_t bytes) { impl_->max_window_ = std::max<std::size_t>(bytes, 1); }
Value Reader::document() { return impl_->document(); }
void Reader::elements(const std::function<void(Value&&)>& each) { impl_->elements(each); }

Value parse(std::string_view bytes) { return Reader(bytes).document(); }

}  // namespace orvan::json
