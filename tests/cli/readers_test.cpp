// The command's PNG and TIFF readers against the libraries' own readers: every variant is
// written by libpng or libtiff here, converted by the command to PNM, and compared with what
// libpng's expanding reader or libtiff's RGBA reader make of the same file, composited over
// white in the test by the command's documented rule. Then the rules themselves (16-bit
// rounding, alpha), pages, info, the names of formats that are not read, and hostile headers.
#include <gtest/gtest.h>
#include <png.h>
#include <string.h>
#include <tiffio.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

// ---- the picture that comes out, and the rules -------------------------------------------

// A decoded PNM file of any binary form, as R,G,B, with the form it had ("P4", "P5", "P6").
struct Picture {
    std::string form;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

Picture readPnmAsRgb(const std::string& path) {
    std::string bytes = readFile(path);
    std::istringstream header(bytes);
    Picture p;
    int maxValue = 1;
    header >> p.form >> p.width >> p.height;
    if (p.form != "P4") header >> maxValue;
    if (!header || maxValue != 1 + (p.form != "P4") * 254) return {};
    size_t at = static_cast<size_t>(header.tellg()) + 1;
    size_t rowBytes =
        p.form == "P4" ? size_t(p.width + 7) / 8 : size_t(p.width) * (p.form == "P6" ? 3 : 1);
    if (bytes.size() != at + rowBytes * size_t(p.height)) return {};
    for (int y = 0; y < p.height; ++y) {
        const auto* row =
            reinterpret_cast<const uint8_t*>(bytes.data() + at + rowBytes * size_t(y));
        for (int x = 0; x < p.width; ++x) {
            if (p.form == "P6") {
                p.rgb.insert(p.rgb.end(), row + x * 3, row + x * 3 + 3);
            } else {
                uint8_t v = p.form == "P5" ? row[x] : (row[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
                p.rgb.insert(p.rgb.end(), {v, v, v});
            }
        }
    }
    return p;
}

uint8_t from16(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }
uint8_t straightOverWhite(uint32_t c, uint32_t a) { return uint8_t((c * a + 127) / 255 + 255 - a); }
uint8_t premultipliedOverWhite(uint32_t c, uint32_t a) {
    return uint8_t(std::min<uint32_t>(c + 255 - a, 255));
}

// Samples that differ from pixel to pixel and reach both ends of their range.
uint32_t sampleAt(int i, int channel, int bits) {
    uint32_t top = (1u << bits) - 1;
    uint32_t v = uint32_t(i * 2654435761u + uint32_t(channel) * 40503u) >> 7;
    if (i % 11 == 0) return channel % 2 ? top : 0;
    return v % (top + 1);
}

// Packs one row of samples MSB first at `bits` each (16-bit big-endian for PNG, host order for
// TIFF).
std::vector<uint8_t> packRow(const std::vector<uint32_t>& samples, int bits, bool bigEndian) {
    std::vector<uint8_t> out((samples.size() * size_t(bits) + 7) / 8);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (bits == 16) {
            auto v = uint16_t(samples[i]);
            if (bigEndian) {
                out[i * 2] = uint8_t(v >> 8);
                out[i * 2 + 1] = uint8_t(v);
            } else {
                memcpy(&out[i * 2], &v, 2);
            }
        } else {
            size_t bit = i * size_t(bits);
            out[bit / 8] = uint8_t(out[bit / 8] | samples[i] << (8 - bits - bit % 8));
        }
    }
    return out;
}

// The first pixel where two pictures differ, for the message; -1 when none does.
long firstDifference(const Picture& a, const Picture& b) {
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) {
        if (a.rgb[i] != b.rgb[i]) return long(i / 3);
    }
    return a.rgb.size() == b.rgb.size() ? -1 : long(std::min(a.rgb.size(), b.rgb.size()) / 3);
}

Picture convertToPnm(const std::string& input, const std::vector<std::string>& extra = {}) {
    std::string output = scratchFolder() + "/out.pnm";
    std::vector<std::string> arguments = {"convert"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {input, output});
    auto run = runEpsfilt(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readPnmAsRgb(output);
}

// ---- PNG ---------------------------------------------------------------------------------

struct PngCase {
    int type;
    int depth;
    bool transparency;  // a tRNS chunk
    bool interlaced;
    const char* form;  // the PNM form the command writes for it
};

int pngChannels(int type) {
    switch (type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;  // grey, palette
    }
}

std::string writePngCase(const std::string& path, const PngCase& c, int width, int height) {
    FILE* file = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write " << path;
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return path;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, uint32_t(width), uint32_t(height), c.depth, c.type,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    int entries = 1 << c.depth;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    if (c.type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < entries; ++i) {
            palette.push_back({uint8_t(sampleAt(i, 0, 8)), uint8_t(sampleAt(i, 1, 8)),
                               uint8_t(sampleAt(i, 2, 8))});
            alphas.push_back(uint8_t(i == 0 ? 0 : sampleAt(i, 3, 8)));
        }
        png_set_PLTE(png, info, palette.data(), entries);
        if (c.transparency) png_set_tRNS(png, info, alphas.data(), entries - 1, nullptr);
    } else if (c.transparency) {
        // The value of the first pixel is the transparent one.
        png_color_16 value{};
        value.gray = png_uint_16(sampleAt(0, 0, c.depth));
        value.red = png_uint_16(sampleAt(0, 0, c.depth));
        value.green = png_uint_16(sampleAt(0, 1, c.depth));
        value.blue = png_uint_16(sampleAt(0, 2, c.depth));
        png_set_tRNS(png, info, nullptr, 0, &value);
    }
    png_write_info(png, info);
    int channels = pngChannels(c.type);
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < height; ++y) {
        std::vector<uint32_t> samples;
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < channels; ++k)
                samples.push_back(sampleAt(y * width + x, k, c.depth));
        }
        rows.push_back(packRow(samples, c.depth, true));
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return path;
}

