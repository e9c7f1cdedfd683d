#include "pswrite/hexformat.h"

#include <stddef.h>
#include <string.h>

#include "host/processor.h"
#include "pswrite/hexformat_forms.h"

// The plain form and the choice among the forms. The forms for x86 instruction sets live in a
// file each (pswrite/hexformat_forms.h) and are offered where the build has them
// (EPSFILT_X86_VECTOR_FORMS: x86, and the portable forms not forced by EPSFILT_PORTABLE_ONLY).
// Measured under Wine (the 32-bit build) on 8000 x 8000 rows on 2027-01-04: 6.9 GB/s of text
// from the table, 39 with SSSE3, 52 with AVX2; a save of the picture to a new file took 32 ms
// instead of 54 (bench/README.md, the 32-bit Windows DLL under Wine).

namespace {

// The two upper-case digits of each byte value, high half first, as a 16-bit value whose bytes
// in memory are those digits: four of them make one 8-byte store.
struct HexPairTable {
    uint16_t pairs[256];
    constexpr HexPairTable() : pairs() {
        const char hex[] = "0123456789ABCDEF";
        for (int byte = 0; byte < 256; ++byte) {
            auto high = static_cast<uint16_t>(static_cast<unsigned char>(hex[byte >> 4]));
            auto low = static_cast<uint16_t>(static_cast<unsigned char>(hex[byte & 15]));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            pairs[byte] = static_cast<uint16_t>(high << 8 | low);
#else
            pairs[byte] = static_cast<uint16_t>(low << 8 | high);
#endif
        }
    }
};
constexpr HexPairTable kHexPairs;

// The digits of four bytes in one store.
inline void formatHexQuad(const uint8_t* bytes, char* out) {
    const uint16_t* pairs = kHexPairs.pairs;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint64_t digits = uint64_t{pairs[bytes[0]]} << 48 | uint64_t{pairs[bytes[1]]} << 32 |
                      uint64_t{pairs[bytes[2]]} << 16 | uint64_t{pairs[bytes[3]]};
#else
    uint64_t digits = uint64_t{pairs[bytes[0]]} | uint64_t{pairs[bytes[1]]} << 16 |
                      uint64_t{pairs[bytes[2]]} << 32 | uint64_t{pairs[bytes[3]]} << 48;
#endif
    memcpy(out, &digits, 8);
}

char* formatFullHexLinesPortable(const uint8_t* bytes, uint32_t lines, char* out) {
    static_assert(kHexBytesPerLine % 4 == 0, "a full line is whole quads");
    for (uint32_t line = 0; line < lines; ++line) {
        for (uint32_t i = 0; i < kHexBytesPerLine; i += 4) formatHexQuad(bytes + i, out + 2 * i);
        out = endFullHexLine(out);
        bytes += kHexBytesPerLine;
    }
    return out;
}

// Each form's entry by its HexFormatter value (null where this processor or build lacks it)
// and the fastest of them, chosen once as the module loads.
enum : size_t { kFormatterForms = 3 };
static_assert(static_cast<size_t>(HexFormatter::Avx2) + 1 == kFormatterForms,
              "one entry for each form");

struct FormatterChoice {
    HexLinesFormatter byForm[kFormatterForms];
    HexLinesFormatter fastest;
};

struct FormatterForm {
    HexFormatter formatter;
    HexLinesFormatter lines;
    bool available;
};

FormatterChoice chooseFormatters() {
    // Fastest first; the portable form runs everywhere.
    const FormatterForm forms[] = {
#if defined(EPSFILT_X86_VECTOR_FORMS)
        {HexFormatter::Avx2, formatFullHexLinesAvx2, processorOffers(InstructionSet::Avx2)},
        {HexFormatter::Ssse3, formatFullHexLinesSsse3, processorOffers(InstructionSet::Ssse3)},
#endif
        {HexFormatter::Portable, formatFullHexLinesPortable, true},
    };
    FormatterChoice choice = {};
    for (const FormatterForm& form : forms) {
        if (!form.available) continue;
        choice.byForm[static_cast<size_t>(form.formatter)] = form.lines;
        if (choice.fastest == nullptr) choice.fastest = form.lines;
    }
    return choice;
}

const FormatterChoice kChoice = chooseFormatters();

HexLinesFormatter linesFormatterFor(HexFormatter formatter) {
    const auto index = static_cast<size_t>(formatter);
    return index < kFormatterForms ? kChoice.byForm[index] : nullptr;
}

}  // namespace

uint64_t hexRowTextSize(uint32_t byteCount) {
    return uint64_t{2} * byteCount + 2 * (uint64_t{byteCount / kHexBytesPerLine} + 1);
}

char* formatFullHexLines(const uint8_t* bytes, uint32_t lines, char* out) {
#if defined(EPSFILT_X86_VECTOR_FORMS)
    return kChoice.fastest(bytes, lines, out);
#else
    // The one form there is: called directly, so that it can be inlined.
    return formatFullHexLinesPortable(bytes, lines, out);
#endif
}

char* formatHexLine(const uint8_t* bytes, uint32_t count, char* out) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) formatHexQuad(bytes + i, out + 2 * i);
    for (; i < count; ++i) memcpy(out + 2 * i, &kHexPairs.pairs[bytes[i]], 2);
    out += 2 * count;
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}

char* formatHexRow(const uint8_t* bytes, uint32_t byteCount, char* out) {
    const uint32_t lines = byteCount / kHexBytesPerLine;
    out = formatFullHexLines(bytes, lines, out);
    return formatHexLine(bytes + lines * kHexBytesPerLine, byteCount % kHexBytesPerLine, out);
}

bool hexFormatterAvailable(HexFormatter formatter) {
    return linesFormatterFor(formatter) != nullptr;
}

char* formatHexRowWith(HexFormatter formatter, const uint8_t* bytes, uint32_t byteCount,
                       char* out) {
    const HexLinesFormatter formLines = linesFormatterFor(formatter);
    const uint32_t lines = byteCount / kHexBytesPerLine;
    out = (formLines != nullptr ? formLines : formatFullHexLinesPortable)(bytes, lines, out);
    return formatHexLine(bytes + lines * kHexBytesPerLine, byteCount % kHexBytesPerLine, out);
}
