// The JSON layer: where it differs from nlohmann on purpose, the hooks and the element
// stream, the writer's bytes, and files that claim or reach a size beyond reason.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/json_reader.h"
#include "orvan/core/json_writer.h"

using namespace orvan;

namespace {

// "accepts <dump>" or the error kind, for either reader.
std::string ours(const std::string& text) {
    try {
        Value v = json::parse(text);
        return "accepts " + v.dump() + (v.is_number_unsigned() ? " (uint64)" : "");
    } catch (const orvan::Exception& e) {
        return e.kind();
    }
}

std::string theirs(const std::string& text) {
    try {
        Value v = Value::parse(text.begin(), text.end());
        return "accepts " + v.dump() + (v.is_number_unsigned() ? " (uint64)" : "");
    } catch (const nlohmann::json::exception&) {
        return "refuses";
    }
}

std::string write_file(const QTemporaryDir& dir, const char* name, const std::string& text) {
    std::string path = dir.filePath(name).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Takes the strings of members named "blob" as their length.
class BlobLengths : public json::ReaderHooks {
public:
    bool decodes_string(json::Path at) const override { return !at.empty() && at.back().is("blob"); }
    Value decode_string(json::Path at, std::string_view text) override {
        paths.push_back(at.size());
        return Value(static_cast<std::int64_t>(text.size()));
    }
    std::vector<std::size_t> paths;
};

}  // namespace

// Every place where our reader parts from nlohmann's on purpose; everything else the
// differential fuzz target holds equal.
TEST(JsonReader, DeliberateDifferencesFromNlohmann) {
    struct Case {
        std::string text;
        std::string ours;
        std::string theirs;
    };
    const Case cases[] = {
        // A real beyond the double range is infinity (Python's reading); nlohmann refuses it.
        {"[1e400, -1e400]", "accepts [null,null]", "refuses"},
        // nlohmann takes a NUL byte for the end of the input.
        {std::string("7\0x", 3), "ValueError", "accepts 7 (uint64)"},
        // Non-negative integers are int64 when they fit; the same number.
        {"7", "accepts 7", "accepts 7 (uint64)"},
        {"18446744073709551615", "accepts 18446744073709551615 (uint64)", "accepts 18446744073709551615 (uint64)"},
        // Our limits.
        {std::string(257, '[') + std::string(257, ']'), "ValueError", "accepts " + std::string(257, '[') + std::string(257, ']')},
        {"0." + std::string(json::kMaxNumberLength - 1, '1'), "ValueError", "accepts 0.1111111111111111"},
    };
    // Long dumps are compared by their start.
    for (const Case& k : cases) {
        std::string shown = k.text.substr(0, 40);
        EXPECT_EQ(ours(k.text).substr(0, 60), k.ours.substr(0, 60)) << shown;
        EXPECT_EQ(theirs(k.text).substr(0, 60), k.theirs.substr(0, 60)) << shown;
    }
    EXPECT_TRUE(std::isinf(json::parse("1e400").get<double>()));
    EXPECT_EQ(json::parse("1e-400").get<double>(), 0.0);
    EXPECT_EQ(ours("0." + std::string(json::kMaxNumberLength - 2, '1')), "accepts 0.1111111111111111");
    EXPECT_EQ(ours(std::string(256, '[') + std::string(256, ']')).substr(0, 8), "accepts ");
}

TEST(JsonReader, HooksTakeChosenStringsWhereTheyLie) {
    // Plain, escaped and non-ASCII text all reach the hook, resolved; other strings do not.
    const std::string text = R"({"blob": "abc", "x": {"blob": "a\"b\u00e9"}, "s": ["blob"], "y": [{"blob": "é"}]})";
    QTemporaryDir dir;
    for (bool from_file : {false, true}) {
        BlobLengths hooks;
        json::Reader reader = from_file ? json::Reader::open(write_file(dir, "h.json", text)) : json::Reader(text);
        reader.set_hooks(&hooks);
        Value v = reader.document();
        EXPECT_EQ(v.dump(), R"({"blob":3,"x":{"blob":5},"s":["blob"],"y":[{"blob":2}]})") << from_file;
        EXPECT_EQ(hooks.paths, (std::vector<std::size_t>{1, 2, 3})) << from_file;
    }
    // A hooked string is still checked as JSON.
    BlobLengths hooks;
    json::Reader bad(std::string_view("{\"blob\": \"a\x01\"}"));
    bad.set_hooks(&hooks);
    EXPECT_THROW(bad.document(), ValueError);
}