// libpng's own reader, expanding palettes, low depths and tRNS to plain samples with alpha;
// the test reduces 16 bits and composites.
Picture pngOracle(const std::string& path) {
    Picture p;
    FILE* file = fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(file);
        return {};
    }
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_EXPAND, nullptr);
    p.width = int(png_get_image_width(png, info));
    p.height = int(png_get_image_height(png, info));
    int channels = png_get_channels(png, info);
    bool wide = png_get_bit_depth(png, info) == 16;
    bool alpha = channels == 2 || channels == 4;
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            uint32_t s[4];
            for (int k = 0; k < channels; ++k) {
                const png_byte* at = rows[y] + (size_t(x) * channels + k) * (wide ? 2 : 1);
                s[k] = wide ? from16(uint32_t(at[0] << 8 | at[1])) : at[0];
            }
            int colours = alpha ? channels - 1 : channels;
            uint32_t a = alpha ? s[colours] : 255;
            for (int k = 0; k < 3; ++k) {
                p.rgb.push_back(straightOverWhite(s[colours == 3 ? k : 0], a));
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return p;
}

TEST(PngReader, EveryColourTypeAndDepthGivesLibpngsPixelsOverWhite) {
    std::vector<PngCase> cases;
    for (bool interlaced : {false, true}) {
        for (int depth : {1, 2, 4, 8, 16}) {
            for (bool trns : {false, true}) {
                cases.push_back({PNG_COLOR_TYPE_GRAY, depth, trns, interlaced,
                                 depth == 1 && !trns ? "P4" : "P5"});
                if (depth <= 8)
                    cases.push_back({PNG_COLOR_TYPE_PALETTE, depth, trns, interlaced, "P6"});
                if (depth >= 8)
                    cases.push_back({PNG_COLOR_TYPE_RGB, depth, trns, interlaced, "P6"});
            }
            if (depth >= 8) {
                cases.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, depth, false, interlaced, "P5"});
                cases.push_back({PNG_COLOR_TYPE_RGB_ALPHA, depth, false, interlaced, "P6"});
            }
        }
    }
    std::string folder = scratchFolder();
    for (const PngCase& c : cases) {
        std::string name = "type" + std::to_string(c.type) + "-" + std::to_string(c.depth) +
                           (c.transparency ? "-trns" : "") + (c.interlaced ? "-interlaced" : "");
        SCOPED_TRACE(name);
        std::string png = writePngCase(folder + "/" + name + ".png", c, 13, 7);
        Picture expected = pngOracle(png);
        ASSERT_EQ(expected.rgb.size(), 13u * 7 * 3);
        Picture got = convertToPnm(png);
        EXPECT_EQ(got.form, c.form);
        EXPECT_EQ(got.width, 13);
        EXPECT_EQ(got.height, 7);
        EXPECT_EQ(firstDifference(got, expected), -1);
    }
}

// ---- TIFF --------------------------------------------------------------------------------

