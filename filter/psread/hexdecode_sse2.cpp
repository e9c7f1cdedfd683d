// The decoder's SSE2 form: 32 digits into 16 bytes at a time. Compiled for SSE2 (see
// psread/hexdecode_forms.h); the 32-bit x86 build targets processors without it and takes this
// form only where the processor has it.
#include <emmintrin.h>
#include <stdint.h>

#include "psread/hexdecode_forms.h"

namespace {

enum : uint32_t { kBlock = 32 };

// All 16 bytes of a vector are classified at once; digits become nibbles ('0'-'9' by their low
// half, letters of either case by their low half plus 9). Returns a mask with bit i set when
// byte i is a digit.
inline uint32_t nibblesOf(__m128i bytes, __m128i* nibbles) {
    const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i isDigit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                          _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    *nibbles = _mm_add_epi8(_mm_and_si128(bytes, _mm_set1_epi8(0x0F)),
                            _mm_and_si128(isLetter, _mm_set1_epi8(9)));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)));
}

// Pairs (high, low) of nibbles, as little-endian 16-bit lanes, become high << 4 | low.
inline __m128i pairsOf(__m128i nibbles) {
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                        _mm_srli_epi16(nibbles, 8));
}

}  // namespace

// Every block stores 16 bytes at the row's current pair; those past the digits taken are
// overwritten before the row is whole, so the row must want a whole block more.
uint32_t decodeHexRunsSse2(const uint8_t* input, uint32_t length, uint8_t* row,
                           uint32_t wantedDigits, uint32_t* digits) {
    uint32_t d = *digits;
    uint32_t position = 0;
    while (wantedDigits - d >= kBlock && length - position >= kBlock) {
        __m128i first, second;
        const uint32_t low =
            nibblesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + position)), &first);
        const uint32_t high = nibblesOf(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + position + 16)), &second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + d / 2),
                         _mm_packus_epi16(pairsOf(first), pairsOf(second)));
        const uint32_t mask = low | high << 16;
        if (mask == 0xFFFFFFFFu) {
            d += kBlock;
            position += kBlock;
            continue;
        }
        const HexBlockOutcome outcome = hexBlockOutcome(mask | ~0ull << 32, kBlock);
        d += outcome.digits;
        position += outcome.consumed;
        if (outcome.pairSplit) break;
    }
    *digits = d;
    return position;
}
