/*
 * Builds TIFF and binary EPS files in memory for the preview tests, and checks that the kernel is
 * left as it was found. A picture made by patternPicture is turned into file bytes by
 * baselineTiff, which lays out the TIFF by hand, or by libtiffTiff, which lets libtiff write a
 * scratch file and reads it back. binaryEps then puts such a TIFF behind a header and a short
 * PostScript section. expectedColours works from the same picture, so expected values do not
 * depend on the reader under test. KernelState is separate: construct it before the work and call
 * expectUnchanged afterwards.
 */
#include "fixtures.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "support/files.h"

#if defined(EPSFILT_SIBLING_LIBTIFF)
#include <tiffio.h>
#endif

namespace preview_fixtures {

namespace {

// Written byte by byte, so the result does not depend on the machine's own byte order: 0x0102
// gives 01 02 when bigEndian is set and 02 01 otherwise.
std::string u16(uint16_t value, bool bigEndian) {
    std::string bytes(2, '\0');
    bytes[bigEndian ? 0 : 1] = static_cast<char>(value >> 8);
    bytes[bigEndian ? 1 : 0] = static_cast<char>(value & 0xFF);
    return bytes;
}

std::string u32(uint32_t value, bool bigEndian) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        auto byte = static_cast<char>((value >> (8 * i)) & 0xFF);
        // i counts from the least significant byte, so big-endian output fills the string from its
        // end.
        bytes[bigEndian ? 3 - i : i] = byte;
    }
    return bytes;
}

// Rows are padded to whole bytes: 3 pixels of 4 bits are 12 bits, and (12 + 7) / 8 gives 2 bytes.
int32_t rowBytes(const TestPicture& picture) {
    return (picture.width * picture.bitsPerPixel + 7) / 8;
}

// One directory entry before encoding. Values are held as 32 bits whatever the type; baselineTiff
// narrows them to 16 bits when the type is 3.
struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    std::vector<uint32_t> values;
};

}  // namespace

std::string le32(uint32_t value) { return u32(value, false); }

// The snapshot is taken at construction, so a test that sets something up for its whole run must
// construct this after that setup.
KernelState::KernelState()
    : liveAllocations_(krnTestLiveAllocations()), openHandles_(krnTestOpenHandles()) {
    krnTestCurrentIo(&io_);
}

// Uses non-fatal expectations, so one call reports routines, allocations and handles together, and
// it can be repeated against the same snapshot.
void KernelState::expectUnchanged() const {
    KrnIoRoutines now;
    krnTestCurrentIo(&now);
    EXPECT_TRUE(sameIo(io_, now)) << "the kernel's routines are restored";
    EXPECT_EQ(krnTestLiveAllocations(), liveAllocations_) << "every allocation released";
    EXPECT_EQ(krnTestOpenHandles(), openHandles_) << "no handle left open";
}

bool sameIo(const KrnIoRoutines& a, const KrnIoRoutines& b) {
    return a.open == b.open && a.read == b.read && a.write == b.write && a.seek == b.seek &&
           a.close == b.close;
}

// Clears the caller's description as well, so a formatCode of 0 after a failed call means nothing
// was stored. The request keeps a pointer to the description, which must outlive it.
FileInfoRequest infoRequest(int32_t handle, FileDescription* description) {
    FileInfoRequest request;
    memset(&request, 0, sizeof request);
    memset(description, 0, sizeof *description);
    request.handle = handle;
    request.description = description;
    return request;
}

TestPicture patternPicture(const std::string& name, int32_t width, int32_t height,
                           int32_t bitsPerPixel, Photometric photometric, uint32_t seed) {
    TestPicture picture{name, width, height, bitsPerPixel, photometric, {}, {}};
    // Unsigned arithmetic wraps, so the same seed yields the same picture on every platform.
    uint32_t state = seed * 2654435761u + 12345u;
    for (int32_t y = 0; y < height; ++y) {
        std::string row(static_cast<size_t>(rowBytes(picture)), '\0');
        for (char& byte : row) {
            state = state * 1103515245u + 12345u;
            // Takes bits 16 to 23 of the state, as the low bits of such a generator repeat
            // quickly. Padding bits at a row's end get pattern values too, so a reader that takes
            // them for pixels shows up.
            byte = static_cast<char>(state >> 16);
        }
        picture.rows.push_back(row);
    }
    if (photometric == palette) {
        uint32_t entries = 1u << bitsPerPixel;
        for (uint32_t channel = 0; channel < 3; ++channel) {
            for (uint32_t k = 0; k < entries; ++k) {
                uint32_t value = (k * 37 + channel * 91 + seed) % 256;
                // Multiplying by 257 spreads 8 bits over 16, so 255 becomes 65535 and dividing by
                // 257 gives the exact value back. The map holds all reds, then all greens, then
                // all blues, as TIFF wants it.
                picture.colourMap.push_back(static_cast<uint16_t>(value * 257));
            }
        }
    }
    return picture;
}

