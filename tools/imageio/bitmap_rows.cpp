// Colour models and rows of bitmaps as the writers take them (see raster_io.h).
#include "host/status.h"
#include "imageio/raster_io.h"

namespace imageio {

namespace {

// Works out which colour model a bitmap can be written in and gives its rows, top first, as grey,
// RGB or 1-bit samples. modelOf decides from the depth and the colour table. The row functions
// reach the stored pixels through storedRowIndex, so a caller counts rows from the top whatever
// the storage order. For many grey rows, greyTableOf is called once and its result passed to the
// greyRow overload that takes a table; a table left unset sends that overload back to the kernel's
// own conversion. Nothing is kept between calls, and the caller provides the output buffer.
bool isPaletteDepth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

bool tableIsGrey(const BitmapDescriptor& b) {
    // The count comes from the descriptor, so the loop is also bounded by the size of the array.
    // With a count of 0 nothing is tested and the bitmap counts as grey.
    for (int32_t i = 0; i < b.colourCount && i < static_cast<int32_t>(kColourTableEntries); ++i) {
        const RgbQuad& e = b.colourTable[i];
        if (e.red != e.green || e.green != e.blue) return false;
    }
    return true;
}

// A 1-bit bitmap whose index 0 is black and 1 white (or that has no table, which the kernel
// reads the same way) can be written as 1-bit without any loss.
bool tableIsBlackWhite(const BitmapDescriptor& b) {
    if (b.colourCount == 0) return true;
    if (b.colourCount != 2) return false;
    const RgbQuad& black = b.colourTable[0];
    const RgbQuad& white = b.colourTable[1];
    return black.red == 0 && black.green == 0 && black.blue == 0 && white.red == 255 &&
           white.green == 255 && white.blue == 255;
}

// A bottom-up bitmap of height 10 keeps picture row 0 in stored row 9 and picture row 9 in stored
// row 0.
int32_t storedRowIndex(const krn::Bitmap& bitmap, int32_t y) {
    return bitmap.descriptor.rowOrder == static_cast<int32_t>(kRowOrderBottomUp)
               ? bitmap.height() - 1 - y
               : y;
}
}  // namespace

Model modelOf(const krn::Bitmap& bitmap) {
    const BitmapDescriptor& b = bitmap.descriptor;
    if (b.bitsPerPixel == 24) return Model::Rgb;
    if (b.bitsPerPixel == 32) return Model::Cmyk;
    if (!isPaletteDepth(b.bitsPerPixel)) return Model::Unsupported;
    // This has to come before the grey test, which a black and white table would pass too. A 1-bit
    // table with white first fails here and becomes Grey, so its indices are still looked up.
    if (b.bitsPerPixel == 1 && tableIsBlackWhite(b)) return Model::Bilevel;
    return tableIsGrey(b) ? Model::Grey : Model::Rgb;
}

const uint8_t* sourceRow(const krn::Bitmap& bitmap, int32_t y) {
    return bitmap.row(storedRowIndex(bitmap, y));
}

void greyRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    bitmap.greyRow(storedRowIndex(bitmap, y), out);
}

