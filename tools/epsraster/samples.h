// From stored samples to the picture's 8-bit values. A row of packed samples (1, 2, 4, 8, 12
// or 16 bits, big-endian, rows padded to a byte) goes through one table a component that folds
// in the Decode array, the Indexed range and the scaling to 8 bits, so the hot loop is a lookup.
// Scaling follows the command's one rule for every reader: round(v x 255 / max), the 16-bit case
// being sampleFrom16's (v x 255 + 32767) / 65535.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "epsraster/image_call.h"

namespace epsraster {

// round(v x 255 / max) in integers, for 0 <= v <= max.
inline uint8_t scaleTo8(uint32_t v, uint32_t max) {
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

class SampleTables {
public:
    // Builds the tables of `call`, whose parameters describeImageCall has checked. False when
    // the memory cannot be had.
    bool build(const ImageCall& call);

    // `pixels` pixels of `perPixel` samples each, packed as the file stores them at `in`, to
    // one 8-bit value a sample: sample k of pixel p through table k, to out[(p x perPixel + k)
    // x stride]. `firstTable` picks the table of the first sample (one component's own row).
    void unpack(const uint8_t* in, size_t pixels, int32_t perPixel, int32_t firstTable,
                uint8_t* out, size_t stride) const;

    int32_t bits() const { return bits_; }
    // Whether every table gives its sample as it is (8-bit colour samples, the usual Decode).
    bool identity() const { return identity_; }

private:
    int32_t bits_ = 8;
    size_t tableSize_ = 256;
    int32_t tableCount_ = 0;
    bool identity_ = false;  // 8-bit samples given as they are
    std::vector<uint8_t> tables_;
};

// The components one pixel of a call's picture has: 1 grey, Indexed and masks, 3 RGB, 4 CMYK.
int32_t componentsOf(ColourSpace space);

}  // namespace epsraster
