// Text training reader: header fields, the companion file, the table and the sample's form.

#include <gtest/gtest.h>

#include <ATen/TensorOperators.h>
#include <ATen/ops/equal.h>
#include <ATen/ops/zeros.h>

#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "orvan/cabr/series_reader.h"
#include "orvan/core/errors.h"
#include "orvan/core/pytext.h"

namespace {

using namespace cabr_fixtures;
using orvan::cabr::parse_abr_file;

// Sample j of the column for `level` is level + j / 1000.
double value(int level, int j) {
    return level + j / 1000.0;
}

struct Text {
    std::string levels = ":LEVELS:90;80;70;";
    std::string frequency = "FREQ: 8.00";
    std::string sample = "SAMPLE (usec): 40.96";
    std::vector<int> columns = {90, 80, 70};  // the table's columns, in order
    int rows = 20;
    std::string eol = "\n";
    bool blank_lines = false;  // empty lines between the header lines

    std::string str() const {
        std::vector<std::string> header = {"ABR export", levels, frequency, sample};
        while (header.size() < 10) header.push_back("note " + std::to_string(header.size()));
        std::string out;
        for (const auto& h : header) {
            out += (h.empty() ? std::string("-") : h) + eol;
            if (blank_lines) out += eol + "\r\n";  // an empty line, and one of a lone "\r"
        }
        out += "time";
        for (int c : columns) out += "\t" + std::to_string(c) + " dB";
        out += eol;
        for (int j = 0; j < rows; ++j) {
            std::string line;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (c) line += "\t";
                line += orvan::py::repr(value(columns[c], j));
            }
            out += line + eol;
        }
        return out;
    }
};

struct Folder {
    QTemporaryDir dir;
    std::string path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    // Writes the recording as rec.txt with the companion rec-analyzed.txt.
    std::string write(const std::string& recording, const std::optional<std::string>& analysis = std::string(
                                                        "Threshold (dB SPL): 80; 45\n")) const {
        write_bytes(path("rec.txt"), recording);
        if (analysis) write_bytes(path("rec-analyzed.txt"), *analysis);
        return path("rec.txt");
    }
};

TEST(SeriesReader, NoCompanionGivesNothing) {
    Folder f;
    EXPECT_FALSE(parse_abr_file(f.write("no header at all", std::nullopt)));
    // Another recording's companion in the same folder is not taken.
    write_bytes(f.path("other-analyzed.txt"), "Threshold (dB SPL): 80; 45\n");
    write_bytes(f.path("rec.txt.bak-analyzed.txt"), "Threshold (dB SPL): 80; 45\n");
    EXPECT_FALSE(parse_abr_file(f.path("rec.txt")));
    // A folder of that name is no companion either.
    ASSERT_TRUE(QDir(f.dir.path()).mkdir("rec-analyzed.txt"));
    EXPECT_FALSE(parse_abr_file(f.path("rec.txt")));
}

TEST(SeriesReader, CompanionByFileNameComesBeforeStem) {
    Folder f;
    Text t;
    f.write(t.str(), std::string("Threshold (dB SPL): 80; 1\n"));  // rec-analyzed.txt: 80
    EXPECT_EQ(parse_abr_file(f.path("rec.txt"))->second, 1);
    write_bytes(f.path("rec.txt-analyzed.txt"), "Threshold (dB SPL): 70; 1\n");
    EXPECT_EQ(parse_abr_file(f.path("rec.txt"))->second, 2);
}

TEST(SeriesReader, TensorShapeOrderAndFill) {
    struct Case {
        std::vector<int> levels;
        int rows;
        std::int64_t want_rows;
        std::int64_t want_cols;
    };
    for (const Case& c : {Case{{90, 80, 70, 60, 50, 40}, 300, 10, 256}, Case{{30, 50, 70, 90}, 10, 10, 10},
                          Case{{95, 90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40}, 200, 12, 200},
                          Case{{40}, 0, 10, 0}}) {
        SCOPED_TRACE(c.levels.size());
        Folder f;
        Text t;
        t.levels = ":LEVELS:";
        for (int l : c.levels) t.levels += std::to_string(l) + ";";
        t.columns = c.levels;
        t.rows = c.rows;
        const auto out = parse_abr_file(f.write(t.str()));
        ASSERT_TRUE(out);
        const at::Tensor& x = out->first;
        EXPECT_EQ(x.scalar_type(), at::kFloat);
        EXPECT_EQ(x.sizes().vec(), (std::vector<std::int64_t>{1, 1, c.want_rows, c.want_cols}));
        std::vector<int> sorted = c.levels;
        std::sort(sorted.rbegin(), sorted.rend());
        for (std::int64_t r = 0; r < c.want_rows; ++r)
            for (std::int64_t j = 0; j < c.want_cols; j += 7) {
                const float want = r < static_cast<std::int64_t>(sorted.size())
                                       ? static_cast<float>(value(sorted[static_cast<std::size_t>(r)], static_cast<int>(j)))
                                       : 0.0f;
                ASSERT_EQ(x[0][0][r][j].item<float>(), want) << r << ", " << j;
            }
    }
}

TEST(SeriesReader, ThresholdIndex) {
    struct Case {
        std::string analysis;
        std::int64_t index;
    };
    // Levels written 30, 50, 70, 90: rows 90, 70, 50, 30.
    for (const Case& c : {Case{"Threshold (dB SPL): 50; 45\n", 2}, Case{"x\nThreshold (dB SPL): 90;x0\n", 0},
                          Case{"Threshold (dB SPL): 45; 45\n", 3}, Case{"no threshold here\n", 3},
                          Case{"Threshold (dB SPL): 50\n", 3}}) {
        SCOPED_TRACE(c.analysis);
        Folder f;
        Text t;
        t.levels = ":LEVELS:30;50;70;90;";
        t.columns = {30, 50, 70, 90};
        EXPECT_EQ(parse_abr_file(f.write(t.str(), c.analysis))->second, c.index);
    }
}

