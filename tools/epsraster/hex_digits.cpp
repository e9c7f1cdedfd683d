#include "epsraster/hex_digits.h"

#if defined(__SSE2__) && !defined(EPSFILT_PORTABLE_ONLY)
#include <emmintrin.h>
#define EPSRASTER_HEX_SSE2 1
// The AVX2 forms are compiled for that instruction set alone and taken only when the processor
// and the system support it.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define EPSRASTER_HEX_AVX2 1
#define EPSRASTER_AVX2 __attribute__((target("avx2,popcnt")))
#endif
#endif

namespace epsraster {
namespace {

// Each byte's value as a hex digit, -1 for the bytes that are not one.
struct HexDigitTable {
    int8_t value[256];
    bool space[256];  // PostScript's white space
    HexDigitTable() : value(), space() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        const unsigned char spaces[] = {' ', '\t', '\r', '\n', '\f', 0};
        for (unsigned char c : spaces) space[c] = true;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) {
            value[c] = static_cast<int8_t>(c - 'a' + 10);
            value[c - 'a' + 'A'] = static_cast<int8_t>(c - 'a' + 10);
        }
    }
};

const HexDigitTable& hexDigitTable() {
    static const HexDigitTable table;
    return table;
}

// What every form's decoding ends with: digits one at a time, each completing a byte or
// beginning one, every other byte passed over.
inline void takeDigit(const HexDigitTable& table, uint8_t byte, uint8_t* out, size_t& made,
                      int& high) {
    int value = table.value[byte];
    if (value < 0) return;
    if (high < 0) {
        high = value;
        return;
    }
    out[made++] = static_cast<uint8_t>(high << 4 | value);
    high = -1;
}

// The blocks of a form: how it decodes runs of digits a block at a time while the room lasts,
// stopping at the first block that meets another byte after the pairs before that byte.
// Returns the bytes given and sets `used` to the text taken.
// With `spaceOnly`, a block passes over white space alone.
using DecodeBlocks = size_t (*)(const uint8_t* text, size_t size, uint8_t* out, size_t capacity,
                                bool spaceOnly, size_t& used);

size_t decodeNoBlocks(const uint8_t*, size_t, uint8_t*, size_t, bool, size_t& used) {
    used = 0;
    return 0;
}

// Whether the `count` bytes at `text` are white space.
inline bool allSpace(const uint8_t* text, size_t count) {
    const HexDigitTable& table = hexDigitTable();
    for (size_t i = 0; i < count; ++i)
        if (!table.space[text[i]]) return false;
    return true;
}

// The decoding loop of every form: blocks while no pair is begun, one byte at a time between
// them (a lone digit, the bytes between digits, the text's last few bytes).
// With `spaceOnly`, it stops before the first byte that is neither a digit nor white space.
inline size_t decodeWith(DecodeBlocks blocks, const uint8_t* text, size_t size, uint8_t* out,
                         size_t capacity, bool spaceOnly, int& high, size_t& used) {
    const HexDigitTable& table = hexDigitTable();
    size_t at = 0, made = 0;
    while (at < size && made < capacity) {
        if (high < 0) {
            size_t taken = 0;
            made += blocks(text + at, size - at, out + made, capacity - made, spaceOnly, taken);
            at += taken;
            if (at == size || made == capacity) break;
        }
        if (spaceOnly && table.value[text[at]] < 0 && !table.space[text[at]]) break;
        takeDigit(table, text[at++], out, made, high);
    }
    used = at;
    return made;
}

#if EPSRASTER_HEX_SSE2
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

// 16 digits to 8 bytes, in the low half of each 16-bit lane: a digit's value is its low four
// bits, plus 9 for a letter (whose bit 0x40 is set).
inline __m128i pairsOf(__m128i digits) {
    const __m128i letter =
        _mm_cmpeq_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x40)), _mm_set1_epi8(0x40));
    const __m128i values = _mm_add_epi8(_mm_and_si128(digits, _mm_set1_epi8(0x0F)),
                                        _mm_and_si128(letter, _mm_set1_epi8(9)));
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(values, 4), _mm_srli_epi16(values, 8));
    return _mm_and_si128(joined, _mm_set1_epi16(0x00FF));
}

uint64_t countSse2(const uint8_t* text, size_t size) {
    uint64_t digits = 0;
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        unsigned mask = digitMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
        // Lines of digits are the common case: a full block costs no bit count.
        digits += mask == 0xFFFF ? 16u : static_cast<unsigned>(bitsSet(mask));
    }
    return digits + countHexDigitsPlain(text + at, size - at);
}

