#pragma once
// A store archive around a pickle, records stored plainly as LibTorch's writer stores them:
// hostile pickles reach the store reader this way, past the zip's checksums (the store's
// tests and its fuzz target).

#include <caffe2/serialize/inline_container.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace store_archive {

inline std::string around(std::string_view pickle) {
    std::string out;
    caffe2::serialize::PyTorchStreamWriter writer([&](const void* data, std::size_t n) {
        out.append(static_cast<const char*>(data), n);
        return n;
    });
    writer.writeRecord("data.pkl", pickle.data(), pickle.size());
    writer.writeEndOfFile();
    return out;
}

// A pickle opcode with its 4-byte little-endian argument (BININT, LONG_BINPUT, LONG_BINGET).
inline std::string with_u32(char op, std::uint32_t v) {
    std::string out(1, op);
    for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    return out;
}

// A pickle (protocol 2) that puts one empty dict in the memo under n indices, step,
// 2 step, ..., n step (LONG_BINPUT), and returns it. With 42,043 for both, every index is a
// multiple of the bucket count libstdc++'s hash maps have from 20,754 to 42,043 entries.
inline std::string sparse_memo(std::uint32_t step, std::uint32_t n) {
    std::string p = "\x80\x02}";
    for (std::uint64_t k = 1; k <= n; ++k) p += with_u32('r', static_cast<std::uint32_t>(k * step));
    return p + ".";
}

}  // namespace store_archive
