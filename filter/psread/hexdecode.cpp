#include "psread/hexdecode.h"

#include <string.h>

#include "host/processor.h"

// The SSE2 form is compiled in where the build targets SSE2 and, in the 32-bit x86 build, which
// targets processors without it, for that instruction set alone, taken only when the processor
// has it. Its entry then realigns the stack, since a host may call with 4-byte alignment only.
// A build with EPSFILT_PORTABLE_ONLY has neither vector form, so that the portable one runs.
#if defined(EPSFILT_PORTABLE_ONLY)
#elif defined(__SSE2__)
#include <emmintrin.h>
#define EPSFILT_HEX_SSE2 1
#define EPSFILT_SSE2_CODE
#define EPSFILT_SSE2_ENTRY
#elif defined(__i386__) && defined(__GNUC__)
#include <emmintrin.h>
#define EPSFILT_HEX_SSE2 1
#define EPSFILT_HEX_SSE2_AT_RUN_TIME 1
#define EPSFILT_SSE2_CODE __attribute__((target("sse2")))
#define EPSFILT_SSE2_ENTRY __attribute__((target("sse2"), force_align_arg_pointer))
#endif

// On x86 the decoder also has an AVX2 form, compiled for that instruction set alone and taken
// only when the processor and the system support it; in the 32-bit build its entry realigns the
// stack, as the SSE2 one does. Measured under Wine on the 8000 x 8000 sample text: 8.0 GB/s with
// SSE2, three times that (24.8) with AVX2.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !defined(EPSFILT_PORTABLE_ONLY)
#include <immintrin.h>
#define EPSFILT_HEX_AVX2 1
#if defined(__i386__)
#define EPSFILT_AVX2_ENTRY __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define EPSFILT_AVX2_ENTRY __attribute__((target("avx2")))
#endif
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

// Each form decodes runs of whole digit pairs a block at a time, with the row's digit count even
// on entry, and leaves what its blocks cannot take (the row's last few digits, a pair split by a
// passed-over byte, the input's last few bytes) to the plain loop. Same contract as
// decodeHexDigits.
using RunsDecoder = uint32_t (*)(const uint8_t* input, uint32_t length, uint8_t* row,
                                 uint32_t wantedDigits, uint32_t* digits);

// Portable: 16 digits into 8 bytes when every one of them is a digit, the common case in sample
// data, with no branch per byte. Returns false (nothing written) otherwise.
enum : uint32_t { kPortableBlock = 16 };

inline bool decodeBlockPortable(const uint8_t* in, uint8_t* out) {
    uint8_t nibble[kPortableBlock];
    uint8_t marks = 0;
    for (uint32_t i = 0; i < kPortableBlock; ++i) {
        nibble[i] = kNibbles.value[in[i]];
        marks |= nibble[i];
    }
    if ((marks & kSkip) != 0) return false;
    for (uint32_t i = 0; i < kPortableBlock / 2; ++i) {
        out[i] = static_cast<uint8_t>(nibble[2 * i] << 4 | nibble[2 * i + 1]);
    }
    return true;
}

uint32_t decodeRunsPortable(const uint8_t* input, uint32_t length, uint8_t* row,
                            uint32_t wantedDigits, uint32_t* digits) {
    uint32_t d = *digits;
    uint32_t position = 0;
    while (wantedDigits - d >= kPortableBlock && length - position >= kPortableBlock &&
           decodeBlockPortable(input + position, row + d / 2)) {
        d += kPortableBlock;
        position += kPortableBlock;
    }
    *digits = d;
    return position;
}

#if defined(EPSFILT_HEX_SSE2)
// What a block with passed-over bytes gives, as a function of its digit mask alone (bit i: byte i
// is a digit): its leading digits as whole pairs, then the passed-over bytes up to the next digit
// of the block, so that a line break costs no trip through the plain loop. Sample data repeats
// one line layout, so the AVX2 form keeps the last such outcome and reuses it while the masks
// repeat, sparing the scan of the mask.
struct BlockOutcome {
    uint64_t mask;
    uint32_t digits;    // digits taken
    uint32_t consumed;  // input bytes consumed
    bool pairSplit;     // an odd run of leading digits: the last one waits for the plain loop
};

