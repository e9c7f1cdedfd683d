// Sample tables and the row unpacker (see samples.h).
#include "epsraster/samples.h"

#include <math.h>
#include <string.h>

#include <new>

namespace epsraster {

namespace {

// An empty Decode array stands for the default. Otherwise the pair at `at` must exist, and the
// comparison is exact: anything but 0 and `top` goes through the general formula.
bool isDefaultDecode(const std::vector<double>& decode, size_t at, double top) {
    return decode.empty() || (decode[at] == 0 && decode[at + 1] == top);
}

bool isInvertedDecode(const std::vector<double>& decode, size_t at, double top) {
    return !decode.empty() && decode[at] == top && decode[at + 1] == 0;
}

// Colour components: Decode maps 0..max onto [d0, d1], clamped to [0, 1], then 0..255. The
// two usual arrays take the integer rule exactly.
void fillColourTable(uint8_t* table, uint32_t max, const std::vector<double>& decode, size_t at) {
    if (isDefaultDecode(decode, at, 1)) {
        for (uint32_t v = 0; v <= max; ++v) table[v] = scaleTo8(v, max);
    } else if (isInvertedDecode(decode, at, 1)) {
        for (uint32_t v = 0; v <= max; ++v) table[v] = scaleTo8(max - v, max);
    } else {
        // With max 15 and a Decode of [0.2 0.8], the sample 5 gives 0.2 + 5 * 0.6 / 15 = 0.4,
        // stored as 102.
        double d0 = decode[at], d1 = decode[at + 1];
        for (uint32_t v = 0; v <= max; ++v) {
            double x = d0 + v * (d1 - d0) / max;
            x = x < 0 ? 0 : x > 1 ? 1 : x;
            table[v] = static_cast<uint8_t>(lround(x * 255));
        }
    }
}

// Indexed: Decode maps 0..max onto [d0, d1] (by default [0, max]), rounded to an index and
// kept within the table, as PostScript keeps it.
void fillIndexTable(uint8_t* table, uint32_t max, const std::vector<double>& decode,
                    int32_t highest) {
    // With 4-bit samples and a highest index of 9, the default turns sample 12 into 9. A Decode of
    // [15 0] turns sample 3 into 12, which is then held to 9 as well.
    double d0 = decode.empty() ? 0 : decode[0];
    double d1 = decode.empty() ? max : decode[1];
    for (uint32_t v = 0; v <= max; ++v) {
        double x = d0 + v * (d1 - d0) / max;
        // A value that is not finite becomes entry 0, because lround has no defined result for it.
        long index = isfinite(x) ? lround(x < 0 ? 0 : x > highest ? highest : x) : 0;
        table[v] = static_cast<uint8_t>(index);
    }
}

// imagemask: the painted samples black, the others white (the page).
void fillMaskTable(uint8_t* table, const ImageCall& call) {
    // A Decode of two entries overrides the flag: [1 0] paints the ones, so sample 0 becomes 255
    // and sample 1 becomes 0.
    bool paintsOnes =
        call.decode.size() == 2 ? call.decode[0] > call.decode[1] : call.maskPaintsOnes;
    table[0] = paintsOnes ? 255 : 0;
    table[1] = paintsOnes ? 0 : 255;
}

// Reads sample i counted from the start of the row, high bits first, with no padding between
// samples.
template <int Bits>
inline uint32_t sampleAt(const uint8_t* in, size_t i) {
    if constexpr (Bits == 8) {
        return in[i];
    } else if constexpr (Bits == 16) {
        return uint32_t{in[2 * i]} << 8 | in[2 * i + 1];
    } else if constexpr (Bits == 12) {
        // Two samples share three bytes: AB CD EF holds ABC, then DEF. An even sample begins on a
        // whole byte, an odd one in the low half of a byte.
        size_t at = i * 3 / 2;
        return (i & 1) == 0 ? (uint32_t{in[at]} << 4 | in[at + 1] >> 4)
                            : (uint32_t{in[at]} & 0x0F) << 8 | in[at + 1];
    } else {
        // For 1, 2 and 4 bits a sample never straddles two bytes. With 2 bits, sample 5 starts at
        // bit 10, so it is byte 1 shifted right by 4 and masked with 3.
        size_t bit = i * Bits;
        return (in[bit >> 3] >> (8 - Bits - (bit & 7))) & ((1u << Bits) - 1);
    }
}

// The depth is a template parameter so that the choice of bit layout is made at compile time and
// not for each sample.
template <int Bits>
void unpackWith(const uint8_t* in, size_t pixels, int32_t perPixel, const uint8_t* tables,
                size_t tableSize, uint8_t* out, size_t stride) {
    size_t i = 0;
    if (perPixel == 1 && stride == 1) {
        for (; i < pixels; ++i) out[i] = tables[sampleAt<Bits>(in, i)];
        return;
    }
    for (size_t p = 0; p < pixels; ++p) {
        for (int32_t k = 0; k < perPixel; ++k, ++i) {
            // `i` runs on over all samples while `k` picks the table of the component. With a
            // stride of 3 and one sample a pixel, the results land at 0, 3 and 6, leaving the
            // bytes between them untouched.
            out[i * stride] = tables[size_t(k) * tableSize + sampleAt<Bits>(in, i)];
        }
    }
}

}  // namespace

int32_t componentsOf(ColourSpace space) {
    switch (space) {
        case ColourSpace::Rgb: return 3;
        case ColourSpace::Cmyk: return 4;
        default: return 1;
    }
}

bool SampleTables::build(const ImageCall& call) {
    bits_ = call.bitsPerComponent;
    // Depths of 8 bits and below share a size of 256, so at lower depths just the first entries
    // are filled.
    tableSize_ = bits_ == 16 ? 65536 : bits_ == 12 ? 4096 : 256;
    bool mask = call.form == ImageCall::Form::ImageMask;
    int32_t components = mask ? 1 : componentsOf(call.space);
    // Channels passed over get tables too, so that `unpack` can look up every sample of a pixel
    // without a special case.
    tableCount_ = components + call.padChannels;
    try {
        tables_.assign(tableSize_ * static_cast<size_t>(tableCount_), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto max = static_cast<uint32_t>((uint32_t{1} << bits_) - 1);
    // Starts as a candidate only: each colour component with a Decode other than the default
    // clears it below. Masks and indexed images are left out because their tables do more than
    // scale.
    identity_ = bits_ == 8 && !mask && call.space != ColourSpace::Indexed;
    for (int32_t k = 0; k < tableCount_; ++k) {
        uint8_t* table = tables_.data() + size_t(k) * tableSize_;
        if (mask) {
            fillMaskTable(table, call);
        } else if (call.space == ColourSpace::Indexed) {
            fillIndexTable(table, max, call.decode, call.highestIndex);
        } else if (k < components) {
            fillColourTable(table, max, call.decode, size_t(k) * 2);
            identity_ = identity_ && isDefaultDecode(call.decode, size_t(k) * 2, 1);
        } else {
            // The empty Decode matters here: the call's own array is indexed by colour component
            // and may have no pair for this channel.
            fillColourTable(table, max, {}, 0);  // a channel passed over
        }
    }
    return true;
}

void SampleTables::unpack(const uint8_t* in, size_t pixels, int32_t perPixel, int32_t firstTable,
                          uint8_t* out, size_t stride) const {
    // Samples that the tables would leave unchanged are copied whole. A wider stride rules this
    // out, since the output bytes are then not adjacent.
    if (identity_ && stride == 1) {
        memcpy(out, in, pixels * size_t(perPixel));
        return;
    }
    // `firstTable` lets a caller unpack a component that arrives on its own: the table for k = 0
    // is then that component's.
    const uint8_t* tables = tables_.data() + size_t(firstTable) * tableSize_;
    switch (bits_) {
        case 1: unpackWith<1>(in, pixels, perPixel, tables, tableSize_, out, stride); break;
        case 2: unpackWith<2>(in, pixels, perPixel, tables, tableSize_, out, stride); break;
        case 4: unpackWith<4>(in, pixels, perPixel, tables, tableSize_, out, stride); break;
        case 12: unpackWith<12>(in, pixels, perPixel, tables, tableSize_, out, stride); break;
        case 16: unpackWith<16>(in, pixels, perPixel, tables, tableSize_, out, stride); break;
        default: unpackWith<8>(in, pixels, perPixel, tables, tableSize_, out, stride); break;
    }
}

}  // namespace epsraster
