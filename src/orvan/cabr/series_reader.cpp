#include "orvan/cabr/series_reader.h"

#include <ATen/ops/zeros.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvan/core/errors.h"
#include "orvan/core/number.h"
#include "orvan/core/pytext.h"
#include "orvan/core/whole_file.h"
#include "orvan/state/trace_record.h"

namespace orvan::cabr {

namespace {

// The header expressions exactly as the recordings' format defines them. (*LF) makes a line
// feed the only line end, so "." stops at "\n" alone, whatever PCRE2 was built with.
const QRegularExpression& levels_expr() {
    static const QRegularExpression re(QStringLiteral("(*LF)\\:LEVELS\\:(\\d\\d;){1,}"));
    return re;
}
const QRegularExpression& frequency_expr() {
    static const QRegularExpression re(QStringLiteral("(*LF)FREQ\\:\\ \\ ?(\\d){1,}.(\\d){1,}"));
    return re;
}
const QRegularExpression& sample_expr() {
    static const QRegularExpression re(
        QStringLiteral("(*LF)SAMPLE \\(.?sec\\)\\:\\ \\ ?(\\d){1,}.((\\d){1,})?"));
    return re;
}
const QRegularExpression& threshold_expr() {
    static const QRegularExpression re(
        QStringLiteral("(*LF)Threshold \\(dB SPL\\)\\: (\\d\\d;){1,}.(\\d){1,}"));
    return re;
}
const QRegularExpression& number_expr() {
    static const QRegularExpression re(QStringLiteral("(*LF)[-+]?(?:\\d*\\.*\\d+)"));
    return re;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number as Python's float() reads one (blanks around it allowed), without the
// locale; nullopt when the text is not one. A value beyond the range of a double is
// refused rather than read as infinity or zero.
std::optional<double> to_double(std::string_view text) {
    std::string_view s = trim(text);
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string latin1(const QString& s) {
    const QByteArray b = s.toLatin1();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The first number of a matched text, as the format reads its numeric fields.
double first_number(const QString& matched, const std::string& path) {
    const QRegularExpressionMatch m = number_expr().match(matched);
    const std::string text = latin1(m.captured(0));
    const std::optional<double> v = m.hasMatch() ? to_double(text) : std::nullopt;
    if (!v) throw ValueError(path + ": could not convert string to float: " + py::repr(text));
    return *v;
}

// The companion analysis file of a recording: in the recording's folder, named after the
// recording's file name, else after its stem. Another recording's companion in the same
// folder would bring a foreign threshold, so no other name is taken.
std::optional<std::string> companion_of(const std::string& filepath) {
    const QFileInfo info(QString::fromStdString(filepath));
    const QDir dir = info.dir();
    for (const QString& base : {info.fileName(), info.completeBaseName()}) {
        if (base.isEmpty()) continue;
        const QFileInfo candidate(dir.filePath(base + QStringLiteral("-analyzed.txt")));
        if (candidate.isFile()) return candidate.filePath().toStdString();
    }
    return std::nullopt;
}

// The sample table: non-empty lines (a trailing "\r" stripped) 1 to 10 are header lines,
// line 11 names the columns, every later one holds one value per level.
std::vector<std::vector<double>> read_table(const QByteArray& bytes, std::size_t n_levels,
                                            const std::string& path) {
    std::vector<std::vector<double>> columns(n_levels);
    const std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::size_t non_empty = 0;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) nl = all.size();
        std::string_view line = all.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (++non_empty <= 11) continue;

        std::vector<std::string_view> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t tab = line.find('\t', start);
            if (tab == std::string_view::npos) {
                fields.push_back(line.substr(start));
                break;
            }
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        if (fields.size() == n_levels + 1 && trim(fields.back()).empty()) fields.pop_back();
        if (fields.size() != n_levels)
            throw ValueError(path + ": line " + py::repr(static_cast<std::int64_t>(line_no)) + " holds " +
                             py::repr(static_cast<std::int64_t>(fields.size())) + " values for " +
                             py::repr(static_cast<std::int64_t>(n_levels)) + " levels");
        for (std::size_t c = 0; c < n_levels; ++c) {
            const std::optional<double> v = to_double(fields[c]);
            if (!v)
                throw ValueError(path + ": line " + py::repr(static_cast<std::int64_t>(line_no)) +
                                 ", column " + py::repr(static_cast<std::int64_t>(c + 1)) + ": " +
                                 py::repr(std::string(fields[c])) + " is not a number");
            columns[c].push_back(*v);
        }
    }
    if (non_empty < 11)
        throw ValueError(path + ": the table needs 10 header lines and a column-header line, found " +
                         py::repr(static_cast<std::int64_t>(non_empty)) + " non-empty lines");
    return columns;
}

}  // namespace

std::optional<std::pair<at::Tensor, std::int64_t>> parse_abr_file(const std::string& filepath) {
    const QByteArray bytes = read_whole_file(filepath);

    const std::optional<std::string> companion = companion_of(filepath);
    if (!companion) return std::nullopt;
    std::optional<double> threshold;
    {
        const QString analysis = QString::fromLatin1(read_whole_file(*companion));
        const QRegularExpressionMatch m = threshold_expr().match(analysis);
        if (m.hasMatch()) threshold = first_number(m.captured(0), *companion);
    }

    const QString text = QString::fromLatin1(bytes);

    const QRegularExpressionMatch lm = levels_expr().match(text);
    if (!lm.hasMatch()) throw RuntimeError("Could not determine the stimulus levels from ABR file");
    std::vector<Number> levels;
    {
        // ":LEVELS:" and the final ";" dropped; what is left is two-digit groups.
        const QString list = lm.captured(0).mid(8).chopped(1);
        for (const QString& item : list.split(QLatin1Char(';')))
            levels.emplace_back(static_cast<std::int64_t>(item.toInt()));
    }

    const QRegularExpressionMatch fm = frequency_expr().match(text);
    if (!fm.hasMatch()) throw RuntimeError("Could not determine the frequency from ABR file");
    const std::string freq_text = latin1(fm.captured(0).mid(6).chopped(1));
    const std::optional<double> frequency = to_double(freq_text);
    if (!frequency)
        throw ValueError(filepath + ": could not convert string to float: " + py::repr(freq_text));

    std::optional<double> sample_rate;
    {
        const QRegularExpressionMatch sm = sample_expr().match(text);
        if (sm.hasMatch()) sample_rate = first_number(sm.captured(0), filepath);
    }

    auto experiment = std::make_shared<state::ABRExperiment>(filepath, Number(*frequency), sample_rate);

    {
        std::unordered_set<Number> seen;
        for (const Number& level : levels)
            if (!seen.insert(level).second)
                throw ValueError(filepath + ": level " + level.repr() + " occurs twice in the levels field");
    }
    std::vector<std::vector<double>> columns = read_table(bytes, levels.size(), filepath);
    for (std::size_t i = 0; i < levels.size(); ++i)
        experiment->add_waveform(
            std::make_shared<state::ABRWaveform>(levels[i], std::move(columns[i]), 1.0, experiment));

    const auto& waveforms = experiment->get_waveforms();
    const std::int64_t n_levels = static_cast<std::int64_t>(waveforms.size());
    const std::int64_t n_samples = static_cast<std::int64_t>(waveforms.front()->data().size());
    const std::int64_t rows = std::max<std::int64_t>(n_levels, 10);
    const std::int64_t cols = std::min<std::int64_t>(n_samples, 256);
    at::Tensor tensor = at::zeros({1, 1, rows, cols}, at::kFloat);
    float* out = tensor.data_ptr<float>();
    for (std::int64_t r = 0; r < n_levels; ++r) {
        const std::vector<double>& data = waveforms[static_cast<std::size_t>(r)]->data();
        for (std::int64_t c = 0; c < cols; ++c)
            out[r * cols + c] = static_cast<float>(data[static_cast<std::size_t>(c)]);
    }

    std::int64_t threshold_index = n_levels - 1;
    if (threshold) {
        const Number thr(*threshold);
        for (std::int64_t r = 0; r < n_levels; ++r)
            if (waveforms[static_cast<std::size_t>(r)]->level() == thr) {
                threshold_index = r;
                break;
            }
    }
    return std::make_pair(std::move(tensor), threshold_index);
}

}  // namespace orvan::cabr
