#pragma once
// Reads a microscope image file into an (height, width, 3) array of the file's sample
// type, for the import dialog. TIFF goes through libtiff; PNG and JPEG through Qt.

#include <cstdint>
#include <string>

#include "orvan/core/ndarray.h"

namespace orvan::lib {

// Largest decoded image accepted (bytes of the result), checked from the header before
// anything is allocated, so a few bytes of header cannot demand terabytes.
inline constexpr std::uint64_t kMaxDecodedImageBytes = std::uint64_t{4} << 30;

// The image at `path` (UTF-8) as uint8, uint16 or float32 samples, channels last:
// one channel is repeated into three, two get a zero third, and channels past the third
// are dropped with a warning. Of a TIFF only the first page is read (a warning says so
// when there are more). Throws OSError naming the path and the reason on any failure,
// including an image whose decoded size would pass `max_decoded_bytes`.
NdArray imread(const std::string& path, std::uint64_t max_decoded_bytes = kMaxDecodedImageBytes);

}  // namespace orvan::lib
