#include "psread/hexdecode.h"

#include <stddef.h>
#include <stdint.h>

#include "host/processor.h"
#include "psread/hexdecode_forms.h"

// The plain form and the choice among the forms. The forms for x86 instruction sets live in a
// file each (psread/hexdecode_forms.h) and are offered where the build has them
// (EPSFILT_X86_VECTOR_FORMS: x86, and the portable forms not forced by EPSFILT_PORTABLE_ONLY).
// Measured under Wine on the 8000 x 8000 sample text on 2027-01-04: 8.0 GB/s with SSE2, three
// times that (24.8) with AVX2 (bench/README.md, the 32-bit Windows DLL under Wine).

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

uint32_t decodeWith(HexRunsDecoder runs, const uint8_t* input, uint32_t length, uint8_t* row,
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

// Each form's entry by its HexDecoder value (null where this processor or build lacks it) and
// the fastest of them, chosen once as the module loads.
enum : size_t { kDecoderForms = 3 };
static_assert(static_cast<size_t>(HexDecoder::Avx2) + 1 == kDecoderForms,
              "one entry for each form");

struct DecoderChoice {
    HexRunsDecoder byForm[kDecoderForms];
    HexRunsDecoder fastest;
};

struct DecoderForm {
    HexDecoder decoder;
    HexRunsDecoder runs;
    bool available;
};

DecoderChoice chooseDecoders() {
    // Fastest first; the portable form runs everywhere.
    const DecoderForm forms[] = {
#if defined(EPSFILT_X86_VECTOR_FORMS)
        {HexDecoder::Avx2, decodeHexRunsAvx2, processorOffers(InstructionSet::Avx2)},
        {HexDecoder::Sse2, decodeHexRunsSse2, processorOffers(InstructionSet::Sse2)},
#endif
        {HexDecoder::Portable, decodeRunsPortable, true},
    };
    DecoderChoice choice = {};
    for (const DecoderForm& form : forms) {
        if (!form.available) continue;
        choice.byForm[static_cast<size_t>(form.decoder)] = form.runs;
        if (choice.fastest == nullptr) choice.fastest = form.runs;
    }
    return choice;
}

const DecoderChoice kChoice = chooseDecoders();

HexRunsDecoder runsDecoderFor(HexDecoder decoder) {
    const auto index = static_cast<size_t>(decoder);
    return index < kDecoderForms ? kChoice.byForm[index] : nullptr;
}

}  // namespace

uint32_t decodeHexDigits(const uint8_t* input, uint32_t length, uint8_t* row, uint32_t wantedDigits,
                         uint32_t* digits) {
#if defined(EPSFILT_X86_VECTOR_FORMS)
    return decodeWith(kChoice.fastest, input, length, row, wantedDigits, digits);
#else
    // The one form there is: called directly, so that it can be inlined.
    return decodeWith(decodeRunsPortable, input, length, row, wantedDigits, digits);
#endif
}

bool hexDecoderAvailable(HexDecoder decoder) { return runsDecoderFor(decoder) != nullptr; }

uint32_t decodeHexDigitsWith(HexDecoder decoder, const uint8_t* input, uint32_t length,
                             uint8_t* row, uint32_t wantedDigits, uint32_t* digits) {
    const HexRunsDecoder runs = runsDecoderFor(decoder);
    return decodeWith(runs != nullptr ? runs : decodeRunsPortable, input, length, row, wantedDigits,
                      digits);
}