inline BlockOutcome outcomeOf(uint64_t mask, uint32_t blockBytes) {
    const auto run = static_cast<uint32_t>(__builtin_ctzll(~mask));
    if ((run & 1) != 0) return {mask, run - 1, run - 1, true};
    const uint64_t after = mask >> run;  // bit 0: the first passed-over byte
    const uint32_t gap =
        after == 0 ? blockBytes - run : static_cast<uint32_t>(__builtin_ctzll(after));
    return {mask, run, run + gap, false};
}

#if defined(EPSFILT_HEX_SSE2_AT_RUN_TIME)
const bool kHasSse2 = processorHasSse2();
#endif

// SSE2: 32 digits into 16 bytes at a time. All 16 bytes of a vector are classified at once;
// digits become nibbles ('0'-'9' by their low half, letters of either case by their low half
// plus 9) and neighbouring nibbles fold into bytes.
enum : uint32_t { kSse2Block = 32 };

// A mask with bit i set when byte i is a digit, and the nibbles of the digits.
EPSFILT_SSE2_CODE inline uint32_t nibblesSse2(__m128i bytes, __m128i* nibbles) {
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
EPSFILT_SSE2_CODE inline __m128i pairsSse2(__m128i nibbles) {
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                        _mm_srli_epi16(nibbles, 8));
}

// Every block stores 16 bytes at the row's current pair; those past the digits taken are
// overwritten before the row is whole, so the row must want a whole block more.
EPSFILT_SSE2_ENTRY uint32_t decodeRunsSse2(const uint8_t* input, uint32_t length, uint8_t* row,
                                           uint32_t wantedDigits, uint32_t* digits) {
    uint32_t d = *digits;
    uint32_t position = 0;
    while (wantedDigits - d >= kSse2Block && length - position >= kSse2Block) {
        __m128i first, second;
        const uint32_t low = nibblesSse2(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + position)), &first);
        const uint32_t high = nibblesSse2(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + position + 16)), &second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + d / 2),
                         _mm_packus_epi16(pairsSse2(first), pairsSse2(second)));
        const uint32_t mask = low | high << 16;
        if (mask == 0xFFFFFFFFu) {
            d += kSse2Block;
            position += kSse2Block;
            continue;
        }
        const BlockOutcome outcome = outcomeOf(mask | ~0ull << 32, kSse2Block);
        d += outcome.digits;
        position += outcome.consumed;
        if (outcome.pairSplit) break;
    }
    *digits = d;
    return position;
}
#endif

#if defined(EPSFILT_HEX_AVX2)
const bool kHasAvx2 = processorHasAvx2();

// AVX2 classifies 32 bytes per vector with signed compares on bytes biased by 0x80 - '0' (the
// digits become -128..-119) and, case bit set, by 0x80 - 'a' (the letters become -128..-123).
// The nibble is the smaller of the two forms, each moved to its nibble range: for a digit the
// letter form lies far above, for a letter the digit form.
struct Avx2Nibbles {
    __m256i nibbles;
    uint32_t digitMask;  // bit i: byte i is a digit
};

__attribute__((target("avx2"))) inline __m256i bytesOf(int value) {
    return _mm256_set1_epi8(static_cast<char>(value));
}

