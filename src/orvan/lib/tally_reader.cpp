#include "orvan/lib/tally_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include <pugixml.hpp>

#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"
#include "orvan/state/cell.h"

namespace orvan::lib {
namespace {

// Box files come from outside: built-in entities and character references only (pugixml
// expands nothing else and never loads a DTD or touches the network). Whitespace-only
// text is kept so that a name such as " <![CDATA[OHC]]>" keeps its leading blank.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata;

// The open or read failure as Python words it: "[Errno 2] No such file or directory: 'x'".
OSError os_error(int err, const std::string& f) {
    return OSError("[Errno " + py::repr(static_cast<std::int64_t>(err)) + "] " + std::strerror(err) + ": " + py::repr(f));
}

std::string read_file(const std::string& f) {
    std::FILE* fp = std::fopen(f.c_str(), "rb");
    if (!fp) throw os_error(errno, f);
    std::string data;
    char chunk[65536];
    for (;;) {
        std::size_t n = std::fread(chunk, 1, sizeof chunk, fp);
        data.append(chunk, n);
        if (n < sizeof chunk) break;
    }
    bool failed = std::ferror(fp) != 0;
    int err = errno;
    std::fclose(fp);
    if (failed) throw os_error(err, f);
    return data;
}

// True when `e` is an element tagged `tag` outside any namespace: a prefixed name never
// matches, and neither does an element under a non-empty default namespace.
bool is_plain(const pugi::xml_node& e, const char* tag) {
    if (e.type() != pugi::node_element || std::strcmp(e.name(), tag) != 0) return false;
    for (pugi::xml_node n = e; n && n.type() == pugi::node_element; n = n.parent()) {
        pugi::xml_attribute ns = n.attribute("xmlns");
        if (ns) return *ns.value() == '\0';
    }
    return true;
}

// Calls visit(e) for each element of the subtree of `top` in document order, `top`
// included. Iterative, so deeply nested files cannot exhaust the stack.
template <class F>
void each_element(const pugi::xml_node& top, F&& visit) {
    pugi::xml_node n = top;
    while (n) {
        if (n.type() == pugi::node_element) visit(n);
        pugi::xml_node next = n.first_child();
        if (!next) {
            while (n != top && !n.next_sibling()) n = n.parent();
            if (n == top) break;
            next = n.next_sibling();
        }
        n = next;
    }
}

// The element's own text: the character data before its first child element, comments
// and processing instructions left out. Empty when there is none.
std::string own_text(const pugi::xml_node& e) {
    std::string text;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) break;
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    return text;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer literal as Python's int() reads text: blanks around, an optional sign,
// ASCII digits with single underscores between them. Values beyond 64 bits are refused.
std::int64_t parse_coordinate(const std::string& text, const char* tag) {
    auto invalid = [&] { return ValueError("invalid literal for int() with base 10: " + py::repr(text)); };
    std::string_view s = text;
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !is_digit(s.front()) || !is_digit(s.back())) throw invalid();
    // Accumulated as a negative number, whose range reaches the int64 minimum.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t v = 0;
    bool overflow = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') {
            if (!is_digit(s[i + 1]) || !is_digit(s[i - 1])) throw invalid();
            continue;
        }
        if (!is_digit(c)) throw invalid();
        int d = c - '0';
        if (v < (lowest + d) / 10) overflow = true;
        if (!overflow) v = v * 10 - d;
    }
    if (overflow || (!negative && v == lowest))
        throw ValueError(std::string("box coordinate ") + tag + " does not fit in a 64-bit integer: " + py::repr(text));
    return negative ? v : -v;
}

Box read_box(const pugi::xml_node& bndbox) {
    static const char* const tags[4] = {"xmin", "ymin", "xmax", "ymax"};
    Box box{};
    for (int k = 0; k < 4; ++k) {
        pugi::xml_node coord;
        for (pugi::xml_node c = bndbox.first_child(); c; c = c.next_sibling()) {
            if (is_plain(c, tags[k])) {
                coord = c;
                break;
            }
        }
        if (!coord) throw KeyError(std::string("bndbox has no ") + tags[k] + " element");
        std::string text = own_text(coord);
        if (text.empty()) throw ValueError(std::string("box coordinate ") + tags[k] + " has no text");
        box[k] = parse_coordinate(text, tags[k]);
    }
    return box;
}

}  // namespace

BoxesAndLabels data_from_xml(const std::string& f) {
    std::string data = read_file(f);
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(data.data(), data.size(), kParseOptions, pugi::encoding_auto);
    if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!parsed)
        throw ValueError(std::string(parsed.description()) + ": offset " +
                         py::repr(static_cast<std::int64_t>(parsed.offset)) + " of " + py::repr(f));
    // pugixml accepts several top-level elements; an XML document has exactly one.
    pugi::xml_node root;
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (root) throw ValueError("junk after document element: " + py::repr(f));
        root = c;
    }

    BoxesAndLabels out;
    auto& boxes = out.first;
    auto& labels = out.second;
    each_element(root, [&](const pugi::xml_node& obj) {
        if (!is_plain(obj, "object")) return;
        std::vector<pugi::xml_node> bndboxes, names;
        // The object itself is neither, so the walk may start at it.
        each_element(obj, [&](const pugi::xml_node& e) {
            if (is_plain(e, "bndbox"))
                bndboxes.push_back(e);
            else if (is_plain(e, "name"))
                names.push_back(e);
        });
        std::size_t pairs = std::min(bndboxes.size(), names.size());
        for (std::size_t i = 0; i < pairs; ++i) {
            std::string label = own_text(names[i]);
            std::int64_t cls;
            if (label == "OHC")
                cls = CellClassId::OHC;
            else if (label == "IHC")
                cls = CellClassId::IHC;
            else
                continue;
            boxes.push_back(read_box(bndboxes[i]));
            labels.push_back(cls);
        }
    });
    return out;
}

std::vector<std::shared_ptr<state::Cell>> cells_from_xml(const std::string& f,
                                                        const std::shared_ptr<state::StateItem>& parent) {
    auto [boxes, labels] = data_from_xml(f);
    std::vector<std::shared_ptr<state::Cell>> cells;
    cells.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        cells.push_back(std::make_shared<state::Cell>(state::CellArgs{
            .id = static_cast<std::int64_t>(i),
            .parent = parent,
            .score = 1.0,
            .type = labels[i] == CellClassId::OHC ? "OHC" : "IHC",
            .bbox = {Number(b[0]), Number(b[1]), Number(b[2]), Number(b[3])},
        }));
    }
    return cells;
}

}  // namespace orvan::lib
