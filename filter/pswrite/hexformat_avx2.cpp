// The formatter's AVX2 form: 32 bytes give 64 digits at once; a line is two such vectors, the
// second overlapping the first and writing the same digits again where they meet. Compiled for
// AVX2 (see pswrite/hexformat_forms.h) and taken only where the processor and the system support
// it.
#include <immintrin.h>
#include <stdint.h>

#include "pswrite/hexformat_forms.h"

namespace {

const uint32_t kWideVectorBytes = 32;
static_assert(kHexBytesPerLine >= kWideVectorBytes && kHexBytesPerLine <= 2 * kWideVectorBytes,
              "a full line is two overlapping wide vectors");

inline void formatHexWideVector(const uint8_t* bytes, char* out) {
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                            'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m256i halfMask = _mm256_set1_epi8(0x0F);
    const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(samples, 4), halfMask));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(samples, halfMask));
    // The unpacks work within each 16-byte lane: put the lanes' halves back in byte order.
    const __m256i first = _mm256_unpacklo_epi8(high, low);
    const __m256i second = _mm256_unpackhi_epi8(high, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
}

}  // namespace

char* formatFullHexLinesAvx2(const uint8_t* bytes, uint32_t lines, char* out) {
    const uint32_t secondAt = kHexBytesPerLine - kWideVectorBytes;
    for (uint32_t line = 0; line < lines; ++line) {
        formatHexWideVector(bytes, out);
        formatHexWideVector(bytes + secondAt, out + 2 * secondAt);
        out = endFullHexLine(out);
        bytes += kHexBytesPerLine;
    }
    return out;
}