TEST(SeriesReader, HeaderFields) {
    struct Case {
        std::string levels;
        std::string frequency;
        std::string sample;
        std::vector<int> columns;
        const char* error;  // nullptr: reads
    };
    const std::vector<Case> cases = {
        {":LEVELS:90;80;100;70;", "FREQ: 8.00", "", {90, 80}, nullptr},
        {":LEVELS:90;80;", "FREQ:  16.00", "SAMPLE (usec): 40.96", {90, 80}, nullptr},
        {":LEVELS:90;80;", "FREQ: 11.35", "SAMPLE (msec): 1", {90, 80}, nullptr},
        {":LEVELS:90;80;", "FREQ: 8000", "", {90, 80}, nullptr},
        {":LEVELS:90;80;", "FREQ:8.00", "", {90, 80}, "Could not determine the frequency from ABR file"},
        {":LEVELS:", "FREQ: 8.00", "", {90, 80}, "Could not determine the stimulus levels from ABR file"},
        {":LEVELS:9;", "FREQ: 8.00", "", {90, 80}, "Could not determine the stimulus levels from ABR file"},
        {":LEVELS:90;80;", "FREQ: 8,00", "", {90, 80}, "ValueError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels + " | " + c.frequency);
        Folder f;
        Text t;
        t.levels = c.levels;
        t.frequency = c.frequency;
        t.sample = c.sample;
        t.columns = c.columns;
        const std::string path = f.write(t.str());
        if (!c.error) {
            const auto out = parse_abr_file(path);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->first.size(2), 10);
            EXPECT_EQ(out->first[0][0][1][0].item<float>(), 80.0f);
        } else if (std::string(c.error) == "ValueError") {
            EXPECT_THROW(parse_abr_file(path), orvan::ValueError);
        } else {
            try {
                parse_abr_file(path);
                ADD_FAILURE();
            } catch (const orvan::RuntimeError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

TEST(SeriesReader, LineEndsAndBlankLines) {
    for (const char* eol : {"\n", "\r\n"})
        for (bool blanks : {false, true}) {
            SCOPED_TRACE(std::string(eol == std::string("\n") ? "LF" : "CRLF") + (blanks ? " blanks" : ""));
            Folder f;
            Text t;
            t.eol = eol;
            t.blank_lines = blanks;
            const auto out = parse_abr_file(f.write(t.str()));
            ASSERT_TRUE(out);
            EXPECT_EQ(out->first.size(3), 20);
            EXPECT_EQ(out->first[0][0][2][19].item<float>(), static_cast<float>(value(70, 19)));
        }
}

TEST(SeriesReader, TableErrors) {
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        std::vector<std::string> message_parts;  // empty: reads
    };
    auto replace_line = [](std::string text, int line_no, const std::string& with) {
        std::size_t pos = 0;
        for (int i = 1; i < line_no; ++i) pos = text.find('\n', pos) + 1;
        const std::size_t end = text.find('\n', pos);
        return text.replace(pos, end - pos, with);
    };
    const std::vector<Case> cases = {
        {"trailing empty field", [&](std::string s) { return replace_line(s, 13, "1\t2\t3\t"); }, {}},
        {"too few values", [&](std::string s) { return replace_line(s, 13, "1\t2"); }, {"line 13", "2 values", "3 levels"}},
        {"too many values", [&](std::string s) { return replace_line(s, 14, "1\t2\t3\t4"); }, {"line 14", "4 values"}},
        {"two empty fields", [&](std::string s) { return replace_line(s, 14, "1\t2\t3\t\t"); }, {"line 14", "5 values"}},
        {"not a number", [&](std::string s) { return replace_line(s, 15, "1\tx2\t3"); }, {"line 15", "column 2", "'x2'"}},
        {"empty value", [&](std::string s) { return replace_line(s, 15, "1\t\t3"); }, {"line 15", "column 2"}},
        {"blanks around values", [&](std::string s) { return replace_line(s, 15, " 1 \t+2\t3e0 "); }, {}},
        {"ten lines", [](std::string s) { return s.substr(0, s.find("time")); }, {"10 non-empty lines"}},
        {"header only", [](std::string s) { return s.substr(0, s.find('\n', s.find("time")) + 1); }, {}},
        {"repeated level",
         [](std::string s) { return s.replace(s.find(":LEVELS:90;80;70;"), 17, ":LEVELS:90;80;90;"); },
         {"level 90", "twice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const std::string path = f.write(c.damage(Text().str()));
        if (c.message_parts.empty()) {
            EXPECT_TRUE(parse_abr_file(path));
            continue;
        }
        try {
            parse_abr_file(path);
            ADD_FAILURE() << "read";
        } catch (const orvan::ValueError& e) {
            for (const auto& part : c.message_parts)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }
}

TEST(SeriesReader, UnreadableRecording) {
    Folder f;
    EXPECT_THROW(parse_abr_file(f.path("missing.txt")), orvan::OSError);
    // A recording is read before its companion is looked for.
    write_bytes(f.path("missing.txt-analyzed.txt"), "Threshold (dB SPL): 80; 45\n");
    EXPECT_THROW(parse_abr_file(f.path("missing.txt")), orvan::OSError);
}

}  // namespace
