#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/trees.h"
#include "orvan/core/errors.h"
#include "orvan/lib/tally_reader.h"

using namespace orvan;
using orvan::lib::Box;

namespace {

const std::string kThree = std::string(ORVAN_TEST_DATA_DIR) + "/three_objects.xml";

// Writes `xml` to a fresh file and returns its path.
class XmlFiles {
public:
    std::string write(const std::string& xml) {
        QString path = dir_.filePath(QString::number(++count_) + ".xml");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xml.data(), static_cast<qint64>(xml.size()));
        return path.toStdString();
    }
    std::string dir() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

std::string box(const std::string& x0, const std::string& y0, const std::string& x1, const std::string& y1) {
    return "<bndbox><xmin>" + x0 + "</xmin><ymin>" + y0 + "</ymin><xmax>" + x1 + "</xmax><ymax>" + y1 +
           "</ymax></bndbox>";
}
std::string object(const std::string& name, const std::string& bndbox) {
    return "<object><name>" + name + "</name>" + bndbox + "</object>";
}
std::string doc(const std::string& body) { return "<annotation>" + body + "</annotation>"; }

const std::string kBox = box("1", "2", "3", "4");

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Objects nested `depth` deep, each with its own name and box: each object pairs the
// boxes of its own level and all below, depth * (depth + 1) / 2 boxes in all.
std::string nested_named(int depth, const std::string& name, const std::string& bndbox = kBox) {
    return repeat("<object><name>" + name + "</name>" + bndbox, depth) + repeat("</object>", depth);
}

// The kind and message of the error that `run` ends with; an empty kind when it ends well.
struct Outcome {
    std::string kind, message;
};
Outcome outcome(const std::function<void()>& run) {
    try {
        run();
        return {};
    } catch (const std::exception& e) {
        return {error_kind(e), e.what()};
    }
}

// AddressSanitizer reserves terabytes of address space up front, so no cap fits under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCanCapAddressSpace = false;
#else
constexpr bool kCanCapAddressSpace = true;
#endif

// The stack maps pages as it grows, which a cap would stop with SIGSEGV: map them first.
[[gnu::noinline]] void grow_stack() {
    volatile char pages[1 << 20];
    for (std::size_t i = 0; i < sizeof pages; i += 4096) pages[i] = 0;
}

// Reads `path` once the process may map only 48 MB beyond what it maps now (no cap under
// AddressSanitizer), then exits: 0 when the reading fails with ValueError(`message`),
// else 1, its outcome on stderr.
[[noreturn]] void read_under_cap_and_exit(const std::string& path, const std::string& message) {
    if (kCanCapAddressSpace) {
        grow_stack();
        std::size_t pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        struct rlimit cap {};
        getrlimit(RLIMIT_AS, &cap);
        cap.rlim_cur = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (48 << 20));
        if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) {
            std::fprintf(stderr, "cannot cap the address space\n");
            std::_Exit(2);
        }
    }
    const Outcome got = outcome([&] { lib::data_from_xml(path); });
    std::fprintf(stderr, "%s: %s\n", got.kind.c_str(), got.message.c_str());
    std::_Exit(got.kind == "ValueError" && got.message == message ? 0 : 1);
}

// The reading runs in a death test, whose fresh process holds no memory that earlier
// tests freed and that the reading could draw on below the cap.
void expect_value_error_under_cap(const std::string& path, const std::string& message) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(read_under_cap_and_exit(path, message), testing::ExitedWithCode(0), "");
}

// ASCII text as UTF-16LE with its byte order mark.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::shared_ptr<state::Piece> make_piece() {
    return trees::piece(7, trees::cochlea(), "/data/apex.tif", trees::image({2, 2, 3}));
}

}  // namespace

TEST(DataFromXml, ReadsThreeObjectFile) {
    auto [boxes, labels] = lib::data_from_xml(kThree);
    EXPECT_EQ(boxes, (std::vector<Box>{{10, 20, 30, 41}, {100, 200, 130, 236}}));
    EXPECT_EQ(labels, (std::vector<std::int64_t>{1, 2}));
}

