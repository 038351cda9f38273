// Project-file writing and reading at full size: 8 pieces of 2048 x 2048 x 3 uint8
// (100 MB of image bytes, 134 MB of Base64) with 20,000 cells in all.
//
//   project_io_bench                        both benchmarks on a temporary file
//   project_io_bench --make=PATH            writes the project once and exits
//   project_io_bench --project=PATH ...     reads PATH instead of making one
//   project_io_bench --tiny ...             16 x 16 images and 10 cells a piece (a smoke run)
// The last two let /usr/bin/time -v measure the peak memory of reading alone.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "common/trees.h"
#include "orvan/state/load.h"
#include "orvan/state/save.h"

using namespace orvan;
using namespace orvan::state;

namespace {

constexpr int kPieces = 8;
// Full size by default; --tiny shrinks both for the CI smoke run.
std::int64_t g_side = 2048;
int g_cells_per_piece = 2500;
std::string g_project;  // the file the read benchmark opens
bool g_made = false;    // whether it is ours to remove

std::shared_ptr<Cochlea> make_cochlea() {
    auto c = trees::cochlea(42);
    std::uint32_t seed = 12345;
    for (int p = 0; p < kPieces; ++p) {
        auto img = std::make_shared<NdArray>(DType::UInt8, std::vector<std::int64_t>{g_side, g_side, 3});
        std::uint8_t* d = img->data();
        for (std::size_t i = 0; i < img->nbytes(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            d[i] = static_cast<std::uint8_t>(seed >> 24);
        }
        std::int64_t pid = 0x7000000000000000LL + p * 977;
        auto piece = trees::piece(pid, c, "/data/cochlea/piece_" + std::to_string(p) + ".tif", img);
        trees::set_name(*piece, "piece " + std::to_string(p));
        piece->set_stain_labels(Value{{"red", "CtBP2"}, {"green", "GluA2"}, {"blue", "MyoVIIa"}});
        piece->set_xy_pixel_size(288.0);
        piece->set_eval_region({{0, 0}, {2047, 0}, {2047, 2047}});
        for (int k = 0; k < g_cells_per_piece; ++k) {
            double x = (k * 37) % 2000, y = (k * 91) % 2000;
            auto cell = trees::cell(p * 100000 + k, piece, k % 4 ? "OHC" : "IHC",
                                    {Number(x), Number(y), Number(x + 24.5), Number(y + 24.5)}, 0.5 + k % 50 / 100.0,
                                    4.0 + k % 60 * 0.5);
            cell->set_creator("model");
            cell->set_line_to_path(Value::array({Value::array({x, y}), Value::array({x + 3.0, y + 4.0})}));
            cell->set_image_adjustments_at_creation(Value::array({
                Value{{"channel", 0}, {"brightness", 0}, {"contrast", 0.0}, {"saturation", 0}},
                Value{{"channel", 1}, {"brightness", 0}, {"contrast", 0.0}, {"saturation", 0}},
                Value{{"channel", 2}, {"brightness", 0}, {"contrast", 0.0}, {"saturation", 0}},
            }));
            piece->add_child(cell);
        }
        c->add_child(piece);
    }
    return c;
}

// Named after the process, so that runs side by side (CI trees, other checkouts) never
// share a file.
std::string scratch(const char* name) {
    return QDir::temp().filePath(QStringLiteral("orvan_%1_%2").arg(getpid()).arg(QLatin1String(name))).toStdString();
}

void BM_WriteProject(benchmark::State& state) {
    auto cochlea = make_cochlea();
    std::string path = scratch("project_io_write.json");
    for (auto _ : state) {
        Value doc = cochlea_to_json(*cochlea, Value{{"cell_color", "#ff0000"}}, Value{{"show_boxes", true}});
        save_project_file(doc, path);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(QFile(QString::fromStdString(path)).size()));
    std::remove(path.c_str());
}

// The same file written without the Base64 text held in memory.
void BM_SaveOrvanFile(benchmark::State& state) {
    auto cochlea = make_cochlea();
    std::string path = scratch("project_io_save.json");
    for (auto _ : state) save_orvan_file(*cochlea, path, Value{{"cell_color", "#ff0000"}}, Value{{"show_boxes", true}});
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(QFile(QString::fromStdString(path)).size()));
    std::remove(path.c_str());
}

void BM_ReadProject(benchmark::State& state) {
    if (g_project.empty()) {
        g_project = scratch("project_io_read.json");
        g_made = true;
        save_orvan_file(*make_cochlea(), g_project);
    }
    std::FILE* devnull = std::freopen("/dev/null", "w", stderr);  // the progress bars
    // The time to have the tree in memory; freeing it afterwards is not counted (nor is
    // it in project_io.py).
    for (auto _ : state) {
        auto r = load_orvan_file(g_project);
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        r.reset();
        state.ResumeTiming();
    }
    (void)devnull;
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(QFile(QString::fromStdString(g_project)).size()));
}

}  // namespace

int main(int argc, char** argv) {
    int kept = 1;
    bool tiny = false;
    const char* make = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--make=", 7) == 0) make = argv[i] + 7;
        else if (std::strcmp(argv[i], "--tiny") == 0) tiny = true;
        else if (std::strncmp(argv[i], "--project=", 10) == 0) g_project = argv[i] + 10;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    if (tiny) {
        g_side = 16;
        g_cells_per_piece = 10;
    }
    if (make) {
        save_orvan_file(*make_cochlea(), make);
        return 0;
    }
    for (auto [name, run] : {std::pair{"BM_WriteProject", &BM_WriteProject}, std::pair{"BM_SaveOrvanFile", &BM_SaveOrvanFile},
                             std::pair{"BM_ReadProject", &BM_ReadProject}}) {
        auto* b = benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->UseRealTime();
        if (tiny) b->Iterations(1);
        else b->MinTime(3.0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_made) std::remove(g_project.c_str());
    return 0;
}