std::vector<uint32_t> expectedColours(const TestPicture& picture) {
    std::vector<uint32_t> colours;
    // These pictures store their colours in the pixels, so there is no table and the result is
    // empty.
    if (picture.photometric == rgb || picture.photometric == cmyk) return colours;
    uint32_t entries = 1u << picture.bitsPerPixel;
    for (uint32_t k = 0; k < entries; ++k) {
        uint32_t red, green, blue;
        if (picture.photometric == palette) {
            red = picture.colourMap[k] / 257;
            green = picture.colourMap[entries + k] / 257;
            blue = picture.colourMap[2 * entries + k] / 257;
        } else {
            // Spreads the levels evenly from 0 to 255: with 2 bits the steps are 0, 85, 170 and
            // 255. For whiteIsZero the scale is turned round, so level 1 gives 170.
            uint32_t grey = k * 255 / (entries - 1);
            if (picture.photometric == whiteIsZero) grey = 255 - grey;
            red = green = blue = grey;
        }
        // Blue lies in the lowest byte: red 1, green 2 and blue 3 give 0x010203.
        colours.push_back(blue | green << 8 | red << 16);
    }
    return colours;
}

std::string baselineTiff(const TestPicture& picture, const TiffLayout& layout) {
    const bool be = layout.bigEndian;
    int32_t perStrip = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : picture.height;
    // Rounds up, so 10 rows at 4 per strip make 3 strips, the last with 2 rows.
    int32_t strips = (picture.height + perStrip - 1) / perStrip;
    uint32_t samples = picture.bitsPerPixel == 24 ? 3 : 1;
    uint32_t bits = picture.bitsPerPixel == 24 ? 8 : static_cast<uint32_t>(picture.bitsPerPixel);

    // Pixel data first, right after the 8-byte header, strip after strip.
    std::string data;
    std::vector<uint32_t> offsets, counts;
    for (int32_t s = 0; s < strips; ++s) {
        // Strip offsets count from the start of the file, hence the 8 header bytes on top of the
        // data so far.
        offsets.push_back(static_cast<uint32_t>(8 + data.size()));
        std::string strip;
        for (int32_t y = s * perStrip; y < picture.height && y < (s + 1) * perStrip; ++y) {
            strip += picture.rows[static_cast<size_t>(y)];
        }
        counts.push_back(static_cast<uint32_t>(strip.size()));
        data += strip;
    }
    // TIFF wants the directory at an even offset. The pad byte comes after the strip sizes were
    // recorded, so it belongs to no strip.
    if (data.size() % 2 != 0) data += '\0';

    // Entries must stand in ascending tag order, which is why the colour map, tag 320, is appended
    // last.
    std::vector<Entry> entries = {
        {256, 4, {static_cast<uint32_t>(picture.width)}},
        {257, 3, {static_cast<uint32_t>(picture.height)}},
        {258, 3, std::vector<uint32_t>(samples, bits)},
        {259, 3, {1}},
        {262, 3, {picture.photometric}},
        {273, 4, offsets},
        {277, 3, {samples}},
        {278, 4, {static_cast<uint32_t>(perStrip)}},
        {279, 4, counts},
    };
    if (picture.photometric == palette) {
        entries.push_back(
            {320, 3, std::vector<uint32_t>(picture.colourMap.begin(), picture.colourMap.end())});
    }

    uint32_t ifdOffset = static_cast<uint32_t>(8 + data.size());
    // Values that do not fit their entry follow the directory, which takes 2 bytes for the count,
    // 12 per entry and 4 for the next-directory offset. Nine entries take 2 + 108 + 4 = 114 bytes.
    // The final concatenation must keep this order or the offsets point elsewhere.
    uint32_t extraOffset = ifdOffset + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::string ifd = u16(static_cast<uint16_t>(entries.size()), be), extra;
    for (const Entry& entry : entries) {
        std::string values;
        for (uint32_t v : entry.values) {
            values += entry.type == 3 ? u16(static_cast<uint16_t>(v), be) : u32(v, be);
        }
        ifd += u16(entry.tag, be) + u16(entry.type, be) +
               u32(static_cast<uint32_t>(entry.values.size()), be);
        // Up to 4 bytes of values sit in the entry itself, left-justified in either byte order:
        // one SHORT is 2 bytes plus 2 zeros. Three SHORTs are 6 bytes, so the entry holds their
        // offset instead.
        if (values.size() <= 4) {
            ifd += values + std::string(4 - values.size(), '\0');
        } else {
            ifd += u32(extraOffset + static_cast<uint32_t>(extra.size()), be);
            extra += values;
        }
    }
    // A zero offset ends the chain of directories.
    ifd += u32(0, be);
    // The length 4 is given because both signatures contain a zero byte, which would otherwise end
    // the string early.
    return std::string(be ? "MM\0*" : "II*\0", 4) + u32(ifdOffset, be) + data + ifd + extra;
}

