// The same TIFF read alone by the command and inside a binary EPS (through the filter and the
// sibling) must give the same picture, and both must be what libtiff's RGBA reader makes of it,
// turned upright, composited over white here: over the eight orientations, for bilevel (where
// mirroring moves bits within bytes), grey, RGB, RGBA, 16-bit RGB, palettes with 8-bit and
// 16-bit colour maps, CMYK of 8 and 16 bits, grey+alpha and CIELab, in LZW strips, deflate
// tiles and big-endian PackBits strips. A CMYK picture converted to TIFF stays CMYK. Then
// damaged and cut compressed data, which must be refused rather than filled in, and data that
// could not fill the picture its header claims, refused before anything is sized from it.
#include <gtest/gtest.h>
#include <string.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::decodePnm;
using cli_testing::Pixels;
using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

enum class Kind {
    bilevel,
    grey8,
    greyAlpha8,
    rgb8,
    rgba8,
    rgb16,
    palette8BitMap,
    palette16BitMap,
    cmyk8,
    cmyk16,
    lab8,
};

struct KindCase {
    const char* name;
    Kind kind;
};

const KindCase kKinds[] = {
    {"bilevel", Kind::bilevel},
    {"grey8", Kind::grey8},
    {"grey+alpha8", Kind::greyAlpha8},
    {"rgb8", Kind::rgb8},
    {"rgba8", Kind::rgba8},
    {"rgb16", Kind::rgb16},
    {"palette-8-bit-map", Kind::palette8BitMap},
    {"palette-16-bit-map", Kind::palette16BitMap},
    {"cmyk8", Kind::cmyk8},
    {"cmyk16", Kind::cmyk16},
    {"cielab8", Kind::lab8},  // through libtiff's RGBA reader, in the command and the sibling
};

const int kWidth = 37, kHeight = 21;  // partial tiles of 16 on both edges

