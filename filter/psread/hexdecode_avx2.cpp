// The decoder's AVX2 form: 64 digits into 32 bytes at a time, and the row's last digits decoded
// aside. Compiled for AVX2 (see psread/hexdecode_forms.h) and taken only where the processor and
// the system support it.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "psread/hexdecode_forms.h"

namespace {

// AVX2 classifies 32 bytes per vector with signed compares on bytes biased by 0x80 - '0' (the
// digits become -128..-119) and, case bit set, by 0x80 - 'a' (the letters become -128..-123).
// The nibble is the smaller of the two forms, each moved to its nibble range: for a digit the
// letter form lies far above, for a letter the digit form.
struct Avx2Nibbles {
    __m256i nibbles;
    uint32_t digitMask;  // bit i: byte i is a digit
};

inline __m256i bytesOf(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }

inline Avx2Nibbles nibblesAvx2(const uint8_t* in) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i digitForm = _mm256_add_epi8(bytes, bytesOf(0x80 - '0'));
    const __m256i lower = _mm256_or_si256(bytes, bytesOf(0x20));
    const __m256i isDigit = _mm256_cmpgt_epi8(bytesOf(-128 + 10), digitForm);
    const __m256i isLetter =
        _mm256_cmpgt_epi8(bytesOf(-128 + 6), _mm256_add_epi8(lower, bytesOf(0x80 - 'a')));
    const __m256i nibbleForm =
        _mm256_min_epi8(digitForm, _mm256_add_epi8(lower, bytesOf(0x80 - 'a' + 10)));
    return {_mm256_xor_si256(nibbleForm, bytesOf(0x80)),
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)))};
}

// Nibble pairs (high, low) become high * 16 + low in 16-bit lanes, by bytes 16 and 1.
inline __m256i pairsAvx2(__m256i nibbles) {
    return _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(0x0110));
}

enum : uint32_t { kAvx2WideBlock = 64, kAvx2Block = 32 };

// Copies up to 32 bytes with at most two overlapping moves of a fixed size, without a call:
// a narrow row's last few bytes would otherwise pay for a whole general copy.
inline void copyFewBytes(uint8_t* out, const uint8_t* in, uint32_t count) {
    if (count >= 16) {
        memcpy(out, in, 16);
        memcpy(out + count - 16, in + count - 16, 16);
    } else if (count >= 8) {
        memcpy(out, in, 8);
        memcpy(out + count - 8, in + count - 8, 8);
    } else if (count >= 4) {
        memcpy(out, in, 4);
        memcpy(out + count - 4, in + count - 4, 4);
    } else {
        for (uint32_t i = 0; i < count; ++i) out[i] = in[i];
    }
}

// Asks for the input 3 KiB ahead: the decoder outruns the processor's own prefetching when the
// text comes from memory rather than the caches. The address is formed as an integer, since it
// may lie past the end of the input, and a prefetch never faults.
inline void prefetchAhead(const uint8_t* at) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + 3072));
}

// Decodes 64 bytes into 32 at `out` and returns the block's digit mask (bit i: byte i is a
// digit); the bytes of pairs that are not both digits are for the caller to disregard.
inline uint64_t decodeWideBlockAvx2(const uint8_t* in, uint8_t* out) {
    const Avx2Nibbles first = nibblesAvx2(in);
    const Avx2Nibbles second = nibblesAvx2(in + kAvx2Block);
    // packus interleaves the halves' 128-bit lanes; quads 0, 2, 1, 3 put them back in order
    const __m256i packed = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(pairsAvx2(first.nibbles), pairsAvx2(second.nibbles)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    return first.digitMask | static_cast<uint64_t>(second.digitMask) << 32;
}

// Decodes 32 bytes into 16 at `out` and returns their digit mask, as decodeWideBlockAvx2 does.
inline uint64_t decodeBlockAvx2(const uint8_t* in, uint8_t* out) {
    const Avx2Nibbles block = nibblesAvx2(in);
    const __m256i pairs = pairsAvx2(block.nibbles);
    // packus gives each 128-bit lane's eight bytes twice; quads 0 and 2 are the sixteen in order
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    return block.digitMask;
}

}  // namespace

// 64-byte blocks while the row wants at least 64 more digits: a block wholly of digits gives 32
// row bytes at once, a block with a line break its leading pairs and then the break (see
// HexBlockOutcome). Each stores 32 bytes at the row's current pair; those past the digits taken are
// overwritten before the row is whole.
uint32_t decodeHexRunsAvx2(const uint8_t* input, uint32_t length, uint8_t* row,
                           uint32_t wantedDigits, uint32_t* digits) {
    uint32_t d = *digits;
    uint32_t position = 0;
    // A row often starts on the line break that ended the row before (short rows, each ending
    // its last line): the break is passed over here rather than with a block of its own. Bytes
    // below '0' are never digits.
    while (position < length && input[position] < '0') ++position;
    HexBlockOutcome last = {~0ull, 0, 0, false};
    while (wantedDigits - d >= kAvx2WideBlock && length - position >= kAvx2WideBlock) {
        prefetchAhead(input + position);
        const uint64_t mask = decodeWideBlockAvx2(input + position, row + d / 2);
        if (mask == ~0ull) {
            d += kAvx2WideBlock;
            position += kAvx2WideBlock;
            // A line break just after a whole block (lines of 64 digits) is passed over here, so
            // that the next block starts with the line. Every byte below '0' is passed over.
            if (position < length && input[position] < '0') ++position;
            continue;
        }
        if (mask != last.mask) last = hexBlockOutcome(mask, kAvx2WideBlock);
        d += last.digits;
        position += last.consumed;
        if (last.pairSplit) {
            *digits = d;
            return position;
        }
    }
    // A row whose last digit ended a whole block leaves the line break after it to the next row:
    // the pass-over above gives it back here, once a row rather than a test in every block. Only
    // a whole block can end a row in the loop above, and its last byte is a digit.
    if (d == wantedDigits) {
        if (input[position - 1] < '0') --position;
        *digits = d;
        return position;
    }
    // The row's last digits, fewer than a block's worth: a whole block is decoded aside and only
    // the row's own bytes are copied in; half a block (one vector) where that holds them all.
    // When the block's leading digits cover the rest of the row (a narrow row's last line), its
    // mask says so at once. Each pass either ends the row and stops or leaves it wanting digits.
    while (length - position >= kAvx2WideBlock) {
        alignas(32) uint8_t aside[kAvx2WideBlock / 2];
        const bool half = wantedDigits - d <= kAvx2Block;
        const uint32_t blockBytes = half ? kAvx2Block : kAvx2WideBlock;
        const uint64_t full = half ? 0xFFFFFFFFull : ~0ull;
        const uint64_t mask = half ? decodeBlockAvx2(input + position, aside)
                                   : decodeWideBlockAvx2(input + position, aside);
        const uint32_t rest = (wantedDigits - d) & ~1u;  // an odd last digit is the plain loop's
        const uint64_t restMask = rest >= 64 ? ~0ull : (uint64_t{1} << rest) - 1;
        if ((mask & restMask) == restMask) {
            copyFewBytes(row + d / 2, aside, rest / 2);
            d += rest;
            position += rest;
            break;
        }
        const HexBlockOutcome outcome = mask == full
                                            ? HexBlockOutcome{mask, blockBytes, blockBytes, false}
                                            : hexBlockOutcome(mask, blockBytes);
        copyFewBytes(row + d / 2, aside, outcome.digits / 2);
        d += outcome.digits;
        position += outcome.consumed;
        if (outcome.pairSplit) break;
    }
    *digits = d;
    return position;
}