std::string binaryEpsHeader(uint32_t postScriptOffset, uint32_t postScriptLength,
                            uint32_t tiffOffset, uint32_t tiffLength) {
    // The fields are little-endian even when the TIFF inside is big-endian. 4 magic bytes, six
    // fields of 4 and 2 closing bytes make the 30 that binaryEps uses as the PostScript offset.
    return std::string("\xC5\xD0\xD3\xC6", 4) + le32(postScriptOffset) + le32(postScriptLength) +
           le32(0) + le32(0) + le32(tiffOffset) + le32(tiffLength) + std::string("\xFF\xFF", 2);
}

std::string binaryEps(const std::string& tiff) {
    const std::string postScript =
        "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 10 10\r\nshowpage\r\n%%EOF\r\n";
    uint32_t tiffOffset = 30 + static_cast<uint32_t>(postScript.size());
    return binaryEpsHeader(30, static_cast<uint32_t>(postScript.size()), tiffOffset,
                           static_cast<uint32_t>(tiff.size())) +
           postScript + tiff;
}

#if defined(EPSFILT_SIBLING_LIBTIFF)
std::string libtiffTiff(const TestPicture& picture, LibTiffStyle style) {
    static int serial = 0;
    std::string path =
        testing_support::scratchFolder() + "/libtiff" + std::to_string(++serial) + ".tif";
    // In libtiff's mode string b and l force big-endian and little-endian output, so the file does
    // not follow the machine's order.
    TIFF* tiff = TIFFOpen(path.c_str(), style == LibTiffStyle::packBitsBigEndian ? "wb" : "wl");
    if (tiff == nullptr) return {};
    uint16_t samples =
        static_cast<uint16_t>(picture.bitsPerPixel >= 24 ? picture.bitsPerPixel / 8 : 1);
    uint16_t bits = picture.bitsPerPixel >= 24 ? 8 : static_cast<uint16_t>(picture.bitsPerPixel);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(picture.photometric));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (picture.photometric == palette) {
        size_t entries = size_t{1} << picture.bitsPerPixel;
        std::vector<uint16_t> map = picture.colourMap;
        // libtiff takes the map as three pointers, here to the red, green and blue thirds of one
        // array.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                     map.data() + 2 * entries);
    }
    // After a failed write the remaining writes are skipped, but the file is still closed, and the
    // caller gets an empty string.
    bool ok = true;
    if (style == LibTiffStyle::tiled) {
        const uint32_t tile = 16;
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        // Samples are copied as whole bytes, so this branch suits pictures with 8 bits per sample.
        size_t pixelBytes = samples;
        std::vector<uint8_t> buffer(tile * tile * pixelBytes);
        for (uint32_t ty = 0; ty < static_cast<uint32_t>(picture.height); ty += tile) {
            for (uint32_t tx = 0; tx < static_cast<uint32_t>(picture.width); tx += tile) {
                // Tiles at the right and bottom edges are written at full size. For a width of 20
                // the second tile has 4 real columns, and the other 12 must be zero, not left over
                // from the previous tile.
                std::fill(buffer.begin(), buffer.end(), 0);
                for (uint32_t y = 0; y < tile && ty + y < static_cast<uint32_t>(picture.height);
                     ++y) {
                    for (uint32_t x = 0; x < tile && tx + x < static_cast<uint32_t>(picture.width);
                         ++x) {
                        for (size_t s = 0; s < pixelBytes; ++s) {
                            buffer[(y * tile + x) * pixelBytes + s] = static_cast<uint8_t>(
                                picture.rows[ty + y][(tx + x) * pixelBytes + s]);
                        }
                    }
                }
                ok = ok && TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION,
                     style == LibTiffStyle::lzw ? COMPRESSION_LZW : COMPRESSION_PACKBITS);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u);
        for (int32_t y = 0; y < picture.height; ++y) {
            // A copy, because TIFFWriteScanline takes a writable buffer and the picture is const.
            std::string row = picture.rows[static_cast<size_t>(y)];
            ok = ok && TIFFWriteScanline(tiff, &row[0], static_cast<uint32_t>(y), 0) == 1;
        }
    }
    // Closing writes the directory, so the file must not be read back before this.
    TIFFClose(tiff);
    return ok ? testing_support::readFile(path) : std::string();
}
#endif

}  // namespace preview_fixtures