uint32_t noiseAt(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed) {
    uint32_t v = (x * 73856093u) ^ (y * 19349663u) ^ (channel * 83492791u) ^ (seed * 2654435761u);
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

bool isCmyk(Kind kind) { return kind == Kind::cmyk8 || kind == Kind::cmyk16; }
bool isPalette(Kind kind) { return kind == Kind::palette8BitMap || kind == Kind::palette16BitMap; }

int samplesOf(Kind kind) {
    switch (kind) {
        case Kind::bilevel:
        case Kind::grey8:
        case Kind::palette8BitMap:
        case Kind::palette16BitMap: return 1;
        case Kind::greyAlpha8: return 2;
        case Kind::rgb8:
        case Kind::rgb16:
        case Kind::lab8: return 3;
        default: return 4;
    }
}

int bitsOf(Kind kind) {
    return kind == Kind::bilevel ? 1 : kind == Kind::rgb16 || kind == Kind::cmyk16 ? 16 : 8;
}

// The 8-bit C, M, Y, K of a pixel. The 16-bit picture holds v x 257 moved 128 away from the
// middle, which rounds back to v while its high byte is v - 1 or v + 1.
uint32_t cmykSample(uint32_t x, uint32_t y, uint32_t channel) {
    uint32_t v = noiseAt(x, y, channel, 5) & 0xFF;
    if (channel == 3) v /= 2;  // keep some colour to see
    return v;
}

// Sample `channel` of the stored pixel at x, y.
uint32_t storedSample(Kind kind, uint32_t x, uint32_t y, uint32_t channel) {
    uint32_t v = noiseAt(x, y, channel, static_cast<uint32_t>(kind));
    switch (kind) {
        case Kind::rgb16:
            // Values whose high byte and rounding differ, such as 11442 (44 and 45).
            return x == 0 && y == 0 ? 11442 : v & 0xFFFF;
        case Kind::bilevel: return v & 1;
        case Kind::cmyk8: return cmykSample(x, y, channel);
        case Kind::cmyk16: {
            uint32_t eight = cmykSample(x, y, channel);
            if (eight == 0 || eight == 255) return eight * 257;
            return eight < 128 ? eight * 257 - 128 : eight * 257 + 128;
        }
        case Kind::rgba8:
        case Kind::greyAlpha8:
            // Fully transparent and fully opaque pixels among the others.
            if (channel == static_cast<uint32_t>(samplesOf(kind)) - 1)
                return x % 5 == 0 ? 0 : x % 5 == 1 ? 255 : v & 0xFF;
            return v & 0xFF;
        default: return v & 0xFF;
    }
}

// Colour maps: 8-bit values, and 16-bit values whose low byte would round the high byte up.
std::vector<uint16_t> colourMap(Kind kind) {
    std::vector<uint16_t> map;
    for (uint32_t channel = 0; channel < 3; ++channel) {
        for (uint32_t k = 0; k < 256; ++k) {
            uint32_t high = (k * 37 + channel * 91 + 5) % 256;
            map.push_back(static_cast<uint16_t>(
                kind == Kind::palette8BitMap ? high : high << 8 | (k * 29 + 200) % 256));
        }
    }
    return map;
}

struct Layout {
    const char* name;
    uint16_t compression;
    uint32_t tileSize;  // 0: strips of 3 rows
    bool bigEndian;
};

const Layout kLayouts[] = {
    {"lzw-strips", COMPRESSION_LZW, 0, false},
    {"deflate-tiles", COMPRESSION_ADOBE_DEFLATE, 16, false},
    {"packbits-strips-big-endian", COMPRESSION_PACKBITS, 0, true},
};

std::vector<uint8_t> packedRow(Kind kind, uint32_t y, uint32_t from, uint32_t count) {
    std::vector<uint8_t> row;
    for (uint32_t x = from; x < from + count; ++x) {
        uint32_t sx = x < kWidth ? x : kWidth - 1;
        uint32_t sy = y < kHeight ? y : kHeight - 1;
        for (int c = 0; c < samplesOf(kind); ++c) {
            uint32_t v = storedSample(kind, sx, sy, static_cast<uint32_t>(c));
            if (bitsOf(kind) == 1) {
                size_t bit = x - from;
                if (bit % 8 == 0) row.push_back(0);
                row.back() = static_cast<uint8_t>(row.back() | v << (7 - bit % 8));
            } else if (bitsOf(kind) == 16) {
                uint16_t wide = static_cast<uint16_t>(v);
                uint8_t bytes[2];
                memcpy(bytes, &wide, 2);  // libtiff takes samples in host order
                row.insert(row.end(), bytes, bytes + 2);
            } else {
                row.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    return row;
}

// Writes the picture of `kind` with libtiff.
std::string writeKind(const std::string& path, Kind kind, uint16_t orientation,
                      const Layout& layout) {
    TIFF* t = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
    if (t == nullptr) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bitsOf(kind)));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samplesOf(kind)));
    uint16_t photometric = kind == Kind::bilevel ? PHOTOMETRIC_MINISWHITE
                           : kind == Kind::grey8 || kind == Kind::greyAlpha8
                               ? PHOTOMETRIC_MINISBLACK
                           : isPalette(kind)    ? PHOTOMETRIC_PALETTE
                           : isCmyk(kind)       ? PHOTOMETRIC_SEPARATED
                           : kind == Kind::lab8 ? PHOTOMETRIC_CIELAB
                                                : PHOTOMETRIC_RGB;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    if (isCmyk(kind)) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (kind == Kind::rgba8 || kind == Kind::greyAlpha8) {
        uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<uint16_t> map = colourMap(kind);
    if (isPalette(kind)) {
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    bool ok = true;
    if (layout.tileSize == 0) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3u);
        for (uint32_t y = 0; y < uint32_t(kHeight) && ok; ++y) {
            std::vector<uint8_t> row = packedRow(kind, y, 0, kWidth);
            ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
        }
    } else {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, layout.tileSize);
        TIFFSetField(t, TIFFTAG_TILELENGTH, layout.tileSize);
        for (uint32_t ty = 0; ty < uint32_t(kHeight); ty += layout.tileSize) {
            for (uint32_t tx = 0; tx < uint32_t(kWidth); tx += layout.tileSize) {
                std::vector<uint8_t> tile;
                for (uint32_t y = ty; y < ty + layout.tileSize; ++y) {
                    std::vector<uint8_t> row = packedRow(kind, y, tx, layout.tileSize);
                    tile.insert(tile.end(), row.begin(), row.end());
                }
                ok = ok && TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    }
    TIFFClose(t);
    return ok ? path : std::string();
}

// libtiff's RGBA reader turned upright, composited over white here: it gives colour
// premultiplied by alpha, so c + 255 - a; but grey as stored, so with straight alpha
// (c x a + 127) / 255 + 255 - a.
Pixels libtiffOverWhite(const std::string& path, bool straight) {
    Pixels p;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return p;
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> raster(size_t{width} * height);
    if (TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        p.width = int(width);
        p.height = int(height);
        p.channels = 3;
        for (uint32_t v : raster) {
            uint32_t a = TIFFGetA(v);
            for (uint32_t c : {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)}) {
                uint32_t over = straight ? (c * a + 127) / 255 + 255 - a : c + 255 - a;
                p.samples.push_back(static_cast<uint8_t>(std::min<uint32_t>(over, 255)));
            }
        }
    }
    TIFFClose(t);
    return p;
}