TEST(JsonReader, ElementsAreHandedOverOneByOne) {
    std::vector<std::string> seen;
    json::Reader reader(std::string_view(" [1, {\"a\": [2]}, \"t\"] "));
    reader.elements([&](Value&& v) { seen.push_back(v.dump()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "{\"a\":[2]}", "\"t\""}));

    seen.clear();
    json::Reader broken(std::string_view("[1, 2, }"));
    EXPECT_THROW(broken.elements([&](Value&& v) { seen.push_back(v.dump()); }), ValueError);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
    json::Reader object("{}");
    EXPECT_THROW(object.elements([](Value&&) {}), ValueError);
    json::Reader empty(std::string_view("[]"));
    empty.elements([](Value&&) { ADD_FAILURE(); });
}

TEST(JsonReader, FilesThatClaimOrReachAHugeSize) {
    QTemporaryDir dir;
    BlobLengths hooks;

    // A sparse file of a terabyte: refused at its first stray byte, whatever it claims.
    std::string sparse = write_file(dir, "sparse.json", "{\"blob\": \"");
    if (QFile(QString::fromStdString(sparse)).resize(std::int64_t{1} << 40)) {
        for (bool hooked : {false, true}) {
            json::Reader reader = json::Reader::open(sparse);
            if (hooked) reader.set_hooks(&hooks);
            try {
                reader.document();
                ADD_FAILURE() << "read a terabyte of zeros";
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "invalid JSON at char 10: invalid control character in a string");
            }
        }
    }

    // A string that needs more room than the reader may take.
    std::string lengthy = write_file(dir, "long.json", "{\"blob\": \"" + std::string(3 << 20, 'x') + "\"}");
    json::Reader limited = json::Reader::open(lengthy);
    limited.set_hooks(&hooks);
    limited.set_max_window(1 << 20);
    EXPECT_THROW(limited.document(), ValueError);
    json::Reader roomy = json::Reader::open(lengthy);
    roomy.set_hooks(&hooks);
    EXPECT_EQ(roomy.document()["blob"], 3 << 20);
    std::string cut = write_file(dir, "cut.json", "{\"blob\": \"" + std::string(3 << 20, 'x'));
    json::Reader unterminated = json::Reader::open(cut);
    unterminated.set_hooks(&hooks);
    EXPECT_THROW(unterminated.document(), ValueError);

    EXPECT_THROW(json::Reader::open(dir.filePath("missing.json").toStdString()), OSError);
    EXPECT_THROW(json::Reader::open(dir.path().toStdString()), OSError);
}

TEST(JsonWriter, BytesOfNlohmannsDump) {
    const Value values[] = {
        Value::parse(R"({"b": [1, -2, 18446744073709551615, -9223372036854775808], "a": {"": null}})"),
        Value::array({0.0, -0.0, 0.1, 100.0, 1e15, 1e16, 123456789012345.6, 1e-4, 1e-5, 5e-324, 1.7976931348623157e308,
                      12345678901234567.0, 2.5e16, 1e21}),
        Value::array({std::nan(""), INFINITY, -INFINITY, true, false}),
        Value("q\"b\\s/\n\t\b\f\r\x01\x1f\x7f \xc3\xa9 \xf0\x9f\x98\x80"),
        Value(std::string(70000, 'a')),  // long enough to bypass the buffer
        Value::object(),
        Value::array(),
    };
    for (const Value& v : values) EXPECT_EQ(json::to_text(v), v.dump());

    // Long strings go to the sink whole, between the buffered quotes.
    std::vector<std::size_t> pieces;
    json::Writer out([&](std::string_view s) { pieces.push_back(s.size()); });
    out.value(Value::array({std::string(70000, 'a')}));
    out.flush();
    EXPECT_EQ(pieces, (std::vector<std::size_t>{2, 70000, 2}));

    EXPECT_THROW(json::to_text(Value("\xff")), ValueError);
    EXPECT_THROW(json::to_text(Value(std::string(70000, 'a') + "\xc3")), ValueError);
    EXPECT_THROW(json::to_text(Value::binary({1, 2})), ValueError);
}
