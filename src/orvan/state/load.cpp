#include "orvan/state/load.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include "orvan/core/base64.h"
#include "orvan/core/errors.h"
#include "orvan/core/progress.h"
#include "orvan/core/pytext.h"
#include "orvan/core/utf8.h"
#include "orvan/state/cell.h"
#include "orvan/state/piece.h"

namespace orvan::state {

namespace {

// ---- JSON text ------------------------------------------------------------------
//
// A strict RFC 8259 reader into ordered values, reading the file through a window
// rather than whole: a large project is mostly Base64 image text, and fresh memory
// for all of it costs more than the decoding. Each piece's "image" string is decoded
// straight from the window into bytes, kept as a binary value. Integers stay exact
// (int64, else uint64).

class JsonReader {
public:
    explicit JsonReader(QFile& file) : file_(file) {
        // Room for the whole file, touched only as far as the window reaches: a chunk,
        // or the longest image string.
        qint64 size = file.size();
        cap_ = std::max<std::size_t>(kChunk, size > 0 ? static_cast<std::size_t>(size) + 1 : 0);
        buf_.reset(new char[cap_]);
        p_ = end_ = buf_.get();
    }

    Value document() {
        skip_bom();
        skip_ws();
        Value v = value(Ctx::Root);
        skip_ws();
        if (avail()) fail("extra data after the document");
        return v;
    }

private:
    // Where a value stands: only the piece records' "image" strings are decoded.
    enum class Ctx { Other, Root, Pieces, Piece };
    static constexpr int kMaxDepth = 256;
    static constexpr std::size_t kChunk = 1 << 20;

    [[noreturn]] void fail(const std::string& why) const {
        auto at = static_cast<std::int64_t>(base_ + static_cast<std::uint64_t>(p_ - buf_.get()));
        throw ValueError("invalid JSON at char " + py::repr(at) + ": " + why);
    }

    // Reads up to n bytes after the window's data; false at the end of the file.
    bool read_more(std::size_t n) {
        std::size_t used = static_cast<std::size_t>(end_ - buf_.get());
        if (used == cap_) {
            // The file grew since it was opened: make room.
            std::size_t cap = cap_ * 2;
            std::unique_ptr<char[]> bigger(new char[cap]);
            std::memcpy(bigger.get(), buf_.get(), used);
            p_ = bigger.get() + (p_ - buf_.get());
            buf_ = std::move(bigger);
            cap_ = cap;
            end_ = buf_.get() + used;
        }
        n = std::min(n, cap_ - used);
        qint64 got = file_.read(end_, static_cast<qint64>(n));
        if (got < 0) throw OSError("cannot read the project file: " + file_.errorString().toStdString());
        end_ += got;
        return got > 0;
    }

