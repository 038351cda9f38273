#pragma once
// Standard Base64 (RFC 4648 section 4, with padding, no line breaks), table driven so
// that images of a hundred megabytes encode and decode at memory speed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::base64 {

// Length of the encoding of n bytes: four characters per started group of three.
std::size_t encoded_size(std::size_t n);
// Appends the encoding of [data, data + n) to out.
void encode_append(const std::uint8_t* data, std::size_t n, std::string& out);
std::string encode(const std::uint8_t* data, std::size_t n);

// Strict decoding: only the alphabet, a length that is a multiple of four, and at most
// two "=" at the very end. Anything else throws ValueError.
std::vector<std::uint8_t> decode(std::string_view text);

}  // namespace orvan::base64
