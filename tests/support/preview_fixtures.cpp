#include "support/preview_fixtures.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "host/binary_eps.h"
#include "support/files.h"

#if defined(EPSFILT_SIBLING_LIBTIFF)
#include <tiffio.h>
#endif

namespace preview_fixtures {

namespace {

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
        bytes[bigEndian ? 3 - i : i] = byte;
    }
    return bytes;
}

int32_t rowBytes(const TestPicture& picture) {
    return (picture.width * picture.bitsPerPixel + 7) / 8;
}

struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    std::vector<uint32_t> values;
};

}  // namespace

std::string le32(uint32_t value) { return u32(value, false); }

KernelState::KernelState() : state_(testing_support::kernelState()) {}

void KernelState::expectUnchanged() const {
    EXPECT_EQ(testing_support::compareKernelState(state_, testing_support::kernelState()), "");
}

krn::Filter ModuleTest::filter{testing_support::filterModulePath()};
krn::Filter ModuleTest::sibling{testing_support::siblingModulePath()};

void ModuleTest::SetUp() {
    ASSERT_TRUE(filter) << testing_support::filterModulePath();
    ASSERT_TRUE(sibling) << testing_support::siblingModulePath();
    before = KernelState();
}

void ModuleTest::TearDown() {
    krnTestResetFaults();
    before.expectUnchanged();
}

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
    uint32_t state = seed * 2654435761u + 12345u;
    for (int32_t y = 0; y < height; ++y) {
        std::string row(static_cast<size_t>(rowBytes(picture)), '\0');
        for (char& byte : row) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 16);
        }
        picture.rows.push_back(row);
    }
    if (photometric == palette) {
        uint32_t entries = 1u << bitsPerPixel;
        for (uint32_t channel = 0; channel < 3; ++channel) {
            for (uint32_t k = 0; k < entries; ++k) {
                uint32_t value = (k * 37 + channel * 91 + seed) % 256;
                picture.colourMap.push_back(static_cast<uint16_t>(value * 257));
            }
        }
    }
    return picture;
}

std::vector<uint32_t> expectedColours(const TestPicture& picture) {
    std::vector<uint32_t> colours;
    if (picture.photometric == rgb || picture.photometric == cmyk) return colours;
    uint32_t entries = 1u << picture.bitsPerPixel;
    for (uint32_t k = 0; k < entries; ++k) {
        uint32_t red, green, blue;
        if (picture.photometric == palette) {
            red = picture.colourMap[k] / 257;
            green = picture.colourMap[entries + k] / 257;
            blue = picture.colourMap[2 * entries + k] / 257;
        } else {
            uint32_t grey = k * 255 / (entries - 1);
            if (picture.photometric == whiteIsZero && entries > 2) grey = 255 - grey;
            red = green = blue = grey;
        }
        colours.push_back(blue | green << 8 | red << 16);
    }
    return colours;
}

namespace {

int32_t samplesOf(const TestPicture& picture) {
    return picture.bitsPerPixel >= 24 ? picture.bitsPerPixel / 8 : 1;
}
int32_t bitsPerSampleOf(const TestPicture& picture) {
    return picture.bitsPerPixel >= 24 ? 8 : picture.bitsPerPixel;
}

// The rows of one strip or tile as stored uncompressed: a strip is whole rows, a tile its
// part of each row, zero-filled past the picture's right and bottom edges. Tile sides are
// multiples of 16, so a tile's first pixel starts a byte at every depth.
std::vector<std::string> chunkRows(const TestPicture& picture, const TiffLayout& layout,
                                   int32_t left, int32_t top, int32_t rows) {
    std::vector<std::string> out;
    for (int32_t y = top; y < top + rows; ++y) {
        if (layout.tileSize == 0) {
            if (y < picture.height) out.push_back(picture.rows[static_cast<size_t>(y)]);
            continue;
        }
        size_t tileRowBytes = static_cast<size_t>(layout.tileSize * picture.bitsPerPixel / 8);
        std::string row(tileRowBytes, '\0');
        if (y < picture.height) {
            const std::string& source = picture.rows[static_cast<size_t>(y)];
            size_t from = static_cast<size_t>(left * picture.bitsPerPixel / 8);
            row.replace(0, std::min(tileRowBytes, source.size() - from), source, from,
                        tileRowBytes);
        }
        out.push_back(row);
    }
    return out;
}

// PackBits as literal runs of at most 128 bytes, each row on its own.
std::string packBitsEncode(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) {
        for (size_t at = 0; at < row.size(); at += 128) {
            size_t run = std::min<size_t>(128, row.size() - at);
            out += static_cast<char>(run - 1);
            out += row.substr(at, run);
        }
    }
    return out;
}