    // Moves the unread rest of the window to its start.
    void compact() {
        std::size_t rest = static_cast<std::size_t>(end_ - p_);
        base_ += static_cast<std::uint64_t>(p_ - buf_.get());
        std::memmove(buf_.get(), p_, rest);
        p_ = buf_.get();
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

    Value value(Ctx ctx) {
        if (!avail()) fail("expecting a value");
        switch (*p_) {
        case '{': return object(ctx);
        case '[': return array(ctx);
        case '"': return Value(string());
        case 't': return literal("true", Value(true));
        case 'f': return literal("false", Value(false));
        case 'n': return literal("null", Value(nullptr));
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
            fail("expecting a value");
        }
    }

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

    Value object(Ctx ctx) {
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
                Value item;
                if (ctx == Ctx::Root && key == "pieces") item = value(Ctx::Pieces);
                else if (ctx == Ctx::Piece && key == "image" && avail() && *p_ == '"') item = image();
                else item = value(Ctx::Other);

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

    Value array(Ctx ctx) {
        enter();
        ++p_;
        Value v = Value::array();
        auto& items = v.get_ref<Value::array_t&>();
        skip_ws();
        if (avail() && *p_ == ']') {
            ++p_;
            --depth_;
            return v;
        }
        for (;;) {
            skip_ws();
            items.push_back(value(ctx == Ctx::Pieces ? Ctx::Piece : Ctx::Other));
            skip_ws();
            if (avail() && *p_ == ',') {
                ++p_;
                continue;
            }
            expect(']');
            --depth_;
            return v;
        }
    }

    // The image string, decoded where it lies: the window widens until it holds the
    // whole string. Base64 needs no escapes, but an escaped form is still valid JSON
    // and is decoded after unescaping.
    Value image() {
        compact();  // the opening quote now starts the window
        std::size_t scanned = 1;
        for (;;) {
            std::size_t have = static_cast<std::size_t>(end_ - p_);
            const char* from = p_ + scanned;
            const void* quote = scanned < have ? std::memchr(from, '"', have - scanned) : nullptr;
            if (quote) {
                const char* start = p_ + 1;
                const char* stop = static_cast<const char*>(quote);
                auto length = static_cast<std::size_t>(stop - start);
                if (std::memchr(start, '\\', length)) break;
                Value v = Value::binary(base64::decode(std::string_view(start, length)));
                p_ += (stop - p_) + 1;
                return v;
            }
            scanned = have;
            if (!read_more(std::max<std::size_t>(kChunk, have))) break;  // unterminated: string() says so
        }
        return Value::binary(base64::decode(string()));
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
            if (token.size() > 4096) fail("number too long");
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

    QFile& file_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    std::uint64_t base_ = 0;  // file offset of the window's first byte
    char* p_ = nullptr;
    char* end_ = nullptr;
    int depth_ = 0;
    // One list of pending entries per nesting level, made up front so none moves.
    std::vector<std::vector<std::pair<std::string, Value>>> scratch_ =
        std::vector<std::vector<std::pair<std::string, Value>>>(kMaxDepth + 2);
};

// ---- checked access to the records ----------------------------------------------

std::string quoted(const char* key) { return py::repr(key); }

const Value& need(const Value& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) throw KeyError(quoted(key));
    return *it;
}

// The member to move out of a record the caller hands over, or to copy from a const one.
template <typename Rec>
Rec& take(Rec& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) throw KeyError(quoted(key));
    return *it;
}

[[noreturn]] void wrong_type(const char* key, const char* expected, const Value& v) {
    throw ValueError(quoted(key) + " must be " + expected + ", not " + v.type_name());
}

std::int64_t need_int(const Value& record, const char* key) {
    const Value& v = need(record, key);
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw ValueError(quoted(key) + " is out of the 64-bit range");
        return v.get<std::int64_t>();
    }
    wrong_type(key, "an integer", v);
}

std::string need_text(const Value& record, const char* key) {
    const Value& v = need(record, key);
    if (!v.is_string()) wrong_type(key, "a string", v);
    return v.get<std::string>();
}

const Value& need_number(const Value& record, const char* key) {
    const Value& v = need(record, key);
    if (!v.is_number()) wrong_type(key, "a number", v);
    return v;
}

const Value& need_number_or_null(const Value& record, const char* key) {
    const Value& v = need(record, key);
    if (!v.is_number() && !v.is_null()) wrong_type(key, "a number or null", v);
    return v;
}

double as_double(const Value& v) {
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    return v.get<double>();
}

Number as_number(const Value& v) {
    if (v.is_number_float()) return Number(v.get<double>());
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return Number(static_cast<double>(v.get<std::uint64_t>()));
    return Number(v.get<std::int64_t>());
}

// Python's truth test of a JSON value.
bool truthy(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float: return v.get<double>() != 0.0;
    case Value::value_t::string:
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    default: return true;
    }
}

std::vector<std::int64_t> image_shape(const Value& record) {
    const Value& v = need(record, "image_shape");
    if (!v.is_array()) wrong_type("image_shape", "a list of integers", v);
    std::vector<std::int64_t> shape;
    for (const Value& d : v) {
        if (!d.is_number_integer()) throw ValueError("'image_shape' must hold integers, not " + std::string(d.type_name()));
        if (d.is_number_unsigned() ? d.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                                   : d.get<std::int64_t>() < 0)
            throw ValueError("'image_shape' holds a negative or oversized dimension");
        shape.push_back(d.get<std::int64_t>());
    }
    NdArray::element_count(shape);  // ValueError when the product overflows
    return shape;
}

// The image with the stored shape. Wider elements are read when "dtype" names them and
// the byte count fits; otherwise the bytes must be one per element (8-bit).
// The image bytes are the decoded binary value the reader leaves there (moved out of
// a record handed over), or Base64 text in a document built some other way.
template <typename Rec>
std::shared_ptr<NdArray> piece_image(Rec& record) {
    auto it = record.find("image");
    if (it == record.end()) throw KeyError(quoted("image"));
    std::vector<std::uint8_t> bytes;
    if (it->is_binary()) {
        bytes = std::move(it->get_binary());
        if constexpr (!std::is_const_v<Rec>) *it = nullptr;
    } else if (it->is_string()) {
        bytes = base64::decode(it->template get_ref<const std::string&>());
    } else {
        wrong_type("image", "Base64 text", *it);
    }
    std::vector<std::int64_t> shape = image_shape(record);
    std::size_t count = NdArray::element_count(shape);

    DType dtype = DType::UInt8;
    auto stored = record.find("dtype");
    DType named;
    if (stored != record.end() && stored->is_string() && dtype_from_name(stored->template get<std::string>(), named)) {
        std::size_t size = dtype_size(named);
        if (count <= bytes.size() / size && count * size == bytes.size()) dtype = named;
    }
    if (count * dtype_size(dtype) != bytes.size() || (dtype == DType::UInt8 && count != bytes.size())) {
        std::vector<std::string> dims;
        for (auto d : shape) dims.push_back(py::repr(d));
        throw ValueError("cannot reshape array of size " + py::repr(static_cast<std::int64_t>(bytes.size())) +
                         " into shape " + py::tuple(dims));
    }
    return std::make_shared<NdArray>(dtype, std::move(shape), std::move(bytes));
}

std::vector<std::pair<double, double>> eval_region(const Value& record) {
    const Value& v = need(record, "eval_region");
    if (!v.is_array()) wrong_type("eval_region", "a list of [x, y] points", v);
    std::vector<std::pair<double, double>> points;
    for (const Value& p : v) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
            throw ValueError("'eval_region' must hold [x, y] points of two numbers");
        points.emplace_back(as_double(p[0]), as_double(p[1]));
    }
    return points;
}