GreyTable greyTableOf(const krn::Bitmap& bitmap) {
    GreyTable table;
    const BitmapDescriptor& b = bitmap.descriptor;
    if (!isPaletteDepth(b.bitsPerPixel) || bitmap.height() <= 0 || bitmap.width() <= 0) {
        return table;
    }
    std::vector<uint8_t> scratch;
    if (!tryResize(scratch, static_cast<size_t>(bitmap.width()))) return table;
    // A trial on one real row: if the kernel refuses it, the table goes back unset.
    if (!bitmap.greyRow(0, scratch.data())) return table;  // not rows the kernel converts
    // Every index in one row of a bitmap like this one, converted by the kernel itself.
    const int32_t bits = b.bitsPerPixel;
    const int32_t entries = 1 << bits;
    krn::Bitmap probe(entries, 1, bits);
    uint8_t* line = probe.row(0);
    if (line == nullptr) return table;
    probe.descriptor.colourCount = b.colourCount;
    memcpy(probe.descriptor.colourTable, b.colourTable, sizeof b.colourTable);
    for (int32_t index = 0; index < entries; ++index) {
        const int32_t bit = index * bits;
        // Packs the indices from the high bits down. With 2 bits, index 5 starts at bit 10, so it
        // lands in byte 1 shifted left by 8 - 2 - 2 = 4. The OR keeps the indices already put in
        // that byte.
        line[bit / 8] = static_cast<uint8_t>(line[bit / 8] | index << (8 - bits - bit % 8));
    }
    if (!probe.greyRow(0, table.greys)) return table;
    // Set after the kernel has filled the greys, so an earlier return leaves a table that is not
    // used.
    table.palette = true;
    table.indicesAreGreys = bits == 8;
    for (int32_t index = 0; index < entries && table.indicesAreGreys; ++index) {
        table.indicesAreGreys = table.greys[index] == index;
    }
    return table;
}

void greyRow(const krn::Bitmap& bitmap, const GreyTable& table, int32_t y, uint8_t* out) {
    const uint8_t* line = table.palette ? sourceRow(bitmap, y) : nullptr;
    if (line == nullptr) {
        greyRow(bitmap, y, out);
        return;
    }
    const auto width = static_cast<size_t>(bitmap.width());
    const int32_t bits = bitmap.bitsPerPixel();
    if (table.indicesAreGreys) {
        memcpy(out, line, width);
    } else if (bits == 8) {
        for (size_t x = 0; x < width; ++x) out[x] = table.greys[line[x]];
    } else {
        const int32_t perByte = 8 / bits;
        const int32_t mask = (1 << bits) - 1;
        for (size_t x = 0; x < width; ++x) {
            // With 4 bits, pixel 3 is in byte 1 at shift 8 - 4 - 4 = 0, the low half.
            const int32_t shift = 8 - bits - static_cast<int32_t>(x % perByte) * bits;
            out[x] = table.greys[(line[x / perByte] >> shift) & mask];
        }
    }
}

void rgbRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    const BitmapDescriptor& b = bitmap.descriptor;
    const uint8_t* line = sourceRow(bitmap, y);
    int32_t width = bitmap.width();
    if (b.bitsPerPixel == 24) {
        memcpy(out, line, static_cast<size_t>(width) * 3);
    } else if (b.bitsPerPixel == 32) {
        for (int32_t x = 0; x < width; ++x) {
            krn::cmykToRgb(line + size_t(x) * 4, out + size_t(x) * 3);
        }
    } else if (b.colourCount > 0) {
        for (int32_t x = 0; x < width; ++x) {
            int32_t index = krn::paletteIndex(line, x, b.bitsPerPixel);
            uint8_t* p = out + size_t(x) * 3;
            if (index < b.colourCount) {
                const RgbQuad& e = b.colourTable[index];
                p[0] = e.red;
                p[1] = e.green;
                p[2] = e.blue;
            } else {
                p[0] = p[1] = p[2] = 0;
            }
        }
    } else {
        greyRow(bitmap, y, out);
        // The greys fill the first third of the same buffer, so they are spread from the right:
        // pixel x writes from 3x on, and the greys still to be read lie below x.
        for (int32_t x = width - 1; x >= 0; --x) {
            out[size_t(x) * 3] = out[size_t(x) * 3 + 1] = out[size_t(x) * 3 + 2] = out[x];
        }
    }
}

void bilevelRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    size_t bytes = static_cast<size_t>(bitmap.rowBytes());
    memcpy(out, sourceRow(bitmap, y), bytes);
    int32_t spare = static_cast<int32_t>(bytes * 8) - bitmap.width();
    // Clears the bits past the width: 10 pixels in 2 bytes leave 6 spare bits, and the mask 0xC0
    // keeps the top two.
    if (spare > 0) out[bytes - 1] = static_cast<uint8_t>(out[bytes - 1] & (0xFF << spare));
}

}  // namespace imageio
