#include "orvan/lib/histogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvan::lib {

namespace {

using Counts = std::array<std::uint64_t, 256>;

// Level of one value: value / 255 rounded half to even, clipped before the cast, so
// infinities land on the ends; -1 for NaN.
inline int level_of(double value) {
    const double q = std::nearbyint(value / 255.0);
    if (q != q) return -1;
    if (q <= 0.0) return 0;
    if (q >= 255.0) return 255;
    return static_cast<int>(q);
}

// Level of every 16-bit pattern read as unsigned. Built once; integer quotients by 255
// never tie, and the table keeps the hot loop to one load per element.
const std::uint8_t* u16_levels() {
    static const auto table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (int v = 0; v < 65536; ++v) t[v] = static_cast<std::uint8_t>(level_of(v));
        return t;
    }();
    return table.data();
}

// Partial tables hold 32-bit counts; a block this long cannot overflow one.
constexpr std::size_t kBlock = std::size_t{1} << 30;

// Counts of the raw bytes. Four partial tables break the store-to-load chain that a
// run of equal bytes would build in a single table.
void count_bytes(const std::uint8_t* p, std::size_t n, Counts& out) {
    while (n > 0) {
        const std::size_t len = std::min(n, kBlock);
        std::uint32_t t[4][256] = {};
        std::size_t i = 0;
        for (; i + 16 <= len; i += 16) {
            std::uint32_t w[4];
            std::memcpy(w, p + i, sizeof w);
            for (int s = 0; s < 32; s += 8) {
                ++t[0][(w[0] >> s) & 255];
                ++t[1][(w[1] >> s) & 255];
                ++t[2][(w[2] >> s) & 255];
                ++t[3][(w[3] >> s) & 255];
            }
        }
        for (; i < len; ++i) ++t[0][p[i]];
        for (int k = 0; k < 256; ++k)
            out[k] += std::uint64_t{t[0][k]} + t[1][k] + t[2][k] + t[3][k];
        p += len;
        n -= len;
    }
}

// 16-bit elements through the level table; `is_signed` sends negative values to 0.
template <bool is_signed>
void count_16(const std::uint8_t* p, std::size_t n, Counts& out) {
    const std::uint8_t* lut = u16_levels();
    auto index = [](std::uint64_t bits) -> std::uint32_t {
        const auto v = static_cast<std::uint32_t>(bits & 0xffff);
        if constexpr (is_signed) return (v & 0x8000) ? 0 : v;
        return v;
    };
    while (n > 0) {
        const std::size_t len = std::min(n, kBlock);
        std::uint32_t t[4][256] = {};
        std::size_t i = 0;
        for (; i + 4 <= len; i += 4) {
            std::uint64_t w;
            std::memcpy(&w, p + 2 * i, sizeof w);
            ++t[0][lut[index(w)]];
            ++t[1][lut[index(w >> 16)]];
            ++t[2][lut[index(w >> 32)]];
            ++t[3][lut[index(w >> 48)]];
        }
        for (; i < len; ++i) {
            std::uint16_t v;
            std::memcpy(&v, p + 2 * i, sizeof v);
            ++t[0][lut[index(v)]];
        }
        for (int k = 0; k < 256; ++k)
            out[k] += std::uint64_t{t[0][k]} + t[1][k] + t[2][k] + t[3][k];
        p += 2 * len;
        n -= len;
    }
}

// Any other element type, value by value.
template <typename T>
void count_values(const std::uint8_t* p, std::size_t n, Counts& out) {
    for (std::size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof v);
        const int level = level_of(static_cast<double>(v));
        if (level >= 0) ++out[level];
    }
}

// One-byte types other than uint8: count the bytes, then move each byte's count to
// the level of the value it stands for.
template <typename T>
void count_small(const std::uint8_t* p, std::size_t n, Counts& out) {
    Counts raw{};
    count_bytes(p, n, raw);
    for (int b = 0; b < 256; ++b) {
        if (raw[b] == 0) continue;
        T v;
        const auto byte = static_cast<std::uint8_t>(b);
        std::memcpy(&v, &byte, 1);
        const int level = level_of(static_cast<double>(v));
        if (level >= 0) out[level] += raw[b];
    }
}

}  // namespace

std::pair<NdArray, NdArray> histogram(const NdArray& image) {
    Counts counts{};
    const std::uint8_t* p = image.data();
    const std::size_t n = image.size();
    switch (image.dtype()) {
    case DType::UInt8: count_bytes(p, n, counts); break;
    case DType::Bool: counts[0] += n; break;  // 0 / 255 and 1 / 255 both round to 0
    case DType::Int8: count_small<std::int8_t>(p, n, counts); break;
    case DType::UInt16: count_16<false>(p, n, counts); break;
    case DType::Int16: count_16<true>(p, n, counts); break;
    case DType::UInt32: count_values<std::uint32_t>(p, n, counts); break;
    case DType::Int32: count_values<std::int32_t>(p, n, counts); break;
    case DType::UInt64: count_values<std::uint64_t>(p, n, counts); break;
    case DType::Int64: count_values<std::int64_t>(p, n, counts); break;
    case DType::Float32: count_values<float>(p, n, counts); break;
    case DType::Float64: count_values<double>(p, n, counts); break;
    }

    NdArray out_counts(DType::Int64, {256});
    NdArray out_levels(DType::Int64, {256});
    std::int64_t* c = out_counts.as<std::int64_t>();
    std::int64_t* l = out_levels.as<std::int64_t>();
    for (int k = 0; k < 256; ++k) {
        c[k] = static_cast<std::int64_t>(counts[k]);
        l[k] = k;
    }
    return {std::move(out_counts), std::move(out_levels)};
}

}  // namespace orvan::lib
