// The formatter's SSSE3 form: full lines 16 bytes at a time with byte shuffles. Compiled for
// SSSE3 (see pswrite/hexformat_forms.h) and taken only where the processor has it.
#include <stdint.h>
#include <tmmintrin.h>

#include "pswrite/hexformat_forms.h"

namespace {

const uint32_t kVectorBytes = 16;
static_assert(kHexBytesPerLine >= kVectorBytes, "a full line holds at least one vector");

// The 32 digits of 16 bytes: each half-byte picks its digit from a 16-entry table, and the high
// and low digits are interleaved.
inline void formatHexVector(const uint8_t* bytes, char* out) {
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
    const __m128i halfMask = _mm_set1_epi8(0x0F);
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high =
        _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(samples, 4), halfMask));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(samples, halfMask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
}

}  // namespace

// Full lines; a line whose length is not a multiple of 16 ends with a vector that overlaps the
// one before and writes the same digits again.
char* formatFullHexLinesSsse3(const uint8_t* bytes, uint32_t lines, char* out) {
    for (uint32_t line = 0; line < lines; ++line) {
        uint32_t i = 0;
        for (; i + kVectorBytes <= kHexBytesPerLine; i += kVectorBytes) {
            formatHexVector(bytes + i, out + 2 * i);
        }
        if (i < kHexBytesPerLine) {
            i = kHexBytesPerLine - kVectorBytes;
            formatHexVector(bytes + i, out + 2 * i);
        }
        out = endFullHexLine(out);
        bytes += kHexBytesPerLine;
    }
    return out;
}
