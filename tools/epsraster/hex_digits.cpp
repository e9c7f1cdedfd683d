#include "epsraster/hex_digits.h"

#if defined(__SSE2__) && !defined(EPSFILT_PORTABLE_ONLY)
#include <emmintrin.h>
#define EPSRASTER_HEX_COUNT_SSE2 1
#endif

namespace epsraster {
namespace {

struct HexDigitTable {
    uint8_t is[256];
    HexDigitTable() : is() {
        for (int c = '0'; c <= '9'; ++c) is[c] = 1;
        for (int c = 'a'; c <= 'f'; ++c) is[c] = is[c - 'a' + 'A'] = 1;
    }
};

const HexDigitTable& hexDigitTable() {
    static const HexDigitTable table;
    return table;
}

#if EPSRASTER_HEX_COUNT_SSE2
// A byte is a digit when c - '0' < 10 or (c | 0x20) - 'a' < 6, both unsigned; an unsigned
// "below" is min(x, limit - 1) == x.
inline unsigned digitMask(__m128i bytes) {
    const __m128i fromZero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i decimal = _mm_cmpeq_epi8(_mm_min_epu8(fromZero, _mm_set1_epi8(9)), fromZero);
    const __m128i fromA =
        _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(fromA, _mm_set1_epi8(5)), fromA);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(decimal, letter)));
}

inline int bitsSet(unsigned mask) {
    int count = 0;
    for (; mask != 0; mask &= mask - 1) ++count;
    return count;
}
#endif

}  // namespace

uint64_t countHexDigitsPlain(const uint8_t* text, size_t size) {
    const HexDigitTable& table = hexDigitTable();
    uint64_t digits = 0;
    for (size_t i = 0; i < size; ++i) digits += table.is[text[i]];
    return digits;
}

uint64_t countHexDigits(const uint8_t* text, size_t size) {
#if EPSRASTER_HEX_COUNT_SSE2
    uint64_t digits = 0;
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        unsigned mask = digitMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
        // Lines of digits are the common case: a full block costs no bit count.
        digits += mask == 0xFFFF ? 16u : static_cast<unsigned>(bitsSet(mask));
    }
    return digits + countHexDigitsPlain(text + at, size - at);
#else
    return countHexDigitsPlain(text, size);
#endif
}

}  // namespace epsraster