struct TiffCase {
    const char* name;
    uint16_t photometric;
    uint16_t bits;
    uint16_t samples;
    int extra;  // the ExtraSamples kind of the sample after the colour, or -1 for none
    uint16_t compression;
    uint32_t tileSize;  // 0 for strips of 3 rows
    const char* form;
    bool oracleIsPremultiplied;  // how libtiff's RGBA reader gives this file's colour
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t planar = PLANARCONFIG_CONTIG;
};

// Samples of 16-bit grey and of palettes are multiples of 257 here: libtiff's RGBA reader
// keeps their high byte, which then agrees with rounding (the rounding itself is shown below).
uint32_t tiffSample(const TiffCase& c, int i, int channel) {
    bool exact = c.bits == 16 && c.photometric != PHOTOMETRIC_RGB;
    uint32_t v = sampleAt(i, channel, exact ? 8 : c.bits);
    if (exact) v *= 257;
    bool alpha = c.extra >= 0 && channel == c.samples - 1;
    // Premultiplied colour never exceeds its alpha.
    if (c.extra == EXTRASAMPLE_ASSOCALPHA && !alpha)
        v = v * sampleAt(i, c.samples - 1, c.bits) / ((1u << c.bits) - 1);
    return v;
}

void writeTiffPage(TIFF* t, const TiffCase& c, int width, int height, int page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
    if (c.extra >= 0) {
        uint16_t kinds[1] = {uint16_t(c.extra)};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    std::vector<uint16_t> map[3];
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 1 << c.bits; ++i)
                map[k].push_back(uint16_t(sampleAt(i + page, k, 8) * 257));
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (c.tileSize > 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tileSize);
        TIFFSetField(t, TIFFTAG_TILELENGTH, c.tileSize);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3u);
    }
    int planes = c.planar == PLANARCONFIG_SEPARATE ? c.samples : 1;
    int perPlane = c.samples / planes;
    auto pixelSamples = [&](int x, int y, int plane, std::vector<uint32_t>& out) {
        for (int k = 0; k < perPlane; ++k) {
            out.push_back(tiffSample(c, y * width + x + page * 5, plane * perPlane + k));
        }
    };
    for (int plane = 0; plane < planes; ++plane) {
        if (c.tileSize == 0) {
            for (int y = 0; y < height; ++y) {
                std::vector<uint32_t> samples;
                for (int x = 0; x < width; ++x) pixelSamples(x, y, plane, samples);
                std::vector<uint8_t> row = packRow(samples, c.bits, false);
                ASSERT_GE(TIFFWriteScanline(t, row.data(), uint32_t(y), uint16_t(plane)), 0);
            }
            continue;
        }
        int size = int(c.tileSize);
        for (int ty = 0; ty < height; ty += size) {
            for (int tx = 0; tx < width; tx += size) {
                std::vector<uint8_t> tile;
                for (int y = ty; y < ty + size; ++y) {
                    std::vector<uint32_t> samples;
                    for (int x = tx; x < tx + size; ++x) {
                        pixelSamples(std::min(x, width - 1), std::min(y, height - 1), plane,
                                     samples);
                    }
                    std::vector<uint8_t> row = packRow(samples, c.bits, false);
                    tile.insert(tile.end(), row.begin(), row.end());
                }
                ASSERT_GE(
                    TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(plane)),
                    0);
            }
        }
    }
}

std::string writeTiffCase(const std::string& path, const TiffCase& c, int width, int height,
                          int pages = 1) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    for (int page = 0; page < pages; ++page) {
        writeTiffPage(t, c, width, height, page);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return path;
}

// libtiff's RGBA reader, turned upright, its alpha composited over white here.
Picture tiffOracle(const std::string& path, bool premultiplied, int page = 0) {
    Picture p;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr || !TIFFSetDirectory(t, uint16_t(page))) return p;
    uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> raster(size_t(width) * height);
    if (TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        p.width = int(width);
        p.height = int(height);
        for (uint32_t v : raster) {
            uint32_t a = TIFFGetA(v);
            for (uint32_t c : {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)}) {
                p.rgb.push_back(premultiplied ? premultipliedOverWhite(c, a)
                                              : straightOverWhite(c, a));
            }
        }
    }
    TIFFClose(t);
    return p;
}

const int kAssoc = EXTRASAMPLE_ASSOCALPHA, kUnass = EXTRASAMPLE_UNASSALPHA;

