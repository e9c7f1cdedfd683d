// Colour to grey, the way the kernel's save working copy and the application API give it, and
// the two conversions it is made of that the API offers on their own: CMYK to RGB, and the
// palette index of a pixel.
#include "kernel/grey.h"

#include <string.h>

#include "kernel/app.h"
#include "kernel/bitmap_storage.h"

namespace {

// Reduces stored pixels to grey bytes by depth: indices of 1 to 8 bits look up a table that
// paletteGreys fills beforehand, 24-bit pixels go through the weighted sum here, and 32-bit pixels
// become RGB first and then take the same sum. The weights add up to 1000 and the 500 rounds to
// nearest, so 255, 255, 255 gives 255500 / 1000 = 255. The entry points that take a bitmap check
// the row and the shape before they read a pixel.
int32_t luminance(int32_t red, int32_t green, int32_t blue) {
    return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

// Pixel `x` of a row of `bits`-bit indices, the leftmost pixel in the high bits of a byte.
int32_t indexAt(const uint8_t* line, int32_t x, int32_t bits) {
    // For x = 5 at 2 bits, bit is 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3. No
    // index straddles two bytes, because the depths passed in divide 8.
    int32_t bit = x * bits;
    return (line[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
}

void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb) {
    int32_t white = 255 - cmyk[3];
    // The division truncates: an ink of 55 under a black of 155 gives 200 * 100 / 255 = 78. A
    // black of 255 makes all three channels 0.
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>((255 - cmyk[i]) * white / 255);
}

int32_t cmykGrey(const uint8_t* cmyk) {
    uint8_t rgb[3];
    cmykToRgb(cmyk, rgb);
    return luminance(rgb[0], rgb[1], rgb[2]);
}

bool isGreyRamp(const uint8_t* greys) {
    for (int32_t index = 0; index < 256; ++index) {
        if (greys[index] != index) return false;
    }
    return true;
}

bool isPaletteDepth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

}  // namespace

void paletteGreys(const BitmapDescriptor* bitmap, uint8_t greys[256]) {
    int32_t bits = bitmap->bitsPerPixel;
    // Only the first 1 << bits entries are written; packed indices are masked to that many bits,
    // so greyRow does not look up the rest.
    int32_t entries = 1 << bits;
    for (int32_t index = 0; index < entries; ++index) {
        if (bitmap->colourCount > 0) {
            if (index >= bitmap->colourCount) {
                // An index past the end of a short colour table becomes black instead of reading
                // beyond the table.
                greys[index] = 0;
                continue;
            }
            const RgbQuad& entry = bitmap->colourTable[index];
            greys[index] = static_cast<uint8_t>(luminance(entry.red, entry.green, entry.blue));
        } else {
            // At 2 bits the four greys are 0, 85, 170 and 255; at 8 bits each index is its own
            // grey, which lets greyRow copy the row.
            greys[index] = static_cast<uint8_t>(index * 255 / (entries - 1));
        }
    }
}

void greyRow(const BitmapDescriptor* bitmap, const uint8_t* line, const uint8_t* greys,
             uint8_t* out) {
    int32_t width = bitmap->width;
    switch (bitmap->bitsPerPixel) {
        case 8:
            if (isGreyRamp(greys)) {  // the indices are the greys
                memcpy(out, line, static_cast<size_t>(width));
                return;
            }
            for (int32_t x = 0; x < width; ++x) out[x] = greys[line[x]];
            return;
        case 1:
        case 2:
        case 4: {
            int32_t bits = bitmap->bitsPerPixel;
            for (int32_t x = 0; x < width; ++x) out[x] = greys[indexAt(line, x, bits)];
            return;
        }
        case 24:
            for (int32_t x = 0; x < width; ++x, line += 3) {
                out[x] = static_cast<uint8_t>(luminance(line[0], line[1], line[2]));
            }
            return;
        case 32:
            for (int32_t x = 0; x < width; ++x, line += 4) {
                out[x] = static_cast<uint8_t>(cmykGrey(line));
            }
            return;
        default: memset(out, 0, static_cast<size_t>(width));
    }
}

int32_t krnAppGreyRow(const BitmapDescriptor* bitmap, int32_t row, uint8_t* out) {
    const uint8_t* line = krnAppBitmapRow(bitmap, row);
    if (line == nullptr || out == nullptr || !shapeWithinStorage(bitmap, readStorage(bitmap))) {
        return 0;
    }
    uint8_t greys[256];
    if (bitmap->bitsPerPixel <= 8) paletteGreys(bitmap, greys);
    greyRow(bitmap, line, greys, out);
    return 1;
}

int32_t krnAppGreyValue(const BitmapDescriptor* bitmap, int32_t row, int32_t x) {
    const uint8_t* line = krnAppBitmapRow(bitmap, row);
    if (line == nullptr || x < 0 || x >= bitmap->width ||
        !shapeWithinStorage(bitmap, readStorage(bitmap))) {
        return 0;
    }
    int32_t bits = bitmap->bitsPerPixel;
    if (isPaletteDepth(bits)) {
        uint8_t greys[256];
        paletteGreys(bitmap, greys);
        return greys[indexAt(line, x, bits)];
    }
    if (bits == 24) return luminance(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
    if (bits == 32) return cmykGrey(line + static_cast<size_t>(x) * 4);
    return 0;
}

void krnAppCmykToRgb(const uint8_t* cmyk, uint8_t* rgb) {
    if (cmyk == nullptr || rgb == nullptr) return;
    cmykToRgb(cmyk, rgb);
}

int32_t krnAppPaletteIndex(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
    // The row's length is not known here, so the caller must keep x inside it; -1 cannot be
    // mistaken for an index.
    if (row == nullptr || x < 0 || !isPaletteDepth(bitsPerPixel)) return -1;
    return indexAt(row, x, bitsPerPixel);
}