// LZW with codes packed high bit first: a clear code, literal codes only, a clear code again
// before the table grows past what 9-bit codes hold, and the end code.
std::string lzwEncode(const std::string& data) {
    std::string out;
    uint32_t pending = 0;
    int32_t pendingBits = 0;
    auto put = [&](uint32_t code) {
        pending = pending << 9 | code;
        pendingBits += 9;
        while (pendingBits >= 8) {
            out += static_cast<char>((pending >> (pendingBits - 8)) & 0xFF);
            pendingBits -= 8;
        }
    };
    const uint32_t clear = 256, end = 257;
    for (size_t at = 0; at < data.size(); ++at) {
        if (at % 200 == 0) put(clear);
        put(static_cast<uint8_t>(data[at]));
    }
    if (data.empty()) put(clear);
    put(end);
    if (pendingBits > 0) out += static_cast<char>((pending << (8 - pendingBits)) & 0xFF);
    return out;
}

std::string encodeChunk(const std::vector<std::string>& rows, uint16_t compression) {
    if (compression == compressionPackBits) return packBitsEncode(rows);
    std::string plain;
    for (const std::string& row : rows) plain += row;
    return compression == compressionLzw ? lzwEncode(plain) : plain;
}

uint32_t sampleOf(const std::string& row, int32_t x, int32_t bits) {
    auto byte = static_cast<uint8_t>(row[static_cast<size_t>(x * bits / 8)]);
    int32_t shift = 8 - bits - x * bits % 8;
    return (byte >> shift) & ((1u << bits) - 1);
}

}  // namespace

std::vector<std::string> expectedRows(const TestPicture& picture) {
    std::vector<std::string> rows = picture.rows;
    if (picture.photometric == whiteIsZero && picture.bitsPerPixel == 1) {
        for (std::string& row : rows) {
            for (char& byte : row) byte = static_cast<char>(~byte);
        }
    }
    return rows;
}

