// The box-file reader on deeply nested documents, whose cost once grew with the square of
// the depth. The argument is the nesting depth; each file is written once, then read.
//
//   tally_reader_bench [benchmark flags]
//
// nested_objects:  <a> + n nested <object> + closers (20,000 levels: 340 KB)
// nested_elements: n nested plain elements around one ordinary object (7 bytes a level)
// skipped_pairs:   n nested objects, each with a name of no class and an empty bndbox
// named_boxes:     n nested objects, each with its own named box: n (n + 1) / 2 boxes,
//                  built at 2,000 levels (2 million), refused unbuilt at 10,000 (1.06 MB)

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvan/core/errors.h"
#include "orvan/lib/tally_reader.h"

namespace {

std::string repeat(const std::string& s, std::int64_t n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string nested_objects(std::int64_t n) { return "<a>" + repeat("<object>", n) + repeat("</object>", n) + "</a>"; }

std::string nested_elements(std::int64_t n) {
    return "<a>" + repeat("<d>", n) +
           "<object><name>OHC</name><bndbox><xmin>1</xmin><ymin>2</ymin><xmax>3</xmax><ymax>4</ymax></bndbox>"
           "</object>" +
           repeat("</d>", n) + "</a>";
}

std::string skipped_pairs(std::int64_t n) {
    return "<a>" + repeat("<object><name>cell</name><bndbox/>", n) + repeat("</object>", n) + "</a>";
}

std::string named_boxes(std::int64_t n) {
    return "<a>" +
           repeat("<object><name>OHC</name><bndbox><xmin>1</xmin><ymin>2</ymin><xmax>3</xmax><ymax>4</ymax></bndbox>",
                  n) +
           repeat("</object>", n) + "</a>";
}

void run(benchmark::State& state, std::string (*make)(std::int64_t)) {
    QTemporaryDir dir;
    const QString path = dir.filePath("boxes.xml");
    const std::string xml = make(state.range(0));
    QFile file(path);
    const auto size = static_cast<qint64>(xml.size());
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.data(), size) != size) {
        state.SkipWithError("cannot write the box file");
        return;
    }
    file.close();
    std::size_t found = 0;
    bool refused = false;
    for (auto _ : state) {
        try {
            auto result = orvan::lib::data_from_xml(path.toStdString());
            found = result.first.size();
            benchmark::DoNotOptimize(result.first.data());
        } catch (const orvan::ValueError&) {
            refused = true;
        }
    }
    state.counters["file_kB"] = static_cast<double>(xml.size()) / 1000.0;
    state.counters["boxes"] = static_cast<double>(found);
    state.counters["refused"] = refused ? 1.0 : 0.0;
}

}  // namespace

// The largest depth of each makes a file of about 1 MB.
BENCHMARK_CAPTURE(run, nested_objects, nested_objects)->Arg(2000)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, nested_elements, nested_elements)->Arg(2000)->Arg(150000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, skipped_pairs, skipped_pairs)->Arg(2000)->Arg(24000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run, named_boxes, named_boxes)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