// The file converted by the command to `out`; empty pixels when it fails.
Pixels convertedPixels(const std::string& in, const std::string& out) {
    auto run = runEpsfilt({"convert", in, out});
    EXPECT_EQ(run.exitCode, 0) << in << ": " << run.err;
    return run.exitCode == 0 ? decodePnm(out) : Pixels{};
}

struct CmykTiff {
    uint16_t photometric = 0;
    uint16_t samples = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> samplesTopDown;
};

CmykTiff readStoredTiff(const std::string& path) {
    CmykTiff out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return out;
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &out.photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &out.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &out.bits);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) != 1) return {};
        out.samplesTopDown.insert(out.samplesTopDown.end(), line.begin(),
                                  line.begin() + size_t{width} * out.samples);
    }
    TIFFClose(t);
    return out;
}

// The 8-bit C, M, Y, K the picture shows at each place: libtiff's RGBA reader turns the
// orientations by mirroring and flipping only (the RGB comparison checks the reading does too).
std::vector<uint8_t> shownCmyk(uint16_t orientation) {
    bool mirror = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    bool flip = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < uint32_t(kHeight); ++y) {
        for (uint32_t x = 0; x < uint32_t(kWidth); ++x) {
            uint32_t sx = mirror ? kWidth - 1 - x : x, sy = flip ? kHeight - 1 - y : y;
            for (uint32_t c = 0; c < 4; ++c) out.push_back(uint8_t(cmykSample(sx, sy, c)));
        }
    }
    return out;
}

TEST(TiffPreviews, ReadLikeTheSameTiffAloneAndLikeLibtiffOverWhite) {
    std::string folder = scratchFolder();
    for (const Layout& layout : kLayouts) {
        for (const KindCase& k : kKinds) {
            // libtiff's RGBA reader puts grey+alpha tiles cut by the image's edge out of place.
            if (k.kind == Kind::greyAlpha8 && layout.tileSize > 0) continue;
            for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
                std::string label =
                    std::string(k.name) + "-" + layout.name + "-" + std::to_string(orientation);
                SCOPED_TRACE(label);
                std::string base = folder + "/" + label;
                std::string tiff = writeKind(base + ".tif", k.kind, orientation, layout);
                ASSERT_FALSE(tiff.empty());
                // libtiff's RGBA reader takes no 16-bit CMYK: its 8-bit twin is the reference.
                std::string reference =
                    k.kind == Kind::cmyk16
                        ? writeKind(base + "-twin.tif", Kind::cmyk8, orientation, layout)
                        : tiff;
                Pixels expected = libtiffOverWhite(reference, k.kind == Kind::greyAlpha8);
                ASSERT_EQ(expected.samples.size(), size_t{kWidth} * kHeight * 3);
                std::string eps = writeFile(base + ".eps", cli_testing::binaryEps(readFile(tiff)));

                Pixels alone = convertedPixels(tiff, base + "-alone.ppm");
                Pixels preview = convertedPixels(eps, base + "-preview.ppm");
                EXPECT_TRUE(alone == expected) << "the TIFF alone differs from libtiff's picture";
                EXPECT_TRUE(preview == expected) << "the preview differs from libtiff's picture";

                if (isCmyk(k.kind)) {
                    for (const std::string& in : {tiff, eps}) {
                        std::string out = base + (in == tiff ? "-alone" : "-preview") + ".tif";
                        auto run = runEpsfilt({"convert", in, out});
                        ASSERT_EQ(run.exitCode, 0) << run.err;
                        CmykTiff written = readStoredTiff(out);
                        EXPECT_EQ(written.photometric, PHOTOMETRIC_SEPARATED) << in;
                        EXPECT_EQ(written.samples, 4) << in;
                        EXPECT_EQ(written.bits, 8) << in;
                        EXPECT_TRUE(written.samplesTopDown == shownCmyk(orientation)) << in;
                    }
                }
            }
        }
    }
}