std::string baselineTiff(const TestPicture& picture, const TiffLayout& layout) {
    const bool be = layout.bigEndian;
    const bool tiled = layout.tileSize > 0;
    int32_t across = tiled ? (picture.width + layout.tileSize - 1) / layout.tileSize : 1;
    int32_t perChunk = tiled                     ? layout.tileSize
                       : layout.rowsPerStrip > 0 ? layout.rowsPerStrip
                                                 : picture.height;
    int32_t down = (picture.height + perChunk - 1) / perChunk;
    auto samples = static_cast<uint32_t>(samplesOf(picture));
    auto bits = static_cast<uint32_t>(bitsPerSampleOf(picture));

    // Pixel data first, right after the 8-byte header, strip after strip or tile after tile.
    std::string data;
    std::vector<uint32_t> offsets, counts;
    for (int32_t row = 0; row < down; ++row) {
        for (int32_t column = 0; column < across; ++column) {
            std::string chunk = encodeChunk(
                chunkRows(picture, layout, column * layout.tileSize, row * perChunk, perChunk),
                layout.compression);
            offsets.push_back(static_cast<uint32_t>(8 + data.size()));
            counts.push_back(static_cast<uint32_t>(chunk.size()));
            data += chunk;
        }
    }
    if (data.size() % 2 != 0) data += '\0';

    std::vector<Entry> entries = {
        {256, 4, {static_cast<uint32_t>(picture.width)}},
        {257, 3, {static_cast<uint32_t>(picture.height)}},
        {258, 3, std::vector<uint32_t>(samples, bits)},
        {259, 3, {layout.compression}},
        {262, 3, {picture.photometric}},
    };
    if (tiled) {
        entries.push_back({277, 3, {samples}});
        entries.push_back({322, 3, {static_cast<uint32_t>(layout.tileSize)}});
        entries.push_back({323, 3, {static_cast<uint32_t>(layout.tileSize)}});
        entries.push_back({324, 4, offsets});
        entries.push_back({325, 4, counts});
    } else {
        entries.push_back({273, 4, offsets});
        entries.push_back({277, 3, {samples}});
        entries.push_back({278, 4, {static_cast<uint32_t>(perChunk)}});
        entries.push_back({279, 4, counts});
    }
    if (picture.photometric == palette) {
        entries.push_back(
            {320, 3, std::vector<uint32_t>(picture.colourMap.begin(), picture.colourMap.end())});
    }
    if (layout.orientation != 1) entries.push_back({274, 3, {layout.orientation}});

    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    uint32_t ifdOffset = static_cast<uint32_t>(8 + data.size());
    uint32_t extraOffset = ifdOffset + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::string ifd = u16(static_cast<uint16_t>(entries.size()), be), extra;
    for (const Entry& entry : entries) {
        std::string values;
        for (uint32_t v : entry.values) {
            values += entry.type == 3 ? u16(static_cast<uint16_t>(v), be) : u32(v, be);
        }
        ifd += u16(entry.tag, be) + u16(entry.type, be) +
               u32(static_cast<uint32_t>(entry.values.size()), be);
        if (values.size() <= 4) {
            ifd += values + std::string(4 - values.size(), '\0');
        } else {
            ifd += u32(extraOffset + static_cast<uint32_t>(extra.size()), be);
            extra += values;
        }
    }
    ifd += u32(0, be);
    return std::string(be ? "MM\0*" : "II*\0", 4) + u32(ifdOffset, be) + data + ifd + extra;
}

std::vector<uint8_t> expectedRgb(const TestPicture& picture) {
    std::vector<uint8_t> out;
    bool eightBitMap = true;
    for (uint16_t v : picture.colourMap) eightBitMap = eightBitMap && v < 256;
    uint32_t entries = 1u << (picture.bitsPerPixel < 24 ? picture.bitsPerPixel : 0);
    for (const std::string& row : picture.rows) {
        for (int32_t x = 0; x < picture.width; ++x) {
            if (picture.bitsPerPixel == 24) {
                for (size_t s = 0; s < 3; ++s)
                    out.push_back(static_cast<uint8_t>(row[size_t(x) * 3 + s]));
                continue;
            }
            uint32_t sample = sampleOf(row, x, picture.bitsPerPixel);
            if (picture.photometric == palette) {
                for (uint32_t channel = 0; channel < 3; ++channel) {
                    uint16_t v = picture.colourMap[channel * entries + sample];
                    out.push_back(static_cast<uint8_t>(eightBitMap ? v : v >> 8));
                }
                continue;
            }
            auto grey = static_cast<uint8_t>(sample * 255 / (entries - 1));
            if (picture.photometric == whiteIsZero) grey = static_cast<uint8_t>(255 - grey);
            out.insert(out.end(), 3, grey);
        }
    }
    return out;
}

std::vector<uint8_t> shownRgb(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                              uint16_t orientation) {
    bool mirror = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    bool flip = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            size_t from = (size_t(flip ? height - 1 - y : y) * size_t(width) +
                           size_t(mirror ? width - 1 - x : x)) *
                          3;
            out.insert(out.end(), rgb.begin() + long(from), rgb.begin() + long(from) + 3);
        }
    }
    return out;
}

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