__attribute__((target("avx2"))) inline Avx2Nibbles nibblesAvx2(const uint8_t* in) {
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
__attribute__((target("avx2"))) inline __m256i pairsAvx2(__m256i nibbles) {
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
__attribute__((target("avx2"))) inline uint64_t decodeWideBlockAvx2(const uint8_t* in,
                                                                    uint8_t* out) {
    const Avx2Nibbles first = nibblesAvx2(in);
    const Avx2Nibbles second = nibblesAvx2(in + kAvx2Block);
    // packus interleaves the halves' 128-bit lanes; quads 0, 2, 1, 3 put them back in order
    const __m256i packed = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(pairsAvx2(first.nibbles), pairsAvx2(second.nibbles)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    return first.digitMask | static_cast<uint64_t>(second.digitMask) << 32;
}

// Decodes 32 bytes into 16 at `out` and returns their digit mask, as decodeWideBlockAvx2 does.
__attribute__((target("avx2"))) inline uint64_t decodeBlockAvx2(const uint8_t* in, uint8_t* out) {
    const Avx2Nibbles block = nibblesAvx2(in);
    const __m256i pairs = pairsAvx2(block.nibbles);
    // packus gives each 128-bit lane's eight bytes twice; quads 0 and 2 are the sixteen in order
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    return block.digitMask;
}

// 64-byte blocks while the row wants at least 64 more digits: a block wholly of digits gives 32
// row bytes at once, a block with a line break its leading pairs and then the break (see
// BlockOutcome). Each stores 32 bytes at the row's current pair; those past the digits taken are
// overwritten before the row is whole.
EPSFILT_AVX2_ENTRY uint32_t decodeRunsAvx2(const uint8_t* input, uint32_t length, uint8_t* row,
                                           uint32_t wantedDigits, uint32_t* digits) {
    uint32_t d = *digits;
    uint32_t position = 0;
    // A row often starts on the line break that ended the row before (short rows, each ending
    // its last line): the break is passed over here rather than with a block of its own. Bytes
    // below '0' are never digits.
    while (position < length && input[position] < '0') ++position;
    BlockOutcome last = {~0ull, 0, 0, false};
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
        if (mask != last.mask) last = outcomeOf(mask, kAvx2WideBlock);
        d += last.digits;
        position += last.consumed;
        if (last.pairSplit) {
            *digits = d;
            return position;
        }
    }
    // The row's last digits, fewer than a block's worth: a whole block is decoded aside and only
    // the row's own bytes are copied in; half a block (one vector) where that holds them all.
    // When the block's leading digits cover the rest of the row (a narrow row's last line), its
    // mask says so at once.
    while (d < wantedDigits && length - position >= kAvx2WideBlock) {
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
        const BlockOutcome outcome = mask == full
                                         ? BlockOutcome{mask, blockBytes, blockBytes, false}
                                         : outcomeOf(mask, blockBytes);
        copyFewBytes(row + d / 2, aside, outcome.digits / 2);
        d += outcome.digits;
        position += outcome.consumed;
        if (outcome.pairSplit) break;
    }
    *digits = d;
    return position;
}
#endif

// One byte at a time up to the next passed-over byte (a line break, usually), or, when a digit
// pair was split by the end of the last input, until the pair is whole again.
uint32_t decodePlain(const uint8_t* input, uint32_t length, uint8_t* row, uint32_t wantedDigits,
                     uint32_t* digits) {
    uint32_t d = *digits;
    uint32_t position = 0;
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
    *digits = d;
    return position;
}

uint32_t decodeWith(RunsDecoder runs, const uint8_t* input, uint32_t length, uint8_t* row,
                    uint32_t wantedDigits, uint32_t* digits) {
    uint32_t position = 0;
    while (*digits < wantedDigits && position < length) {
        if ((*digits & 1) == 0) {
            position += runs(input + position, length - position, row, wantedDigits, digits);
            if (*digits == wantedDigits) break;  // the row is whole: no trip through the plain loop
        }
        position += decodePlain(input + position, length - position, row, wantedDigits, digits);
    }
    return position;
}

RunsDecoder runsDecoderFor(HexDecoder decoder) {
    switch (decoder) {
#if defined(EPSFILT_HEX_AVX2)
        case HexDecoder::Avx2: return kHasAvx2 ? decodeRunsAvx2 : nullptr;
#endif
#if defined(EPSFILT_HEX_SSE2_AT_RUN_TIME)
        case HexDecoder::Sse2: return kHasSse2 ? decodeRunsSse2 : nullptr;
#elif defined(EPSFILT_HEX_SSE2)
        case HexDecoder::Sse2: return decodeRunsSse2;
#endif
        case HexDecoder::Portable: return decodeRunsPortable;
        default: return nullptr;
    }
}

RunsDecoder fastestRunsDecoder() {
    if (RunsDecoder runs = runsDecoderFor(HexDecoder::Avx2)) return runs;
    if (RunsDecoder runs = runsDecoderFor(HexDecoder::Sse2)) return runs;
    return decodeRunsPortable;
}

const RunsDecoder kFastestRuns = fastestRunsDecoder();

}  // namespace

uint32_t decodeHexDigits(const uint8_t* input, uint32_t length, uint8_t* row, uint32_t wantedDigits,
                         uint32_t* digits) {
    return decodeWith(kFastestRuns, input, length, row, wantedDigits, digits);
}

bool hexDecoderAvailable(HexDecoder decoder) { return runsDecoderFor(decoder) != nullptr; }

uint32_t decodeHexDigitsWith(HexDecoder decoder, const uint8_t* input, uint32_t length,
                             uint8_t* row, uint32_t wantedDigits, uint32_t* digits) {
    const RunsDecoder runs = runsDecoderFor(decoder);
    return decodeWith(runs != nullptr ? runs : decodeRunsPortable, input, length, row, wantedDigits,
                      digits);
}