// ---- data that cannot fill the picture, and damaged data ----------------------------------

struct Tag {
    uint16_t tag;
    std::vector<uint32_t> values;  // LONG values
};

// A little-endian TIFF whose one strip is `data`, right after the header; `copies` strips of it
// when more, all at the same offset.
std::string tiffAround(std::vector<Tag> tags, const std::string& data, uint32_t copies = 1) {
    auto put16 = [](std::string& out, uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8 & 0xFF);
    };
    auto put32 = [&](std::string& out, uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    };
    tags.push_back({TIFFTAG_STRIPOFFSETS, std::vector<uint32_t>(copies, 8)});
    tags.push_back({TIFFTAG_STRIPBYTECOUNTS,
                    std::vector<uint32_t>(copies, static_cast<uint32_t>(data.size()))});
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    std::string body = data;
    if (body.size() % 2 != 0) body += '\0';
    auto ifdOffset = static_cast<uint32_t>(8 + body.size());
    uint32_t extraOffset = ifdOffset + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
    std::string ifd, extra;
    put16(ifd, static_cast<uint32_t>(tags.size()));
    for (const Tag& tag : tags) {
        put16(ifd, tag.tag);
        put16(ifd, 4);
        put32(ifd, static_cast<uint32_t>(tag.values.size()));
        if (tag.values.size() == 1) {
            put32(ifd, tag.values[0]);
        } else {
            put32(ifd, extraOffset + static_cast<uint32_t>(extra.size()));
            for (uint32_t v : tag.values) put32(extra, v);
        }
    }
    put32(ifd, 0);
    std::string header("II*\0", 4);
    put32(header, ifdOffset);
    return header + body + ifd + extra;
}

// Files of a hundred-odd bytes claiming 16384 x 16384 pixels in compressed data: the data could
// not give a thousandth of them, and they are refused for it before anything is sized from the
// header, alone and as a preview.
TEST(CompressedTiffData, ThatCannotFillThePictureIsRefusedForIt) {
    std::string folder = scratchFolder();
    const std::string data = std::string("\x80\x00\x20\x50\x78\x9c", 6) + std::string(120, 'x');
    struct Case {
        const char* name;
        uint16_t compression;
        uint16_t photometric;
        uint32_t samples;
    };
    const Case cases[] = {
        {"LZW grey", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 1},
        {"deflate RGB", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 3},
        {"PackBits CMYK", COMPRESSION_PACKBITS, PHOTOMETRIC_SEPARATED, 4},
        {"LZW YCbCr", COMPRESSION_LZW, PHOTOMETRIC_YCBCR, 3},
        {"old-style JPEG", COMPRESSION_OJPEG, PHOTOMETRIC_YCBCR, 3},
        {"JPEG", COMPRESSION_JPEG, PHOTOMETRIC_RGB, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes =
            tiffAround({{TIFFTAG_IMAGEWIDTH, {16384}},
                        {TIFFTAG_IMAGELENGTH, {16384}},
                        {TIFFTAG_BITSPERSAMPLE, std::vector<uint32_t>(c.samples, 8)},
                        {TIFFTAG_COMPRESSION, {c.compression}},
                        {TIFFTAG_PHOTOMETRIC, {c.photometric}},
                        {TIFFTAG_SAMPLESPERPIXEL, {c.samples}},
                        {TIFFTAG_ROWSPERSTRIP, {16384}}},
                       data);
        std::string tiff = writeFile(folder + "/claim.tif", bytes);
        std::string message = "epsfilt: " + tiff +
                              ": not a readable TIFF file: it claims 16384 x " +
                              "16384 pixels but holds " + std::to_string(bytes.size()) + " bytes\n";
        auto run = runEpsfilt({"convert", tiff, folder + "/claim.png"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, message);
        auto info = runEpsfilt({"info", tiff});
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.err, message);
        std::string eps = writeFile(folder + "/claim.eps", cli_testing::binaryEps(bytes));
        EXPECT_EQ(runEpsfilt({"convert", eps, folder + "/claim.png"}).exitCode, 1);
    }
    EXPECT_EQ(cli_testing::folderEntries(folder),
              (std::vector<std::string>{"claim.eps", "claim.tif"}));
}

// 64 rows of noise in one compressed strip of `samples` samples a pixel, the strip then cut to
// its first 1/64: what is left can decode the first row or so, and the rest is missing.
std::string cutTiff(const std::string& path, uint16_t photometric, uint16_t samples,
                    uint16_t compression) {
    const uint32_t width = 64, rows = 64;
    std::string whole = path + ".whole.tif";
    auto setFields = [&](TIFF* out) {
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
    };
    TIFF* t = TIFFOpen(whole.c_str(), "w");
    if (t == nullptr) return {};
    setFields(t);
    // libtiff's JPEG codec takes R, G, B and stores them as YCbCr.
    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint8_t> noise = cli_testing::noise(size_t{width} * rows * samples, 77);
    TIFFWriteEncodedStrip(t, 0, noise.data(), static_cast<tmsize_t>(noise.size()));
    TIFFClose(t);
    t = TIFFOpen(whole.c_str(), "r");
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFGetStrileByteCount(t, 0)));
    tmsize_t got = TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    uint32_t tableBytes = 0;
    void* tables = nullptr;
    std::vector<uint8_t> jpegTables;
    if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &tableBytes, &tables)) {
        jpegTables.assign(static_cast<uint8_t*>(tables),
                          static_cast<uint8_t*>(tables) + tableBytes);
    }
    TIFFClose(t);
    if (got <= 0) return {};
    TIFF* cut = TIFFOpen(path.c_str(), "w");
    setFields(cut);
    if (!jpegTables.empty()) {
        TIFFSetField(cut, TIFFTAG_JPEGTABLES, uint32_t(jpegTables.size()), jpegTables.data());
    }
    TIFFWriteRawStrip(cut, 0, raw.data(), got / 64);
    TIFFClose(cut);
    return path;
}

