#include "psread/hexdecode.h"

#include <string.h>

namespace {

// Nibble value of each byte, or kSkip for a byte that is not a hexadecimal digit.
enum : uint8_t { kSkip = 0x80 };

struct NibbleTable {
    uint8_t value[256];
    constexpr NibbleTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kSkip;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['A' + i] = static_cast<uint8_t>(10 + i);
            value['a' + i] = static_cast<uint8_t>(10 + i);
        }
    }
};

constexpr NibbleTable kNibbles;

// Input bytes the fast path takes at once: 16 digits make 8 row bytes.
enum : uint32_t { kBlockDigits = 16 };

// Decodes one block of 16 digits into 8 bytes when every one of them is a digit; the common case
// in sample data, with no branch per byte. Returns false (nothing written) otherwise.
inline bool decodeBlock(const uint8_t* in, uint8_t* out) {
    uint8_t nibble[kBlockDigits];
    uint8_t marks = 0;
    for (uint32_t i = 0; i < kBlockDigits; ++i) {
        nibble[i] = kNibbles.value[in[i]];
        marks |= nibble[i];
    }
    if ((marks & kSkip) != 0) return false;
    for (uint32_t i = 0; i < kBlockDigits / 2; ++i) {
        out[i] = static_cast<uint8_t>(nibble[2 * i] << 4 | nibble[2 * i + 1]);
    }
    return true;
}

}  // namespace

uint32_t decodeHexDigits(const uint8_t* input, uint32_t length, uint8_t* row,
                         uint32_t wantedDigits, uint32_t* digits) {
    uint32_t d = *digits;
    uint32_t position = 0;
    while (d < wantedDigits && position < length) {
        while ((d & 1) == 0 && wantedDigits - d >= kBlockDigits &&
               length - position >= kBlockDigits && decodeBlock(input + position, row + d / 2)) {
            d += kBlockDigits;
            position += kBlockDigits;
        }
        // One byte at a time up to the next passed-over byte (a line break, usually), or, when a
        // digit pair was split by the end of the last input, until the pair is whole again.
        const bool pairSplit = (d & 1) != 0;
        while (d < wantedDigits && position < length) {
            const uint8_t value = kNibbles.value[input[position++]];
            if (value == kSkip) break;
            if ((d & 1) == 0) {
                row[d / 2] = static_cast<uint8_t>(value << 4);
            } else {
                row[d / 2] = static_cast<uint8_t>(row[d / 2] | value);
            }
            ++d;
            if (pairSplit && (d & 1) == 0) break;
        }
    }
    *digits = d;
    return position;
}
