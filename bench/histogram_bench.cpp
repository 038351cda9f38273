// The channel histogram on a 4096 x 4096 x 3 image, uint8 and uint16.
//
//   histogram_bench                                 seeded uniform images made in memory
//   histogram_bench --input=PATH --dtype=NAME [--counts=OUT] [benchmark flags]
//                                                   times the raw little-endian file PATH
//                                                   and writes its 256 counts to OUT
// bench/histogram.py uses the second form to compare with numpy on the same bytes.

#include <benchmark/benchmark.h>

#include <QFile>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orvan/core/ndarray.h"
#include "orvan/lib/histogram.h"

using namespace orvan;

namespace {

constexpr std::int64_t kH = 4096, kW = 4096, kC = 3;

NdArray seeded_image(DType dtype) {
    NdArray img(dtype, {kH, kW, kC});
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    std::uint8_t* d = img.data();
    for (std::size_t i = 0; i < img.nbytes(); i += 8) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        std::memcpy(d + i, &s, std::min<std::size_t>(8, img.nbytes() - i));
    }
    return img;
}

void run(benchmark::State& state, const NdArray* img) {
    for (auto _ : state) {
        auto result = lib::histogram(*img);
        benchmark::DoNotOptimize(result.first.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(img->nbytes()));
}

bool read_file(const std::string& path, DType dtype, NdArray& out) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const qint64 size = f.size();
    if (size < 0 || size % static_cast<qint64>(dtype_size(dtype)) != 0) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && f.read(reinterpret_cast<char*>(bytes.data()), size) != size) return false;
    out = NdArray(dtype, {size / static_cast<qint64>(dtype_size(dtype))}, std::move(bytes));
    return true;
}

bool write_counts(const std::string& path, const NdArray& counts) {
    std::string text;
    const auto* c = counts.as<std::int64_t>();
    for (std::size_t k = 0; k < counts.size(); ++k) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, c[k]);
        text.append(buf, r.ptr);
        text.push_back('\n');
    }
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

std::string take_flag(int& argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    std::string value;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = argv[i] + prefix.size();
        else
            argv[out++] = argv[i];
    }
    argc = out;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string input = take_flag(argc, argv, "input");
    const std::string dtype_text = take_flag(argc, argv, "dtype");
    const std::string counts_path = take_flag(argc, argv, "counts");

    NdArray u8, u16, file;
    if (!input.empty()) {
        DType dtype;
        if (!dtype_from_name(dtype_text, dtype) || !read_file(input, dtype, file)) {
            std::fputs("histogram_bench: cannot read --input with the given --dtype\n", stderr);
            return 2;
        }
        if (!counts_path.empty() && !write_counts(counts_path, lib::histogram(file).first)) {
            std::fputs("histogram_bench: cannot write --counts\n", stderr);
            return 2;
        }
        benchmark::RegisterBenchmark(("histogram/" + dtype_text).c_str(), run, &file)->Unit(benchmark::kMillisecond);
    } else {
        u8 = seeded_image(DType::UInt8);
        u16 = seeded_image(DType::UInt16);
        benchmark::RegisterBenchmark("histogram/uint8", run, &u8)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("histogram/uint16", run, &u16)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