std::vector<Number> cell_box(const Value& record) {
    const Value& v = need(record, "bbox");
    if (!v.is_array()) wrong_type("bbox", "a list of four numbers", v);
    if (v.size() != 4) throw ValueError("'bbox' must hold four numbers, not " + py::repr(static_cast<std::int64_t>(v.size())));
    std::vector<Number> box;
    for (const Value& n : v) {
        if (!n.is_number()) throw ValueError("'bbox' must hold numbers, not " + std::string(n.type_name()));
        box.push_back(as_number(n));
    }
    return box;
}

template <typename Rec>
std::shared_ptr<Cell> load_cell(Rec& rec, const std::shared_ptr<Piece>& piece) {
    CellArgs args;
    args.id = need_int(rec, "id");
    args.parent = piece;
    args.score = as_double(need_number(rec, "score"));
    args.type = need_text(rec, "type");
    args.frequency = need_number_or_null(rec, "frequency");
    args.bbox = cell_box(rec);
    auto cell = std::make_shared<Cell>(std::move(args));

    const Value& truth = need(rec, "ground_truth");
    if (!truth.is_boolean()) wrong_type("ground_truth", "true or false", truth);
    cell->setGroundTruth(truth.get<bool>());
    // The record is not read again: its values move into the cell.
    cell->set_line_to_path(std::move(take(rec, "line_to_path")));
    if (auto it = rec.find("image_adjustments_at_creation"); it != rec.end()) {
        if (!it->is_null() && !it->is_array())
            wrong_type("image_adjustments_at_creation", "null or a list of adjustments", *it);
        cell->set_image_adjustments_at_creation(std::move(*it));
    }
    if (auto it = rec.find("creator"); it != rec.end()) cell->set_creator(std::move(*it));
    if (auto it = rec.find("has_been_edited"); it != rec.end() && truthy(*it)) cell->set_as_edited();
    return cell;
}

