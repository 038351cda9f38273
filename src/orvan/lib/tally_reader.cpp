#include "orvan/lib/tally_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "orvan/core/errors.h"
#include "orvan/core/out_of_memory.h"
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

// Whether element `e` lies outside any namespace, given whether its parent does: a default
// namespace declared on `e` itself decides, otherwise the parent's state carries over. A
// prefixed name never equals a plain tag, so prefixes need no test.
bool outside_namespace(const pugi::xml_node& e, bool parent_outside) {
    pugi::xml_attribute ns = e.attribute("xmlns");
    return ns ? *ns.value() == '\0' : parent_outside;
}

// `n` or the first element among its following siblings; null when there is none.
pugi::xml_node element_from(pugi::xml_node n) {
    while (n && n.type() != pugi::node_element) n = n.next_sibling();
    return n;
}

// What the boxes depend on, gathered in one walk: the plain "object", "bndbox" and "name"
// elements in document order. An object's subtree is a contiguous run of each list, so
// an object keeps where its runs start and how many pairs they give.
struct Gathered {
    struct Object {
        std::size_t first_bndbox, first_name, pairs;
    };
    std::vector<Object> objects;
    std::vector<pugi::xml_node> bndboxes, names;
};

// One pass over the elements below and including `root`. The namespace state is carried
// down on an explicit stack of the open elements, as deep as the document, never the
// call stack.
Gathered gather(const pugi::xml_node& root) {
    constexpr std::size_t no_object = static_cast<std::size_t>(-1);
    struct Open {
        bool outside;
        std::size_t object;
    };
    Gathered g;
    std::vector<Open> open;
    pugi::xml_node e = root;
    while (e) {
        bool outside = outside_namespace(e, open.empty() || open.back().outside);
        std::size_t object = no_object;
        if (outside) {
            std::string_view tag = e.name();
            if (tag == "object") {
                object = g.objects.size();
                g.objects.push_back({g.bndboxes.size(), g.names.size(), 0});
            } else if (tag == "bndbox") {
                g.bndboxes.push_back(e);
            } else if (tag == "name") {
                g.names.push_back(e);
            }
        }
        open.push_back({outside, object});
        if (pugi::xml_node child = element_from(e.first_child())) {
            e = child;
            continue;
        }
        // Close `e` and each ancestor whose subtree is done, up to the next sibling.
        for (;;) {
            if (std::size_t k = open.back().object; k != no_object) {
                Gathered::Object& o = g.objects[k];
                o.pairs = std::min(g.bndboxes.size() - o.first_bndbox, g.names.size() - o.first_name);
            }
            open.pop_back();
            if (open.empty()) return g;  // `e` is the root
            if (pugi::xml_node next = element_from(e.next_sibling())) {
                e = next;
                break;
            }
            e = e.parent();
        }
    }
    return g;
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
        // A bndbox lies outside any namespace, so its children do unless they declare one.
        pugi::xml_node coord;
        for (pugi::xml_node c = element_from(bndbox.first_child()); c; c = element_from(c.next_sibling())) {
            if (std::strcmp(c.name(), tags[k]) == 0 && outside_namespace(c, true)) {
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

BoxesAndLabels read_boxes_and_labels(const std::string& f, std::size_t max_boxes) {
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

    const Gathered g = gather(root);
    // Each name's class, 0 when its text names none, and for each position the first name
    // from there on that has a class: objects nested in objects share their names, so
    // skipping the classless ones in one step keeps the time linear in the output.
    std::vector<std::int64_t> classes(g.names.size(), 0);
    for (std::size_t j = 0; j < g.names.size(); ++j) {
        std::string label = own_text(g.names[j]);
        if (label == "OHC")
            classes[j] = CellClassId::OHC;
        else if (label == "IHC")
            classes[j] = CellClassId::IHC;
    }
    std::vector<std::size_t> next_named(g.names.size() + 1, g.names.size());
    for (std::size_t j = g.names.size(); j-- > 0;) next_named[j] = classes[j] != 0 ? j : next_named[j + 1];
    // The size of the result, from the count of names with a class before each position,
    // before any box is built: nesting makes it grow with the square of the depth.
    std::vector<std::size_t> named_before(g.names.size() + 1, 0);
    for (std::size_t j = 0; j < g.names.size(); ++j) named_before[j + 1] = named_before[j] + (classes[j] != 0);
    std::size_t total = 0;
    for (const Gathered::Object& o : g.objects) {
        const std::size_t n = named_before[o.first_name + o.pairs] - named_before[o.first_name];
        if (n > max_boxes - total)
            throw ValueError("too many boxes: the objects of " + py::repr(f) + " pair more than " +
                             std::to_string(max_boxes) + " named boxes (nested objects pair the boxes below them again)");
        total += n;
    }
    // A box is read when first paired, so the first bad one fails as in a plain walk.
    std::vector<std::optional<Box>> read_boxes(g.bndboxes.size());

    BoxesAndLabels out;
    auto& boxes = out.first;
    auto& labels = out.second;
    boxes.reserve(total);
    labels.reserve(total);
    for (const Gathered::Object& o : g.objects) {
        const std::size_t end = o.first_name + o.pairs;
        for (std::size_t j = next_named[o.first_name]; j < end; j = next_named[j + 1]) {
            const std::size_t b = o.first_bndbox + (j - o.first_name);
            if (!read_boxes[b]) read_boxes[b] = read_box(g.bndboxes[b]);
            boxes.push_back(*read_boxes[b]);
            labels.push_back(classes[j]);
        }
    }
    return out;
}

}  // namespace

BoxesAndLabels data_from_xml(const std::string& f, std::size_t max_boxes) {
    return with_oom_as_value_error([&] { return read_boxes_and_labels(f, max_boxes); },
                                   [&] { return "not enough memory to read the boxes of " + py::repr(f); });
}

std::vector<std::shared_ptr<state::Cell>> cells_from_xml(const std::string& f,
                                                        const std::shared_ptr<state::StateItem>& parent) {
    auto [boxes, labels] = data_from_xml(f, kMaxCells);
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
