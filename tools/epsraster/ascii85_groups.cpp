#include "epsraster/ascii85_groups.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(EPSFILT_PORTABLE_ONLY)
#include <immintrin.h>
#define EPSRASTER_A85_AVX2 1
#define EPSRASTER_AVX2 __attribute__((target("avx2")))
#endif

namespace epsraster {
namespace {

inline bool isWhiteSpace(uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\f' || byte == 0;
}

// One step of the plain form at text[at]: a group, a 'z' or a white space byte. False when the
// text there is none of them (or a group would not fit in the room).
inline bool takeOne(const uint8_t* text, size_t size, uint8_t* out, size_t capacity, size_t& at,
                    size_t& given) {
    if (capacity - given < 4) return false;
    const uint8_t first = text[at];
    if (size - at >= 5) {
        const uint8_t* group = text + at;
        uint32_t d0 = group[0] - 33u, d1 = group[1] - 33u, d2 = group[2] - 33u, d3 = group[3] - 33u,
                 d4 = group[4] - 33u;
        // The five products are independent: no chain of multiplications.
        uint64_t value = uint64_t{d0} * 52200625u + uint64_t{d1} * 614125u + uint64_t{d2} * 7225u +
                         uint64_t{d3} * 85u + d4;
        if ((d0 < 85) & (d1 < 85) & (d2 < 85) & (d3 < 85) & (d4 < 85) & (value <= 0xFFFFFFFFu)) {
            uint32_t word = static_cast<uint32_t>(value);
            out[given] = static_cast<uint8_t>(word >> 24);
            out[given + 1] = static_cast<uint8_t>(word >> 16);
            out[given + 2] = static_cast<uint8_t>(word >> 8);
            out[given + 3] = static_cast<uint8_t>(word);
            given += 4;
            at += 5;
            return true;
        }
    }
    if (first == 'z') {
        out[given] = out[given + 1] = out[given + 2] = out[given + 3] = 0;
        given += 4;
        at += 1;
        return true;
    }
    if (isWhiteSpace(first)) {
        at += 1;
        return true;
    }
    return false;
}

size_t decodePlain(const uint8_t* text, size_t size, uint8_t* out, size_t capacity, size_t& used) {
    size_t at = 0, given = 0;
    while (at < size && takeOne(text, size, out, capacity, at, given)) {
    }
    used = at;
    return given;
}

#if EPSRASTER_A85_AVX2
// Eight groups (40 bytes) a step, or four, each 128-bit half taking four: the half's bytes come
// from two loads 4 bytes apart (bytes 0-15 and 4-19 of its 20), shuffled so that each 32-bit lane
// holds its group's first four digits, and another lane its fifth. A lane's value is then
// ((d0 x 85 + d1) x 7225 + d2 x 85 + d3) x 85 + d4: two multiply-adds and one product.
// A block whose 40 bytes are not all digits, or whose group may pass 2^32 (a first digit past
// 'r'), is left to the plain form.
EPSRASTER_AVX2 inline __m256i halves(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The groups of the two halves: false when a byte is no digit or a group may pass 2^32.
// `first` and `second` are the halves' two loads, less '!'.
EPSRASTER_AVX2 inline bool blockOf(__m256i first, __m256i second, __m256i& bytes) {
    // From the first load (bytes 0-15 of the half): groups 0 to 2; from the second (bytes 4-19):
    // group 3, whose bytes 15-19 are its bytes 11-15. -1 (0x80 set) gives a zero byte.
    const __m256i firstFour =
        _mm256_setr_epi8(0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3, 5, 6,
                         7, 8, 10, 11, 12, 13, -1, -1, -1, -1);
    const __m256i firstFourLast =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, 12, 13, 14, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, 12, 13, 14);
    const __m256i fifth =
        _mm256_setr_epi8(4, -1, -1, -1, 9, -1, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, 4, -1, -1,
                         -1, 9, -1, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m256i fifthLast =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1);
    const __m256i bigEndian =
        _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                         4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i highestDigit = _mm256_set1_epi8(84);
    const __m256i digits =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(first, highestDigit), first),
                         _mm256_cmpeq_epi8(_mm256_min_epu8(second, highestDigit), second));
    const __m256i four = _mm256_or_si256(_mm256_shuffle_epi8(first, firstFour),
                                         _mm256_shuffle_epi8(second, firstFourLast));
    // A first digit of 82 ('s') or more may pass 2^32.
    const __m256i leading = _mm256_and_si256(four, _mm256_set1_epi32(0xFF));
    const __m256i risky = _mm256_cmpgt_epi32(leading, _mm256_set1_epi32(81));
    if (static_cast<uint32_t>(_mm256_movemask_epi8(digits)) != 0xFFFFFFFFu ||
        !_mm256_testz_si256(risky, risky))
        return false;
    const __m256i pairs = _mm256_maddubs_epi16(four, _mm256_set1_epi16(0x0155));    // d0 x 85 + d1
    const __m256i upper = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011C39));  // x 7225 + ...
    const __m256i last =
        _mm256_or_si256(_mm256_shuffle_epi8(first, fifth), _mm256_shuffle_epi8(second, fifthLast));
    const __m256i value = _mm256_add_epi32(_mm256_mullo_epi32(upper, _mm256_set1_epi32(85)), last);
    bytes = _mm256_shuffle_epi8(value, bigEndian);
    return true;
}