template <typename Rec>
std::shared_ptr<Piece> load_piece(Rec& rec, const std::shared_ptr<Cochlea>& cochlea) {
    if (!rec.is_object()) throw ValueError("a piece record must be an object, not " + std::string(rec.type_name()));
    auto image = piece_image(rec);
    std::string filename = need_text(rec, "filename");
    std::int64_t id = need_int(rec, "id");
    auto piece = std::make_shared<Piece>(std::move(image), std::move(filename), id, cochlea);

    piece->set_freq_path(std::move(take(rec, "freq_path")));
    piece->set_microscopy_type(need_text(rec, "microscopy_type"));
    piece->set_microscopy_zoom(need_text(rec, "microscopy_zoom"));
    piece->set_animal(need_text(rec, "animal"));
    piece->set_relative_order(need_int(rec, "relative_order"));
    const Value& cell_thr = need_number(rec, "cell_thr");
    const Value& nms_thr = need_number(rec, "nms_thr");
    piece->set_thresholds({cell_thr, nms_thr});
    const Value& labels = need(rec, "stain_label");
    if (!labels.is_object()) wrong_type("stain_label", "an object", labels);
    piece->set_stain_labels(labels);
    const Value& pixel = need(rec, "pixel_size_xy");
    if (!pixel.is_number() && !pixel.is_boolean()) wrong_type("pixel_size_xy", "a number (or false when unset)", pixel);
    piece->set_xy_pixel_size(pixel);
    piece->set_eval_region(eval_region(rec));
    piece->set_eval_region_boxes(std::move(take(rec, "eval_region_boxes")));
    piece->set_apical_freq(need_number_or_null(rec, "apical_freq"));
    piece->set_basal_freq(need_number_or_null(rec, "basal_freq"));
    std::string name = need_text(rec, "user_set_name");
    if (gui::OutlineEntry* row = piece->tree_entry()) row->setText(0, QString::fromStdString(name));

    auto& cells = take(rec, "children");
    if (!cells.is_array()) wrong_type("children", "a list of cell records", cells);
    ProgressBar bar(cells.size());
    for (auto& c : cells) {
        if (!c.is_object()) throw ValueError("a cell record must be an object, not " + std::string(c.type_name()));
        const Value& kind = need(c, "stateitem");
        if (kind.is_string() && kind.template get_ref<const std::string&>() == "Cell") piece->add_child(load_cell(c, piece));
        bar.step();
    }
    return piece;
}

// The tree and hints of a document; members move out of a document handed over.
template <typename Doc>
LoadResult build(Doc& doc) {
    if (!doc.is_object()) throw ValueError("a project file must hold a JSON object, not " + std::string(doc.type_name()));

    auto cochlea = std::make_shared<Cochlea>(need_int(doc, "id"), nullptr);
    auto pit = doc.find("pieces");
    if (pit == doc.end()) throw KeyError(quoted("pieces"));
    if (!pit->is_array()) wrong_type("pieces", "a list of piece records", *pit);
    for (auto& rec : *pit) {
        auto piece = load_piece(rec, cochlea);
        cochlea->add_child(piece);
        cochlea->set_selected_children(piece->id);
    }

    LoadResult result;
    result.cochlea = std::move(cochlea);
    if (auto it = doc.find("style_hint"); it != doc.end()) result.style_hint = std::move(*it);
    if (auto it = doc.find("render_hint"); it != doc.end()) result.render_hint = std::move(*it);
    return result;
}

}  // namespace

NdArray base64_to_array(std::string_view string) {
    std::vector<std::uint8_t> bytes = base64::decode(string);
    auto n = static_cast<std::int64_t>(bytes.size());
    return NdArray(DType::UInt8, {n}, std::move(bytes));
}

Value read_project_document(const std::string& filepath) {
    QFile file(QString::fromStdString(filepath));
    QFileInfo info(file);
    if (!info.exists()) throw OSError("No such file or directory: " + py::repr(filepath));
    if (info.isDir()) throw OSError("Is a directory: " + py::repr(filepath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw OSError("cannot open " + py::repr(filepath) + ": " + file.errorString().toStdString());
    return JsonReader(file).document();
}

LoadResult load(const Value& document) { return build(document); }

std::optional<LoadResult> load_orvan_file(const std::string& filepath) {
    if (!QFileInfo::exists(QString::fromStdString(filepath))) return std::nullopt;
    Value doc = read_project_document(filepath);
    return build(doc);
}

}  // namespace orvan::state
