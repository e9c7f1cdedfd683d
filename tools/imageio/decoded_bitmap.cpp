// The bitmap a decoded image goes into, the pixel limit it is made within, and the rules every
// reader's samples follow on the way (see raster_io.h).
#include "host/status.h"
#include "imageio/raster_io.h"

namespace imageio {

namespace {

// Makes the bitmap an image is decoded into and stores the decoded samples in it. createBitmap
// refuses empty or too large sizes, allocates, and gives 1-bit and 8-bit bitmaps their tables; it
// has to succeed before putPixels has rows to fill. putPixels then takes runs of pixels, copying
// them straight when the layouts match and otherwise reducing, inverting and blending sample by
// sample. The pixel limit comes from the shared read options, so these must be set first.
void setGreyTable(krn::Bitmap& bitmap) {
    for (int32_t i = 0; i < 256; ++i) {
        RgbQuad& e = bitmap.descriptor.colourTable[i];
        e.red = e.green = e.blue = static_cast<uint8_t>(i);
    }
    bitmap.descriptor.colourCount = 256;
}

void setBlackWhiteTable(krn::Bitmap& bitmap) {
    RgbQuad* table = bitmap.descriptor.colourTable;
    table[0].red = table[0].green = table[0].blue = 0;
    table[1].red = table[1].green = table[1].blue = 255;
    bitmap.descriptor.colourCount = 2;
}

uint32_t loadSample(const uint8_t* in, const RowFormat& format) {
    if (format.bits == 8) return *in;
    uint16_t wide;
    if (format.bigEndian) {
        wide = static_cast<uint16_t>(in[0] << 8 | in[1]);
    } else {
        // Samples not marked big-endian are taken in the machine's own byte order; copying them
        // also avoids a read from an unaligned address.
        memcpy(&wide, in, 2);
    }
    return sampleFrom16(wide);
}

uint8_t overWhite(uint32_t c, uint32_t a, Alpha alpha) {
    // Colour 100 at alpha 128 gives (12800 + 127) / 255 = 50, plus 127 of white, so 177. Alpha 255
    // leaves the colour as it was, and the sum stays within 255.
    if (alpha == Alpha::Straight) return static_cast<uint8_t>((c * a + 127) / 255 + 255 - a);
    if (alpha == Alpha::Premultiplied) {
        uint32_t v = c + 255 - a;  // a damaged file may hold colour above its alpha
        return static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    return static_cast<uint8_t>(c);
}

// The rows most files give: 8-bit samples of the bitmap's own layout, no alpha, left to right.
bool isPlainCopy(const krn::Bitmap& bitmap, int32_t step, const RowFormat& format) {
    int32_t bits = bitmap.bitsPerPixel();
    return step == 1 && format.bits == 8 && format.alpha == Alpha::None && !format.minIsWhite &&
           format.samples == format.colours &&
           ((bits == 8 && format.colours == 1) || (bits == 24 && format.colours == 3));
}

}  // namespace

std::string pixelLimitProblem(int64_t width, int64_t height) {
    int64_t limit = rasterReadOptions().maxPixels;
    // Dividing avoids the overflow that width * height could meet. With a limit of 100 and height
    // 30 the quotient is 3, so width 3 passes and width 4 does not. Sizes of zero or less pass
    // here, which also keeps the division from a zero height.
    if (width <= 0 || height <= 0 || width <= limit / height) return {};
    return "the image is larger than " + std::to_string(limit) +
           " pixels (--max-pixels N allows more)";
}

std::string createBitmap(krn::Bitmap& bitmap, int64_t width, int64_t height, int32_t bits) {
    if (width <= 0 || height <= 0) return "the image has no pixels";
    std::string problem = pixelLimitProblem(width, height);
    if (!problem.empty()) return problem;
    // The limit can be raised and bounds the product, not the sides, so a long thin image could
    // still overflow the casts below.
    if (width > INT32_MAX || height > INT32_MAX) return krn::statusText(errNoMemory);
    bitmap = krn::Bitmap(static_cast<int32_t>(width), static_cast<int32_t>(height), bits);
    if (!bitmap.hasStorage()) return krn::statusText(errNoMemory);
    if (bits == 1) setBlackWhiteTable(bitmap);
    if (bits == 8) setGreyTable(bitmap);
    return {};
}

void putPixels(krn::Bitmap& bitmap, int32_t y, int32_t x, int32_t step, int32_t count,
               const uint8_t* in, const RowFormat& format) {
    uint8_t* out = bitmap.row(y);
    if (out == nullptr || count <= 0) return;
    int32_t bits = bitmap.bitsPerPixel();
    if (isPlainCopy(bitmap, step, format)) {
        memcpy(out + static_cast<size_t>(x) * (bits / 8), in,
               static_cast<size_t>(count) * format.colours);
        return;
    }
    size_t sampleBytes = format.bits == 16 ? 2 : 1;
    size_t pixelBytes = sampleBytes * static_cast<size_t>(format.samples);
    for (int32_t i = 0; i < count; ++i, x += step, in += pixelBytes) {
        // The alpha sample follows the colour samples. Without one, 255 stands in, and overWhite
        // then returns the colour unchanged.
        uint32_t alpha = format.alpha == Alpha::None
                             ? 255
                             : loadSample(in + sampleBytes * size_t(format.colours), format);
        uint8_t colour[3];
        for (int32_t c = 0; c < format.colours; ++c) {
            uint32_t v = loadSample(in + sampleBytes * size_t(c), format);
            // Inverted before the blend, so that white added for transparency is not turned into
            // black.
            if (format.minIsWhite) v = 255 - v;
            colour[c] = overWhite(v, alpha, format.alpha);
        }
        if (format.colours == 1) colour[1] = colour[2] = colour[0];
        if (bits == 24) {
            memcpy(out + size_t(x) * 3, colour, 3);
        } else if (bits == 8) {
            out[x] = colour[0];
        } else {
            // The leftmost pixel is the high bit: x = 10 is mask 0x20 in byte 1. The bit is
            // cleared as well as set, so what the row held before does not matter.
            auto mask = static_cast<uint8_t>(0x80 >> (x % 8));
            if (colour[0] >= 128)
                out[x / 8] = static_cast<uint8_t>(out[x / 8] | mask);
            else
                out[x / 8] = static_cast<uint8_t>(out[x / 8] & ~mask);
        }
    }
}

}  // namespace imageio