std::vector<TiffCase> tiffCases() {
    const uint16_t none = COMPRESSION_NONE, lzw = COMPRESSION_LZW, zip = COMPRESSION_ADOBE_DEFLATE;
    const uint16_t black = PHOTOMETRIC_MINISBLACK, white = PHOTOMETRIC_MINISWHITE;
    const uint16_t rgb = PHOTOMETRIC_RGB, palette = PHOTOMETRIC_PALETTE;
    return {
        {"grey 8", black, 8, 1, -1, none, 0, "P5", false},
        {"grey 8 min-is-white, LZW", white, 8, 1, -1, lzw, 0, "P5", false},
        {"bilevel min-is-black", black, 1, 1, -1, none, 0, "P4", false},
        {"bilevel min-is-white, deflate", white, 1, 1, -1, zip, 0, "P4", false},
        {"bilevel tiles", white, 1, 1, -1, none, 16, "P4", false},
        {"grey 2", black, 2, 1, -1, none, 0, "P5", false},
        {"grey 4 min-is-white", white, 4, 1, -1, lzw, 0, "P5", false},
        {"grey 16", black, 16, 1, -1, zip, 0, "P5", false},
        {"grey+alpha", black, 8, 2, kUnass, none, 0, "P5", false},
        // In strips: libtiff's RGBA reader misplaces grey+alpha in tiles cut by the image edge.
        {"grey+premultiplied alpha", black, 8, 2, kAssoc, lzw, 0, "P5", true},
        {"RGB 8", rgb, 8, 3, -1, none, 0, "P6", false},
        {"RGB 8 LZW", rgb, 8, 3, -1, lzw, 0, "P6", false},
        {"RGB 8 deflate tiles", rgb, 8, 3, -1, zip, 16, "P6", false},
        {"RGB 16", rgb, 16, 3, -1, zip, 0, "P6", false},
        {"RGBA", rgb, 8, 4, kUnass, none, 0, "P6", true},
        {"RGBA tiles, deflate", rgb, 8, 4, kUnass, zip, 32, "P6", true},
        {"RGBA premultiplied", rgb, 8, 4, kAssoc, lzw, 0, "P6", true},
        {"RGBA 16", rgb, 16, 4, kUnass, none, 0, "P6", true},
        {"palette 8", palette, 8, 1, -1, lzw, 0, "P6", false},
        {"palette 4 tiles", palette, 4, 1, -1, none, 16, "P6", false},
        {"palette 1", palette, 1, 1, -1, zip, 0, "P6", false},
        {"grey 8 bottom up", black, 8, 1, -1, none, 0, "P5", false, ORIENTATION_BOTLEFT},
        {"RGB mirrored", rgb, 8, 3, -1, none, 0, "P6", false, ORIENTATION_TOPRIGHT},
        // CMYK into a CMYK bitmap, turned to RGB for PPM as libtiff's RGBA reader turns it.
        {"CMYK", PHOTOMETRIC_SEPARATED, 8, 4, -1, lzw, 0, "P6", false},
        {"CMYK tiles bottom up", PHOTOMETRIC_SEPARATED, 8, 4, -1, none, 16, "P6", false,
         ORIENTATION_BOTLEFT},
        // Through libtiff's RGBA reader inside the command.
        {"RGB in planes", rgb, 8, 3, -1, none, 0, "P6", false, ORIENTATION_TOPLEFT,
         PLANARCONFIG_SEPARATE},
    };
}

TEST(TiffReader, EveryKindGivesLibtiffsPixelsOverWhite) {
    std::string folder = scratchFolder();
    int i = 0;
    for (const TiffCase& c : tiffCases()) {
        SCOPED_TRACE(c.name);
        std::string tiff = writeTiffCase(folder + "/" + std::to_string(i++) + ".tif", c, 37, 21);
        Picture expected = tiffOracle(tiff, c.oracleIsPremultiplied);
        ASSERT_EQ(expected.rgb.size(), 37u * 21 * 3);
        Picture got = convertToPnm(tiff);
        EXPECT_EQ(got.form, c.form);
        EXPECT_EQ(got.width, 37);
        EXPECT_EQ(got.height, 21);
        EXPECT_EQ(firstDifference(got, expected), -1);
    }
}

// ---- the rules, said in bytes ------------------------------------------------------------

// 16-bit samples and what every reader makes of them: round(v x 255 / 65535). Keeping the high
// byte would give 0 for 0x00FF and 255 for 0xFF00.
const std::vector<uint16_t> kWideSamples = {0x0000, 0x0080, 0x00FF, 0x7FFF, 0x8000, 0xFF00, 0xFFFF};
const std::vector<uint8_t> kRounded = {0, 0, 1, 127, 128, 254, 255};