TEST(DataFromXml, BoxesAndLabelsByTheRules) {
    struct Case {
        const char* what;
        std::string xml;
        std::vector<Box> boxes;
        std::vector<std::int64_t> labels;
    };
    const std::vector<Case> cases = {
        {"no object", doc("<folder>x</folder><size><width>3</width></size>"), {}, {}},
        {"names compared exactly",
         doc(object("ohc", kBox) + object(" OHC", kBox) + object("OHC ", kBox) + object("", kBox) +
             object("IHC", box("5", "6", "7", "8"))),
         {{5, 6, 7, 8}},
         {2}},
        {"coordinates with blanks, signs, underscores, leading zeros",
         doc(object("OHC", box(" 12 ", "\n\t+7\r\n", "-3", "1_000")) + object("IHC", box("007", "-0", "0", "1_2_3"))),
         {{12, 7, -3, 1000}, {7, 0, 0, 123}},
         {1, 2}},
        {"64-bit extremes",
         doc(object("OHC", box("9223372036854775807", "-9223372036854775808", "0", "0"))),
         {{INT64_MAX, INT64_MIN, 0, 0}},
         {1}},
        {"character references are digits", doc(object("OHC", box("&#49;2", "3", "4", "5"))), {{12, 3, 4, 5}}, {1}},
        {"a skipped pair's box is never read; an object without name or bndbox gives nothing",
         doc(object("cell", box("12.0", "x", "", "")) + object("<i/>", "<bndbox/>") + "<object><name>OHC</name></object>" +
             "<object>" + kBox + "</object>" + object("IHC", kBox)),
         {{1, 2, 3, 4}},
         {2}},
        {"duplicates kept", doc(object("OHC", kBox) + object("OHC", kBox)), {{1, 2, 3, 4}, {1, 2, 3, 4}}, {1, 1}},
        {"two bndbox, one name: the first box",
         doc(object("IHC", box("1", "1", "2", "2") + box("9", "9", "9", "9"))),
         {{1, 1, 2, 2}},
         {2}},
        {"order as written", doc(object("OHC", box("30", "40", "10", "20"))), {{30, 40, 10, 20}}, {1}},
        {"nested object is also visited on its own",
         doc("<object><name>OHC</name>" + kBox + "<part><object><name>IHC</name>" + box("5", "6", "7", "8") +
             "</object></part></object>"),
         {{1, 2, 3, 4}, {5, 6, 7, 8}, {5, 6, 7, 8}},
         {1, 2, 2}},
        {"name and bndbox paired by position at any depth",
         doc("<object><part><bndbox><xmin>1</xmin><ymin>1</ymin><xmax>1</xmax><ymax>1</ymax></bndbox></part>"
             "<name>IHC</name><name>OHC</name>" + kBox + "</object>"),
         {{1, 1, 1, 1}, {1, 2, 3, 4}},
         {2, 1}},
        {"name text before its first child element",
         doc(object("IHC<sub>x</sub>tail", kBox) + object("<b/>OHC", kBox)),
         {{1, 2, 3, 4}},
         {2}},
        {"comments and CDATA inside a name",
         doc(object("OH<!-- c -->C", kBox) + object("<![CDATA[IHC]]>", kBox) + object(" <![CDATA[IHC]]>", kBox)),
         {{1, 2, 3, 4}, {1, 2, 3, 4}},
         {1, 2}},
        {"UTF-16 file", utf16le("<?xml version='1.0' encoding='UTF-16'?>" + doc(object("OHC", kBox))), {{1, 2, 3, 4}}, {1}},
        {"root element is an object", object("IHC", box("4", "3", "2", "1")), {{4, 3, 2, 1}}, {2}},
        {"first direct coordinate child; extras and attributes ignored",
         doc("<object a='1'><name x='IHC'>OHC</name><bndbox k='v'><note>9</note><xmin>1</xmin><xmin>8</xmin>"
             "<ymin>2<i/>7</ymin><xmax>3</xmax><ymax>4</ymax><ymax>0</ymax></bndbox></object>"),
         {{1, 2, 3, 4}},
         {1}},
        {"elements in a namespace do not match",
         doc("<v:object xmlns:v='urn:v'><name>OHC</name>" + kBox + "</v:object>"
             "<group xmlns='urn:d'>" + object("OHC", kBox) + "<free xmlns=''>" + object("IHC", kBox) + "</free></group>"),
         {{1, 2, 3, 4}},
         {2}},
    };
    XmlFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [boxes, labels] = lib::data_from_xml(files.write(c.xml));
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(labels, c.labels);
    }
}