// Damaged or cut compressed data is refused, never given with rows made up: on the paths that
// decode CMYK and RGB from their samples and on the one through libtiff's RGBA reader (CIELab,
// YCbCr), alone and as a preview. A JPEG strip that ends early decodes without an error, the
// JPEG library making up the rest.
TEST(CompressedTiffData, ThatIsDamagedIsRefused) {
    std::string folder = scratchFolder();
    struct Case {
        const char* name;
        uint16_t photometric;
        uint16_t samples;
        uint16_t compression;
        const char* message;  // after "not a readable TIFF file: "
    };
    const char* atRow = "its image data are damaged at row ";
    const Case cases[] = {
        {"CMYK", PHOTOMETRIC_SEPARATED, 4, COMPRESSION_ADOBE_DEFLATE, atRow},
        {"CIELab", PHOTOMETRIC_CIELAB, 3, COMPRESSION_ADOBE_DEFLATE, atRow},
        {"JPEG RGB", PHOTOMETRIC_RGB, 3, COMPRESSION_JPEG, "its compressed image data end early"},
        {"JPEG YCbCr", PHOTOMETRIC_YCBCR, 3, COMPRESSION_JPEG,
         "its compressed image data end early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tiff =
            cutTiff(folder + "/" + c.name + ".tif", c.photometric, c.samples, c.compression);
        ASSERT_FALSE(tiff.empty());
        std::string eps =
            writeFile(folder + "/" + c.name + ".eps", cli_testing::binaryEps(readFile(tiff)));
        auto alone = runEpsfilt({"convert", tiff, folder + "/out.ppm"});
        EXPECT_EQ(alone.exitCode, 1);
        std::string expected = "epsfilt: " + tiff + ": not a readable TIFF file: " + c.message;
        EXPECT_EQ(alone.err.compare(0, expected.size(), expected), 0) << alone.err;
        EXPECT_EQ(runEpsfilt({"convert", eps, folder + "/out.ppm"}).exitCode, 1);
        EXPECT_FALSE(testing_support::fileExists(folder + "/out.ppm"));
    }
}

// Uncompressed tiles that share their bytes (found by fuzzing: TileOffsets and TileByteCounts of
// the wrong count, which libtiff ignores, giving each of 336514 tiles offset 0) claim ten
// megabytes of a 220-byte file; they were read as an 86-megapixel picture of its first 32 bytes
// over and over, alone and as a preview.
TEST(CompressedTiffData, UncompressedTilesTogetherLargerThanTheFileAreRefused) {
    std::string folder = scratchFolder();
    std::string tiff = std::string(EPSFILT_SOURCE_DIR) +
                       "/fuzz/regressions/readers/tiff-tiles-all-at-offset-0.tif";
    std::string bytes = readFile(tiff);
    ASSERT_EQ(bytes.size(), 220u);
    auto alone = runEpsfilt({"convert", tiff, folder + "/out.pbm"});
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.err, "epsfilt: " + tiff +
                             ": not a readable TIFF file: it claims 47636 x 1808 pixels but holds "
                             "220 bytes\n");
    std::string eps = writeFile(folder + "/tiles.eps", cli_testing::binaryEps(bytes));
    EXPECT_EQ(runEpsfilt({"convert", eps, folder + "/out.pbm"}).exitCode, 1);
    EXPECT_FALSE(testing_support::fileExists(folder + "/out.pbm"));
}