TEST(SixteenBitSamples, AreRoundedAlikeByEveryReader) {
    std::string folder = scratchFolder();
    int width = int(kWideSamples.size());
    std::vector<uint32_t> samples(kWideSamples.begin(), kWideSamples.end());
    std::string pnm = "P5 " + std::to_string(width) + " 1 65535\n";
    std::string ascii = "P2 " + std::to_string(width) + " 1 65535\n";
    for (uint16_t v : kWideSamples) {
        pnm += char(v >> 8);
        pnm += char(v & 0xFF);
        ascii += std::to_string(v) + " ";
    }
    std::vector<std::string> inputs = {writeFile(folder + "/raw.pgm", pnm),
                                       writeFile(folder + "/ascii.pgm", ascii)};
    {
        FILE* file = fopen((folder + "/grey.png").c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_IHDR(png, info, uint32_t(width), 1, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<uint8_t> row = packRow(samples, 16, true);
        png_write_row(png, row.data());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        fclose(file);
        inputs.push_back(folder + "/grey.png");
    }
    {
        TIFF* t = TIFFOpen((folder + "/grey.tif").c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        std::vector<uint8_t> row = packRow(samples, 16, false);
        TIFFWriteScanline(t, row.data(), 0, 0);
        TIFFClose(t);
        inputs.push_back(folder + "/grey.tif");
        // The same TIFF as a binary EPS file's preview, read by the sibling.
        inputs.push_back(writeFile(folder + "/grey-preview.eps",
                                   cli_testing::binaryEps(readFile(folder + "/grey.tif"))));
    }
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        Picture got = convertToPnm(input);
        EXPECT_EQ(got.form, "P5");
        std::vector<uint8_t> grey;
        for (size_t i = 0; i < got.rgb.size(); i += 3) grey.push_back(got.rgb[i]);
        EXPECT_EQ(grey, kRounded);
    }
}

// ---- pages -------------------------------------------------------------------------------

TEST(TiffPages, TheFirstIsConvertedWithANoteAndPageChoosesAnother) {
    std::string folder = scratchFolder();
    TiffCase c{"RGB", PHOTOMETRIC_RGB, 8, 3, -1, COMPRESSION_LZW, 0, "P6", false};
    std::string tiff = writeTiffCase(folder + "/pages.tif", c, 9, 5, 3);
    ASSERT_NE(tiffOracle(tiff, false, 0).rgb, tiffOracle(tiff, false, 2).rgb);

    std::string out = folder + "/out.ppm";
    auto first = runEpsfilt({"convert", tiff, out});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.err, "epsfilt: " + tiff +
                             ": the file holds 3 pages; only the first is converted (--page N "
                             "picks another)\n");
    EXPECT_EQ(readPnmAsRgb(out).rgb, tiffOracle(tiff, false, 0).rgb);
    cli_testing::RunOptions piped;
    piped.standardInput = readFile(tiff);
    auto fromPipe = runEpsfilt({"convert", "-", out}, piped);
    EXPECT_EQ(fromPipe.exitCode, 0);
    EXPECT_EQ(fromPipe.err.rfind("epsfilt: standard input: the file holds 3 pages", 0), 0u)
        << fromPipe.err;

    for (int page : {0, 2}) {
        auto chosen = runEpsfilt({"convert", "--page", std::to_string(page), tiff, out});
        EXPECT_EQ(chosen.exitCode, 0);
        EXPECT_EQ(chosen.err, "") << "a page asked for needs no note";
        EXPECT_EQ(readPnmAsRgb(out).rgb, tiffOracle(tiff, false, page).rgb) << page;
    }
    auto past = runEpsfilt({"convert", "--page=3", tiff, folder + "/none.ppm"});
    EXPECT_EQ(past.exitCode, 1);
    EXPECT_EQ(past.err, "epsfilt: " + tiff +
                            ": there is no page 3: the file holds 3 pages, counted from 0\n");
    EXPECT_FALSE(testing_support::fileExists(folder + "/none.ppm"));
}

// ---- info --------------------------------------------------------------------------------

TEST(RasterInfo, DescribesTypeSizeDepthColourAndPages) {
    std::string folder = scratchFolder();
    struct Case {
        std::string file;
        std::string text;  // after "FILE: "
        std::string json;  // after "{"file": "FILE", "status": 1"
    };
    std::vector<Case> cases = {
        {writePngCase(folder + "/a.png", {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, ""}, 6, 4),
         "PNG image (read by the command), 6 x 4, 16-bit RGBA",
         ", \"reader\": \"command\", \"kind\": \"PNG image\", \"width\": 6, \"height\": 4, "
         "\"bitsPerSample\": 16, \"colour\": \"RGBA\", \"pages\": 1}"},
        {writePngCase(folder + "/p.png", {PNG_COLOR_TYPE_PALETTE, 4, true, true, ""}, 3, 2),
         "PNG image (read by the command), 3 x 2, 4-bit palette+transparency", ""},
        {writeFile(folder + "/g.pgm", "P2 2 1 65535 0 1\n"),
         "PGM image (read by the command), 2 x 1, 16-bit grey", ""},
        {writeFile(folder + "/b.pbm", "P4 9 1\n\xff\x80"),
         "PBM image (read by the command), 9 x 1, 1-bit bilevel", ""},
        {writeTiffCase(folder + "/t.tif",
                       {"", PHOTOMETRIC_RGB, 8, 4, kUnass, COMPRESSION_NONE, 16, "", false}, 20, 10,
                       2),
         "TIFF image (read by the command), 20 x 10, 8-bit RGBA, 2 pages",
         ", \"reader\": \"command\", \"kind\": \"TIFF image\", \"width\": 20, \"height\": "
         "10, \"bitsPerSample\": 8, \"colour\": \"RGBA\", \"pages\": 2}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto text = runEpsfilt({"info", c.file});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.out, c.file + ": " + c.text + "\n");
        if (c.json.empty()) continue;
        auto json = runEpsfilt({"info", "--json", c.file});
        EXPECT_EQ(json.out, "{\"file\": \"" + c.file + "\", \"status\": 1" + c.json + "\n");
    }
}

// ---- files the command does not read -----------------------------------------------------

TEST(UnreadFormats, AreNamedInsteadOfTakenForEps) {
    std::string folder = scratchFolder();
    struct Case {
        const char* name;
        std::string bytes;  // enough of the file for its signature
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {"photo.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11),
              "JPEG files are not supported"},
             {"anim.gif", "GIF89a\x01\0\x01\0", "GIF files are not supported"},
             {"old.bmp", std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14),
              "BMP files are not supported"},
             {"any.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x80",
              "PAM (P7) files are not supported"},
         }) {
        SCOPED_TRACE(c.name);
        std::string input = writeFile(folder + "/" + c.name, c.bytes);
        auto convert = runEpsfilt({"convert", input, folder + "/out.png"});
        EXPECT_EQ(convert.exitCode, 1);
        EXPECT_EQ(convert.err, "epsfilt: " + input + ": " + c.message + "\n");
        auto info = runEpsfilt({"info", input});
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.err, "epsfilt: " + input + ": " + c.message + "\n");
        auto json = runEpsfilt({"info", "--json", input});
        EXPECT_EQ(json.out, "{\"file\": \"" + input + "\", \"status\": 0, \"error\": \"" +
                                c.message + "\"}\n");
    }
    EXPECT_FALSE(testing_support::fileExists(folder + "/out.png"));
}