// Thousands of levels: every plain object pairs the names and boxes below it, the
// namespace declared far above still decides, and the walk comes back up to the sibling.
TEST(DataFromXml, DeepNesting) {
    const int plain = 10000, in_ns = 5000, plain_again = 5000;
    std::string xml = "<annotation>" + repeat("<object>", plain) + "<g xmlns='urn:d'>" + repeat("<object>", in_ns) +
                      "<h xmlns=''>" + repeat("<object>", plain_again) + "<name>cell</name><bndbox/><name>IHC</name>" +
                      box("5", "6", "7", "8") + repeat("</object>", plain_again) + "</h>" + repeat("</object>", in_ns) +
                      "</g>" + repeat("</object>", plain) + object("OHC", kBox) + "</annotation>";
    XmlFiles files;
    auto [boxes, labels] = lib::data_from_xml(files.write(xml));
    std::vector<Box> want_boxes(plain + plain_again, Box{5, 6, 7, 8});
    want_boxes.push_back({1, 2, 3, 4});
    std::vector<std::int64_t> want_labels(plain + plain_again, lib::CellClassId::IHC);
    want_labels.push_back(lib::CellClassId::OHC);
    EXPECT_EQ(boxes, want_boxes);
    EXPECT_EQ(labels, want_labels);
}

// 2828 levels (300 KB) pair 4,000,206 boxes, just past the limit. They are refused
// while the process has far less room than the boxes would take.
TEST(DataFromXml, ResultPastTheLimitIsRefusedBeforeItIsBuilt) {
    static_assert(2828 * 2829 / 2 > lib::kMaxBoxes && 2827 * 2828 / 2 <= lib::kMaxBoxes);
    XmlFiles files;
    const std::string path = files.write(doc(nested_named(2828, "OHC")));
    expect_value_error_under_cap(path, "too many boxes: the objects of '" + path +
                                           "' pair more than 4000000 named boxes (nested objects pair the boxes "
                                           "below them again)");
}

// The limit counts the boxes of the result exactly, before any box is read.
TEST(DataFromXml, LimitOnTheResult) {
    struct Case {
        const char* what;
        std::string xml;
        std::size_t limit;
        std::size_t boxes;
        std::string error;  // in the message of the ValueError; none when read
    };
    const std::string bad = box("x", "2", "3", "4");
    const std::vector<Case> cases = {
        {"nested, at the limit", doc(nested_named(3, "OHC")), 6, 6, ""},
        {"nested, one past", doc(nested_named(3, "IHC")), 5, 0, "pair more than 5 named boxes"},
        {"side by side, at the limit", doc(repeat(object("OHC", kBox), 3)), 3, 3, ""},
        {"side by side, one past", doc(repeat(object("OHC", kBox), 3)), 2, 0, "pair more than 2 named boxes"},
        {"names without a class do not count", doc(nested_named(50, "cell") + object("IHC", kBox)), 1, 1, ""},
        {"refused before a bad box is read", doc(nested_named(3, "OHC", bad)), 5, 0, "pair more than 5 named boxes"},
        {"a bad box within the limit fails as before", doc(nested_named(3, "OHC", bad)), 6, 0, "invalid literal"},
    };
    XmlFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = files.write(c.xml);
        std::size_t found = 0;
        Outcome got = outcome([&] { found = lib::data_from_xml(path, c.limit).first.size(); });
        EXPECT_EQ(got.kind, c.error.empty() ? "" : "ValueError");
        EXPECT_NE(got.message.find(c.error), std::string::npos) << got.message;
        EXPECT_EQ(found, c.boxes);
    }
}

// 2000 levels pair 2,001,000 boxes (80 MB): within the limit, beyond the room left.
TEST(DataFromXml, RunningOutOfMemoryIsAValueError) {
    if (!kCanCapAddressSpace) GTEST_SKIP() << "no address-space cap under AddressSanitizer";
    XmlFiles files;
    const std::string path = files.write(doc(nested_named(2000, "OHC")));
    expect_value_error_under_cap(path, "not enough memory to read the boxes of '" + path + "'");
}