// Blocks of 32 digits.
size_t decodeBlocksSse2(const uint8_t* text, size_t size, uint8_t* out, size_t capacity, bool,
                        size_t& used) {
    size_t at = 0, made = 0;
    while (size - at >= 32 && capacity - made >= 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 16));
        unsigned mask = digitMask(first) | digitMask(second) << 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + made),
                         _mm_packus_epi16(pairsOf(first), pairsOf(second)));
        if (mask == 0xFFFFFFFFu) {
            at += 32;
            made += 16;
            continue;
        }
        unsigned leading = static_cast<unsigned>(__builtin_ctz(~mask));
        at += leading & ~1u;
        made += leading / 2;
        break;
    }
    used = at;
    return made;
}
#endif

#if EPSRASTER_HEX_AVX2
EPSRASTER_AVX2 inline uint32_t digitMask32(__m256i bytes) {
    const __m256i fromZero = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
    const __m256i decimal =
        _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, _mm256_set1_epi8(9)), fromZero);
    const __m256i fromA =
        _mm256_sub_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i letter = _mm256_cmpeq_epi8(_mm256_min_epu8(fromA, _mm256_set1_epi8(5)), fromA);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(decimal, letter)));
}

// 32 digits to 16 bytes, one in each 16-bit lane: 16 x the first digit's value + the second's.
EPSRASTER_AVX2 inline __m256i pairsOf32(__m256i digits) {
    const __m256i letter =
        _mm256_cmpeq_epi8(_mm256_and_si256(digits, _mm256_set1_epi8(0x40)), _mm256_set1_epi8(0x40));
    const __m256i values = _mm256_add_epi8(_mm256_and_si256(digits, _mm256_set1_epi8(0x0F)),
                                           _mm256_and_si256(letter, _mm256_set1_epi8(9)));
    return _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0110));
}

EPSRASTER_AVX2 uint64_t countAvx2(const uint8_t* text, size_t size) {
    uint64_t digits = 0;
    size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        uint32_t mask =
            digitMask32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at)));
        digits += static_cast<unsigned>(__builtin_popcount(mask));
    }
    return digits + countSse2(text + at, size - at);
}

// Blocks of 64 digits, then the SSE2 form's for what is left. A block whose digits are broken by
// one run of other bytes (a line end) is read again past the run, the bytes before it kept, so
// that lines of digits go 64 digits a step whatever their length.
EPSRASTER_AVX2 size_t decodeBlocksAvx2(const uint8_t* text, size_t size, uint8_t* out,
                                       size_t capacity, bool spaceOnly, size_t& used) {
    const __m256i firstIndex =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i secondIndex = _mm256_add_epi8(firstIndex, _mm256_set1_epi8(32));
    size_t at = 0, made = 0;
    while (size - at >= 64 && capacity - made >= 32) {
        __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
        __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 32));
        uint64_t mask = digitMask32(first) | uint64_t{digitMask32(second)} << 32;
        size_t taken = 64;
        if (mask != ~uint64_t{0}) {
            unsigned gap = static_cast<unsigned>(__builtin_ctzll(~mask));
            uint64_t after = mask >> gap;  // its bit 0 is the run's first byte
            unsigned run = after != 0 ? static_cast<unsigned>(__builtin_ctzll(after)) : 64;
            bool joined = false;
            if (after != 0 && size - at >= 64 + run &&
                (!spaceOnly || allSpace(text + at + gap, run))) {
                // The bytes before the run, then those after it.
                const __m256i from = _mm256_set1_epi8(static_cast<char>(gap));
                const __m256i laterFirst =
                    _mm256_cmpgt_epi8(_mm256_add_epi8(firstIndex, _mm256_set1_epi8(1)), from);
                const __m256i laterSecond =
                    _mm256_cmpgt_epi8(_mm256_add_epi8(secondIndex, _mm256_set1_epi8(1)), from);
                const __m256i skippedFirst =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + run));
                const __m256i skippedSecond =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + run + 32));
                const __m256i joinedFirst = _mm256_blendv_epi8(first, skippedFirst, laterFirst);
                const __m256i joinedSecond = _mm256_blendv_epi8(second, skippedSecond, laterSecond);
                uint64_t joinedMask = digitMask32(joinedFirst) | uint64_t{digitMask32(joinedSecond)}
                                                                     << 32;
                if (joinedMask == ~uint64_t{0}) {
                    first = joinedFirst;
                    second = joinedSecond;
                    // The common runs as branches, which the processor runs ahead of: the
                    // next block's place then waits for no arithmetic on this one's bytes.
                    taken = run == 1 ? 65 : run == 2 ? 66 : 64 + run;
                    joined = true;
                }
            }
            if (!joined) {
                // The pairs before the run, then the caller's byte at a time.
                const __m256i packed = _mm256_packus_epi16(pairsOf32(first), pairsOf32(second));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + made),
                                    _mm256_permute4x64_epi64(packed, 0xD8));
                used = at + (gap & ~1u);
                return made + gap / 2;
            }
        }
        const __m256i packed = _mm256_packus_epi16(pairsOf32(first), pairsOf32(second));
        // packus works lane by lane: the first block's two halves are quarters 0 and 2.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + made),
                            _mm256_permute4x64_epi64(packed, 0xD8));
        at += taken;
        made += 32;
    }
    size_t taken = 0;
    made += decodeBlocksSse2(text + at, size - at, out + made, capacity - made, spaceOnly, taken);
    used = at + taken;
    return made;
}