EPSRASTER_AVX2 size_t decodeAvx2(const uint8_t* text, size_t size, uint8_t* out, size_t capacity,
                                 size_t& used) {
    const __m256i bang = _mm256_set1_epi8('!');
    size_t at = 0, given = 0;
    // Eight groups a step, then four (a line of 15 groups takes 8, 4 and 3); after a place where
    // neither can be taken whole, the plain form goes on to the next white space or 'z' (a
    // line's end), or for four groups, before the blocks are tried again.
    bool blocks = true;
    int plainGroups = 0;
    while (at < size) {
        if (blocks) {
            const uint8_t* p = text + at;
            __m256i bytes;
            if (size - at >= 40 && capacity - given >= 32 &&
                blockOf(_mm256_sub_epi8(halves(p, p + 20), bang),
                        _mm256_sub_epi8(halves(p + 4, p + 24), bang), bytes)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + given), bytes);
                at += 40;
                given += 32;
                continue;
            }
            // Four groups: the one half, twice.
            if (size - at >= 20 && capacity - given >= 16 &&
                blockOf(_mm256_sub_epi8(halves(p, p), bang),
                        _mm256_sub_epi8(halves(p + 4, p + 4), bang), bytes)) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + given),
                                 _mm256_castsi256_si128(bytes));
                at += 20;
                given += 16;
                continue;
            }
            blocks = false;
            plainGroups = 0;
        }
        size_t before = at;
        if (!takeOne(text, size, out, capacity, at, given)) break;
        if (!blocks && (at - before != 5 || ++plainGroups == 4)) blocks = true;
    }
    used = at;
    return given;
}

bool processorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

bool ascii85FormAvailable(Ascii85Form form) {
    if (form == Ascii85Form::Plain) return true;
#if EPSRASTER_A85_AVX2
    return processorHasAvx2();
#else
    return false;
#endif
}

size_t decodeAscii85GroupsWith(Ascii85Form form, const uint8_t* text, size_t size, uint8_t* out,
                               size_t capacity, size_t& used) {
#if EPSRASTER_A85_AVX2
    if (form == Ascii85Form::Avx2 && processorHasAvx2())
        return decodeAvx2(text, size, out, capacity, used);
#else
    (void)form;
#endif
    return decodePlain(text, size, out, capacity, used);
}

size_t decodeAscii85Groups(const uint8_t* text, size_t size, uint8_t* out, size_t capacity,
                           size_t& used) {
    static const Ascii85Form form =
        ascii85FormAvailable(Ascii85Form::Avx2) ? Ascii85Form::Avx2 : Ascii85Form::Plain;
    return decodeAscii85GroupsWith(form, text, size, out, capacity, used);
}

}  // namespace epsraster