std::string walkCaseName(const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; }

std::string walkCaseFile(const WalkCase& c) {
    TestPicture picture = patternPicture(c.name, 18, 17, c.bitsPerPixel, c.photometric, 7);
    return binaryEps(baselineTiff(picture, c.layout));
}

std::string binaryEpsHeader(uint32_t postScriptOffset, uint32_t postScriptLength,
                            uint32_t tiffOffset, uint32_t tiffLength) {
    return std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes) + le32(postScriptOffset) +
           le32(postScriptLength) + le32(0) + le32(0) + le32(tiffOffset) + le32(tiffLength) +
           std::string("\xFF\xFF", 2);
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
    switch (style) {
        case LibTiffStyle::lzw: return libtiffTiff(picture, {false, 2, 0, COMPRESSION_LZW});
        case LibTiffStyle::packBitsBigEndian:
            return libtiffTiff(picture, {true, 2, 0, COMPRESSION_PACKBITS});
        case LibTiffStyle::tiled: return libtiffTiff(picture, {false, 0, 16, COMPRESSION_DEFLATE});
    }
    return {};
}

std::string libtiffTiff(const TestPicture& picture, const TiffLayout& layout) {
    static int serial = 0;
    std::string path =
        testing_support::scratchFolder() + "/libtiff" + std::to_string(++serial) + ".tif";
    TIFF* tiff = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
    if (tiff == nullptr) return {};
    auto samples = static_cast<uint16_t>(samplesOf(picture));
    auto bits = static_cast<uint16_t>(bitsPerSampleOf(picture));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(picture.photometric));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
    if (picture.photometric == palette) {
        size_t entries = size_t{1} << picture.bitsPerPixel;
        std::vector<uint16_t> map = picture.colourMap;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                     map.data() + 2 * entries);
    }
    bool ok = true;
    if (layout.tileSize > 0) {
        auto tile = static_cast<uint32_t>(layout.tileSize);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        for (int32_t ty = 0; ty < picture.height; ty += layout.tileSize) {
            for (int32_t tx = 0; tx < picture.width; tx += layout.tileSize) {
                std::string buffer;
                for (const std::string& row : chunkRows(picture, layout, tx, ty, layout.tileSize))
                    buffer += row;
                ok = ok && TIFFWriteTile(tiff, &buffer[0], static_cast<uint32_t>(tx),
                                         static_cast<uint32_t>(ty), 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(
            tiff, TIFFTAG_ROWSPERSTRIP,
            static_cast<uint32_t>(layout.rowsPerStrip > 0 ? layout.rowsPerStrip : picture.height));
        for (int32_t y = 0; y < picture.height; ++y) {
            std::string row = picture.rows[static_cast<size_t>(y)];
            ok = ok && TIFFWriteScanline(tiff, &row[0], static_cast<uint32_t>(y), 0) == 1;
        }
    }
    TIFFClose(tiff);
    return ok ? testing_support::readFile(path) : std::string();
}

std::vector<uint8_t> libtiffRgb(const std::string& path) {
    // The reference reads in silence: it warns, for one, of every 8-bit colour map it meets.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return {};
    TIFFOpenOptionsSetWarningHandlerExtR(
        options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) return {};
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> raster(size_t{width} * height);
    std::vector<uint8_t> rgb;
    if (!raster.empty() &&
        TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        for (uint32_t pixel : raster) {
            rgb.push_back(static_cast<uint8_t>(TIFFGetR(pixel)));
            rgb.push_back(static_cast<uint8_t>(TIFFGetG(pixel)));
            rgb.push_back(static_cast<uint8_t>(TIFFGetB(pixel)));
        }
    }
    TIFFClose(tiff);
    return rgb;
}
#endif

}  // namespace preview_fixtures
