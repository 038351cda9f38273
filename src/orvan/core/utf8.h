#pragma once
// The shape of a well-formed UTF-8 sequence from its lead byte, shared by the JSON
// writer and reader so both accept exactly the same text.

#include <cstddef>

namespace orvan::utf8 {

// For a lead byte c of a multi-byte sequence: its length n and the range [lo, hi] of
// the second byte (later bytes are 0x80..0xbf). Rules out overlong forms, surrogates
// and code points above U+10FFFF. False when c cannot start a sequence.
inline bool lead(unsigned char c, std::size_t& n, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return false;
    }
    return true;
}

}  // namespace orvan::utf8