bool processorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return has;
}
#endif

HexForm fastestForm() {
#if EPSRASTER_HEX_AVX2
    if (processorHasAvx2()) return HexForm::Avx2;
#endif
#if EPSRASTER_HEX_SSE2
    return HexForm::Sse2;
#else
    return HexForm::Plain;
#endif
}

}  // namespace

bool hexFormAvailable(HexForm form) {
    switch (form) {
        case HexForm::Plain: return true;
        case HexForm::Sse2:
#if EPSRASTER_HEX_SSE2
            return true;
#else
            return false;
#endif
        case HexForm::Avx2:
#if EPSRASTER_HEX_AVX2
            return processorHasAvx2();
#else
            return false;
#endif
    }
    return false;
}

uint64_t countHexDigitsPlain(const uint8_t* text, size_t size) {
    const HexDigitTable& table = hexDigitTable();
    uint64_t digits = 0;
    for (size_t i = 0; i < size; ++i) digits += table.value[text[i]] >= 0 ? 1 : 0;
    return digits;
}

uint64_t countHexDigitsWith(HexForm form, const uint8_t* text, size_t size) {
    if (!hexFormAvailable(form)) form = HexForm::Plain;
    switch (form) {
#if EPSRASTER_HEX_AVX2
        case HexForm::Avx2: return countAvx2(text, size);
#endif
#if EPSRASTER_HEX_SSE2
        case HexForm::Sse2: return countSse2(text, size);
#endif
        default: return countHexDigitsPlain(text, size);
    }
}

uint64_t countHexDigits(const uint8_t* text, size_t size) {
    static const HexForm form = fastestForm();
    return countHexDigitsWith(form, text, size);
}

namespace {

DecodeBlocks blocksOf(HexForm form) {
    if (!hexFormAvailable(form)) return decodeNoBlocks;
#if EPSRASTER_HEX_AVX2
    if (form == HexForm::Avx2) return decodeBlocksAvx2;
#endif
#if EPSRASTER_HEX_SSE2
    if (form == HexForm::Sse2) return decodeBlocksSse2;
#endif
    return decodeNoBlocks;
}

}  // namespace

size_t decodeHexDigitsWith(HexForm form, const uint8_t* text, size_t size, uint8_t* out,
                           size_t capacity, int& high, size_t& used) {
    return decodeWith(blocksOf(form), text, size, out, capacity, false, high, used);
}

size_t decodeHexDigits(const uint8_t* text, size_t size, uint8_t* out, size_t capacity, int& high,
                       size_t& used) {
    static const DecodeBlocks blocks = blocksOf(fastestForm());
    return decodeWith(blocks, text, size, out, capacity, false, high, used);
}

size_t decodeHexTextWith(HexForm form, const uint8_t* text, size_t size, uint8_t* out,
                         size_t capacity, int& high, size_t& used) {
    return decodeWith(blocksOf(form), text, size, out, capacity, true, high, used);
}

size_t decodeHexText(const uint8_t* text, size_t size, uint8_t* out, size_t capacity, int& high,
                     size_t& used) {
    static const DecodeBlocks blocks = blocksOf(fastestForm());
    return decodeWith(blocks, text, size, out, capacity, true, high, used);
}

}  // namespace epsraster