TEST(DataFromXml, Failures) {
    struct Case {
        const char* what;
        std::string xml;
        std::string kind;
        std::string in_message;
    };
    auto coord = [](const std::string& x) { return doc(object("OHC", box(x, "2", "3", "4"))); };
    const std::vector<Case> cases = {
        {"decimal point", coord("12.0"), "ValueError", "'12.0'"},
        {"exponent", coord("1e3"), "ValueError", "'1e3'"},
        {"hexadecimal", coord("0x10"), "ValueError", "'0x10'"},
        {"blank only", coord("  "), "ValueError", "'  '"},
        {"blank after sign", coord("- 1"), "ValueError", "'- 1'"},
        {"sign only", coord("+"), "ValueError", "'+'"},
        {"double underscore", coord("1__0"), "ValueError", "'1__0'"},
        {"leading underscore", coord("_1"), "ValueError", "'_1'"},
        {"trailing underscore", coord("1_"), "ValueError", "'1_'"},
        {"non-ASCII digits", coord("\xd9\xa1\xd9\xa2"), "ValueError", "invalid literal"},
        {"above int64", coord("9223372036854775808"), "ValueError", "64-bit"},
        {"below int64", coord("-9223372036854775809"), "ValueError", "64-bit"},
        {"far above int64", coord("123456789012345678901234567890"), "ValueError", "64-bit"},
        {"empty coordinate", coord(""), "ValueError", "xmin has no text"},
        {"text only after a child", coord("<i/>5"), "ValueError", "xmin has no text"},
        {"missing xmin",
         doc("<object><name>OHC</name><bndbox><ymin>2</ymin><xmax>3</xmax><ymax>4</ymax></bndbox></object>"),
         "KeyError", "xmin"},
        {"ymax not a direct child",
         doc("<object><name>IHC</name><bndbox><xmin>1</xmin><ymin>2</ymin><xmax>3</xmax><b><ymax>4</ymax></b>"
             "</bndbox></object>"),
         "KeyError", "ymax"},
        {"mismatched tags", "<annotation><object></annotation>", "ValueError", "mismatch"},
        {"unclosed", "<annotation>", "ValueError", "mismatch"},
        {"empty file", "", "ValueError", "No document element"},
        {"two root elements", "<a/><b/>", "ValueError", "junk after document element"},
    };
    XmlFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            lib::data_from_xml(files.write(c.xml));
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_NE(std::string(e.what()).find(c.in_message), std::string::npos) << e.what();
        }
    }
}

TEST(DataFromXml, UnreadableFileIsOSError) {
    XmlFiles files;
    for (const std::string& path : {files.dir() + "/missing.xml", files.dir()}) {
        SCOPED_TRACE(path);
        try {
            lib::data_from_xml(path);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.kind(), "OSError");
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(CellsFromXml, OneNewCellPerBox) {
    auto p = make_piece();
    auto existing = std::make_shared<state::Cell>(state::CellArgs{.id = 0, .parent = p, .type = "IHC", .bbox = {}});
    p->add_child(existing);
    auto cells = lib::cells_from_xml(kThree, p);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0]->type, "OHC");
    EXPECT_EQ(cells[1]->type, "IHC");
    EXPECT_EQ(cells[1]->bbox, (std::vector<Number>{Number(100), Number(200), Number(130), Number(236)}));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i]->id, static_cast<std::int64_t>(i));
        EXPECT_EQ(cells[i]->score, 1.0);
        EXPECT_EQ(cells[i]->get_parent(), p);
        EXPECT_TRUE(cells[i]->frequency.is_null());
        for (const auto& n : cells[i]->bbox) EXPECT_TRUE(n.is_int());
    }
    EXPECT_EQ(p->children.keys(), std::vector<std::int64_t>{0});
    ASSERT_NE(p->children.find(0), nullptr);
    EXPECT_EQ(*p->children.find(0), existing);
    EXPECT_TRUE(p->selected.empty());

    auto again = lib::cells_from_xml(kThree, p);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]->id, 0);
    EXPECT_EQ(again[1]->id, 1);
    EXPECT_NE(again[0], cells[0]);
}

// 632 nested levels pair 200,028 boxes: a result for data_from_xml, too many cells.
TEST(CellsFromXml, CellsHaveTheirOwnLimit) {
    static_assert(632 * 633 / 2 > lib::kMaxCells && 631 * 632 / 2 <= lib::kMaxCells);
    XmlFiles files;
    const std::string path = files.write(doc(nested_named(632, "OHC")));
    EXPECT_EQ(lib::data_from_xml(path).first.size(), 632u * 633 / 2);
    Outcome got = outcome([&] { lib::cells_from_xml(path, make_piece()); });
    EXPECT_EQ(got.kind, "ValueError");
    EXPECT_NE(got.message.find("pair more than 200000 named boxes"), std::string::npos) << got.message;
}

TEST(CellsFromXml, NoObjectGivesNoCells) {
    XmlFiles files;
    EXPECT_TRUE(lib::cells_from_xml(files.write(doc("<folder/>")), make_piece()).empty());
}
