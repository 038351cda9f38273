#include "orvan/core/base64.h"

#include <array>
#include <cstring>

#include "orvan/core/errors.h"

namespace orvan::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

// Two output characters per 12 input bits: one lookup per half of a three-byte group.
struct PairTable {
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            chars[2 * i] = kAlphabet[i >> 6];
            chars[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

// Sextet value of a character, or kInvalid.
struct DecodeTable {
    std::array<std::uint8_t, 256> value{};
    constexpr DecodeTable() {
        for (auto& v : value) v = kInvalid;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

// The 12 bits of a pair of characters, or kBadPair when either is outside the alphabet:
// half the lookups of a table per character.
constexpr std::uint16_t kBadPair = 0x8000;
struct PairDecodeTable {
    std::array<std::uint16_t, 65536> bits{};
    PairDecodeTable() {
        for (int i = 0; i < 65536; ++i) {
            std::uint8_t first = kDecode.value[i & 0xff], second = kDecode.value[i >> 8];
            bits[i] = (first | second) & 0xc0 ? kBadPair : static_cast<std::uint16_t>((first << 6) | second);
        }
    }
};

const PairDecodeTable kPairDecode;  // 128 KiB, built once at start-up

[[noreturn]] void invalid(const char* why) { throw ValueError(std::string("Invalid base64-encoded string: ") + why); }

}  // namespace

std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

void encode_append(const std::uint8_t* data, std::size_t n, std::string& out) {
    std::size_t start = out.size();
    out.resize(start + encoded_size(n));
    char* dst = out.data() + start;
    std::size_t i = 0;
    // Six bytes (two groups) per step from one eight-byte load, eight characters out.
    for (; i + 8 <= n; i += 6) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        w = __builtin_bswap64(w);
        std::uint16_t c[4];
        std::memcpy(&c[0], &kPairs.chars[2 * ((w >> 52) & 0xfff)], 2);
        std::memcpy(&c[1], &kPairs.chars[2 * ((w >> 40) & 0xfff)], 2);
        std::memcpy(&c[2], &kPairs.chars[2 * ((w >> 28) & 0xfff)], 2);
        std::memcpy(&c[3], &kPairs.chars[2 * ((w >> 16) & 0xfff)], 2);
        std::memcpy(dst, c, 8);
        dst += 8;
    }
    for (; i + 3 <= n; i += 3) {
        std::uint32_t g = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        std::memcpy(dst, &kPairs.chars[2 * (g >> 12)], 2);
        std::memcpy(dst + 2, &kPairs.chars[2 * (g & 0xfff)], 2);
        dst += 4;
    }
    std::size_t rest = n - i;
    if (rest) {
        std::uint32_t g = std::uint32_t{data[i]} << 16;
        if (rest == 2) g |= std::uint32_t{data[i + 1]} << 8;
        dst[0] = kAlphabet[(g >> 18) & 63];
        dst[1] = kAlphabet[(g >> 12) & 63];
        dst[2] = rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

std::string encode(const std::uint8_t* data, std::size_t n) {
    std::string out;
    encode_append(data, n, out);
    return out;
}

std::vector<std::uint8_t> decode(std::string_view text) {
    const std::size_t len = text.size();
    if (len % 4 != 0) invalid("the number of characters is not a multiple of 4");
    std::size_t pad = 0;
    if (len >= 1 && text[len - 1] == '=') ++pad;
    if (len >= 2 && text[len - 2] == '=') ++pad;
    std::vector<std::uint8_t> out(len / 4 * 3 - pad);
    if (len == 0) return out;

    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* dst = out.data();
    const std::size_t full = len / 4 - 1;  // groups before the last, which may hold padding
    const auto& t = kDecode.value;
    const auto& pairs = kPairDecode.bits;
    std::uint16_t bad = 0;
    for (std::size_t g = 0; g < full; ++g, src += 4, dst += 3) {
        std::uint16_t hi = pairs[src[0] | (src[1] << 8)], lo = pairs[src[2] | (src[3] << 8)];
        bad |= hi | lo;
        std::uint32_t v = (std::uint32_t{hi} << 12) | lo;
        dst[0] = static_cast<std::uint8_t>(v >> 16);
        dst[1] = static_cast<std::uint8_t>(v >> 8);
        dst[2] = static_cast<std::uint8_t>(v);
    }
    if (bad & kBadPair) invalid("a character outside the Base64 alphabet");

    // The last group: two, three or four characters of data, the rest "=".
    std::uint8_t a = t[src[0]], b = t[src[1]];
    std::uint8_t c = pad >= 2 ? 0 : t[src[2]];
    std::uint8_t d = pad >= 1 ? 0 : t[src[3]];
    if ((a | b | c | d) & 0xc0) invalid("a character outside the Base64 alphabet or misplaced padding");
    std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    if (pad < 2) dst[1] = static_cast<std::uint8_t>(v >> 8);
    if (pad < 1) dst[2] = static_cast<std::uint8_t>(v);
    return out;
}

}  // namespace orvan::base64