// Compressed strips that share their bytes give no more than the bytes do once: 256 strips of
// 64 rows at the offset of one deflated strip of zeros claim 64 megapixels of a file of 2 KiB.
TEST(CompressedTiffData, StripsSharingTheirBytesAreHeldToTheFile) {
    std::string folder = scratchFolder();
    const uint32_t width = 4096, rows = 64, strips = 256;
    std::string one = folder + "/one.tif";
    TIFF* t = TIFFOpen(one.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<uint8_t> zeros(size_t{width} * rows, 0);
    TIFFWriteEncodedStrip(t, 0, zeros.data(), static_cast<tmsize_t>(zeros.size()));
    TIFFClose(t);
    t = TIFFOpen(one.c_str(), "r");
    std::string strip(static_cast<size_t>(TIFFGetStrileByteCount(t, 0)), '\0');
    tmsize_t got = TIFFReadRawStrip(t, 0, &strip[0], static_cast<tmsize_t>(strip.size()));
    TIFFClose(t);
    ASSERT_EQ(got, static_cast<tmsize_t>(strip.size()));
    ASSERT_EQ(convertedPixels(one, folder + "/one.pgm").samples.size(), zeros.size())
        << "one strip alone is read";

    std::string bytes = tiffAround({{TIFFTAG_IMAGEWIDTH, {width}},
                                    {TIFFTAG_IMAGELENGTH, {rows * strips}},
                                    {TIFFTAG_BITSPERSAMPLE, {8}},
                                    {TIFFTAG_COMPRESSION, {COMPRESSION_ADOBE_DEFLATE}},
                                    {TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_MINISBLACK}},
                                    {TIFFTAG_ROWSPERSTRIP, {rows}}},
                                   strip, strips);
    std::string shared = writeFile(folder + "/shared.tif", bytes);
    auto run = runEpsfilt({"convert", shared, folder + "/shared.pgm"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "epsfilt: " + shared +
                           ": not a readable TIFF file: it claims 4096 x 16384 pixels but holds " +
                           std::to_string(bytes.size()) + " bytes\n");
    std::string eps = writeFile(folder + "/shared.eps", cli_testing::binaryEps(bytes));
    EXPECT_EQ(runEpsfilt({"convert", eps, folder + "/shared.pgm"}).exitCode, 1);
    EXPECT_FALSE(testing_support::fileExists(folder + "/shared.pgm"));
}

// Fax data has no bound: a few hundred bytes of Group 4 make a picture of millions of white
// pixels, which is read (within the pixel limit) alone and as a preview.
TEST(CompressedTiffData, FaxDataOfAFewBytesMayFillALargePicture) {
    std::string folder = scratchFolder();
    const uint32_t width = 4096, height = 8192;
    std::string tiff = folder + "/fax.tif";
    TIFF* t = TIFFOpen(tiff.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<uint8_t> row(width / 8, 0);
    row[0] = 0x80;  // one black pixel at the top left of every row
    for (uint32_t y = 0; y < height; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    TIFFClose(t);
    ASSERT_LT(readFile(tiff).size(), 4096u);
    std::string eps = writeFile(folder + "/fax.eps", cli_testing::binaryEps(readFile(tiff)));
    for (const std::string& in : {tiff, eps}) {
        SCOPED_TRACE(in);
        std::string out = in + ".pbm";
        auto run = runEpsfilt({"convert", in, out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string pbm = readFile(out);
        std::string header = "P4\n4096 8192\n";
        ASSERT_EQ(pbm.size(), header.size() + size_t{width / 8} * height);
        EXPECT_EQ(pbm.compare(0, header.size(), header), 0);
        // PBM's 1 is black, as the file's is.
        std::string expectedRow(width / 8, '\0');
        expectedRow[0] = '\x80';
        EXPECT_EQ(pbm.substr(header.size(), width / 8), expectedRow);
        EXPECT_EQ(pbm.substr(pbm.size() - width / 8), expectedRow);
    }
}

}  // namespace
