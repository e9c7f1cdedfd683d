#include "psread/hexdecode.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// On x86-64 the decoder also has an AVX2 path, compiled for that instruction set alone and taken
// only when the processor and the system support it; every other build keeps the portable one.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define EPSFILT_HEX_AVX2 1
#endif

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

#if !defined(__SSE2__)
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
#endif

#if defined(__SSE2__)
// Where SSE2 is there, 32 digits into 16 bytes at a time: classify all 16 bytes of a vector at
// once, turn digits into nibbles ('0'-'9' by their low half, letters of either case by their low
// half plus 9) and fold neighbouring nibbles into bytes.
enum : uint32_t { kWideBlockDigits = 32 };

// A mask with bit i set when byte i is a digit, and the nibbles of the digits.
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

// Decodes 32 bytes into 16 and returns how many of them, from the first, are digits. The bytes
// stored past those digits are overwritten by the decoding that follows before the row is
// complete, so `out` needs room for all 16.
inline uint32_t decodeWideBlock(const uint8_t* in, uint8_t* out) {
    __m128i first, second;
    const uint32_t low = nibblesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), &first);
    const uint32_t high =
        nibblesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), &second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(pairsOf(first), pairsOf(second)));
    const uint32_t digits = low | high << 16;
    return digits == 0xFFFFFFFFu ? kWideBlockDigits : static_cast<uint32_t>(__builtin_ctz(~digits));
}
#endif

#if defined(EPSFILT_HEX_AVX2)
bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

const bool kHasAvx2 = detectAvx2();

enum : uint32_t { kAvx2BlockDigits = 32 };

// Decodes 32-byte blocks while the row wants at least 32 more digits and `*digits` is even: the
// leading digits of each block as whole pairs, then the bytes that are passed over up to the
// next digit of the block (a line break, usually), so that a line break costs no trip through
// the plain loop. Stops at a digit pair split by a passed-over byte, for the plain loop to join.
// Every block stores 16 bytes at the row's current pair; those past the digits taken are
// overwritten before the row is whole. Returns the input bytes consumed.
__attribute__((target("avx2"))) uint32_t decodeRunsAvx2(const uint8_t* input, uint32_t length,
                                                        uint8_t* row, uint32_t wantedDigits,
                                                        uint32_t* digits) {
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i lowerA = _mm256_set1_epi8('a');
    const __m256i five = _mm256_set1_epi8(5);
    const __m256i ten = _mm256_set1_epi8(10);
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    const __m256i highThenLow = _mm256_set1_epi16(0x0110);  // bytes 16, 1: high * 16 + low
    uint32_t d = *digits;
    uint32_t position = 0;
    while ((d & 1) == 0 && wantedDigits - d >= kAvx2BlockDigits &&
           length - position >= kAvx2BlockDigits) {
        const __m256i bytes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + position));
        // byte - '0' <= 9 and (byte | 0x20) - 'a' <= 5, unsigned, by min-and-compare
        const __m256i fromZero = _mm256_sub_epi8(bytes, zero);
        const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, nine), fromZero);
        const __m256i fromA = _mm256_sub_epi8(_mm256_or_si256(bytes, caseBit), lowerA);
        const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(fromA, five), fromA);
        const __m256i nibbles = _mm256_blendv_epi8(_mm256_add_epi8(fromA, ten), fromZero, isDigit);
        const __m256i pairs = _mm256_maddubs_epi16(nibbles, highThenLow);
        const __m256i packed = _mm256_packus_epi16(pairs, pairs);
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0x08);  // quads 0 and 2
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + d / 2), _mm256_castsi256_si128(ordered));
        const auto mask =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)));
        if (mask == 0xFFFFFFFFu) {
            d += kAvx2BlockDigits;
            position += kAvx2BlockDigits;
            continue;
        }
        const auto run = static_cast<uint32_t>(__builtin_ctz(~mask));
        d += run & ~1u;
        position += run & ~1u;
        if ((run & 1) != 0) break;
        const uint32_t after = mask >> run;  // bit 0: the first passed-over byte
        position +=
            after == 0 ? kAvx2BlockDigits - run : static_cast<uint32_t>(__builtin_ctz(after));
    }
    *digits = d;
    return position;
}
#endif

}  // namespace

uint32_t decodeHexDigits(const uint8_t* input, uint32_t length, uint8_t* row, uint32_t wantedDigits,
                         uint32_t* digits) {
    uint32_t d = *digits;
    uint32_t position = 0;
    while (d < wantedDigits && position < length) {
#if defined(EPSFILT_HEX_AVX2)
        if (kHasAvx2) {
            position += decodeRunsAvx2(input + position, length - position, row, wantedDigits, &d);
        }
#endif
#if defined(__SSE2__)
        // Whole pairs of the leading digits of each 32-byte block; a line break inside a block
        // ends the run there.
        while ((d & 1) == 0 && wantedDigits - d >= kWideBlockDigits &&
               length - position >= kWideBlockDigits) {
            const uint32_t taken = decodeWideBlock(input + position, row + d / 2) & ~1u;
            d += taken;
            position += taken;
            if (taken < kWideBlockDigits) break;
        }
#else
        while ((d & 1) == 0 && wantedDigits - d >= kBlockDigits &&
               length - position >= kBlockDigits && decodeBlock(input + position, row + d / 2)) {
            d += kBlockDigits;
            position += kBlockDigits;
        }
#endif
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