// ---- PBM output --------------------------------------------------------------------------

TEST(PbmOutput, ThresholdsGreyAndLuminanceAtHalfAndKeepsBilevel) {
    std::string folder = scratchFolder();
    struct Case {
        const char* name;
        std::string input;
        std::string pbm;  // the bytes expected, 1 meaning black
    };
    for (const Case& c : std::vector<Case>{
             {"grey", "P2 5 1 255 0 127 128 200 255\n", std::string("P4\n5 1\n\xC0", 8)},
             // Luminance: red 76 and blue 29 are dark, green 150 and white light.
             {"colour", "P3 4 1 255 255 0 0 0 255 0 0 0 255 255 255 255\n",
              std::string("P4\n4 1\n\xA0", 8)},
             {"bilevel", "P1 10 1 1 0 1 1 0 0 0 0 0 1\n", std::string("P4\n10 1\n\xB0\x40", 10)},
         }) {
        SCOPED_TRACE(c.name);
        std::string input = writeFile(folder + "/" + c.name + ".pnm", c.input);
        std::string out = folder + "/" + c.name + ".pbm";
        auto run = runEpsfilt({"convert", input, out});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(out), c.pbm);
    }
    auto batch = runEpsfilt({"convert", "--to=pbm", "-o", folder + "/batch", folder + "/grey.pnm"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(readFile(folder + "/batch/grey.pbm"), std::string("P4\n5 1\n\xC0", 8));
}

}  // namespace
