// EPS through the command: the bundled samples described, EPS images decoded to PNG with the
// pixels the file holds, PNG and PNM saved as EPS and read back, batches of EPS files, and
// damaged EPS files refused without output.
#include <gtest/gtest.h>

#include <png.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "host/binary_eps.h"
#include "support/files.h"

using cli_testing::decodePng;
using cli_testing::decodePnm;
using cli_testing::encodePnm;
using cli_testing::folderEntries;
using cli_testing::noise;
using cli_testing::Pixels;
using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

// The trailing slash lets a file name be appended directly. The tests also expect this prefix,
// unchanged, in what the command prints about a sample.
const std::string kExamples = std::string(EPSFILT_SOURCE_DIR) + "/examples/";

// Two upper-case digits per byte, high half first, so {0x0F, 0x8A} becomes "0F8A" and the text is
// twice as long as the input.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) text += {digits[b >> 4], digits[b & 15]};
    return text;
}

// An EPS file drawing `bytesPerRow`-byte rows with `image` (components 1) or `colorimage`.
std::string imageEps(int width, int height, int bitsPerSample, int components,
                     const std::vector<uint8_t>& rows) {
    // The string is sized for the whole picture, not one row. The caller must pass rows that are
    // already packed and padded to whole bytes: 10 pixels of 1 bit take 2 bytes, so two such rows
    // give a 4-byte string.
    std::string eps =
        "%!PS-Adobe-3.0 EPSF-3.0\n/picstr " + std::to_string(rows.size()) + " string def\n";
    // The matrix [width 0 0 -height 0 height] is the usual PostScript form for data whose first
    // row is the top one; a positive height with no offset would describe a picture stored bottom
    // row first.
    std::string arguments = std::to_string(width) + " " + std::to_string(height) + " " +
                            std::to_string(bitsPerSample) + " [" + std::to_string(width) +
                            " 0 0 -" + std::to_string(height) + " 0 " + std::to_string(height) +
                            "] {currentfile picstr readhexstring pop}";
    // The `false` tells colorimage that the components come interleaved from a single data source,
    // which is how the callers lay out their RGB and CMYK bytes.
    eps += components == 1 ? arguments + " image\n"
                           : arguments + " false " + std::to_string(components) + " colorimage\n";
    std::string digits = hex(rows);
    // Lines hold 25 bytes whatever the row length, so line ends fall inside rows and even pixels:
    // a 7-pixel RGB row is 42 digits, and the first break comes 8 digits into the second row. A
    // loader that took line ends for row ends would fail here.
    for (size_t i = 0; i < digits.size(); i += 50) eps += digits.substr(i, 50) + "\n";
    return eps + "showpage\n";
}

// Integer weights that add up to 1000, with 500 added to round to nearest. Pure red gives (299 x
// 255 + 500) / 1000 = 76, and white gives exactly 255, so the cast cannot overflow. Tests compare
// the result for equality, so the command's own conversion has to round in the same way.
uint8_t luminance(const uint8_t* rgb) {
    return static_cast<uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
}

// Expects three interleaved channels: each step reads three samples, so a one-channel picture
// would be read past its end.
Pixels greyOf(const Pixels& colour) {
    Pixels grey{colour.width, colour.height, 1, {}};
    for (size_t i = 0; i < colour.samples.size(); i += 3) {
        grey.samples.push_back(luminance(&colour.samples[i]));
    }
    return grey;
}

TEST(EpsInfo, DescribesEachBundledSample) {
    struct Case {
        const char* file;
        const char* text;
        const char* json;
    };
    for (const Case& c : std::vector<Case>{
             {"writer.eps", "EPS image, 32 x 24, 8 bits per pixel, image size 768 bytes",
              "\"reader\": \"filter\", \"format\": 16, \"kind\": \"EPS image\", \"width\": 32, "
              "\"height\": 24, "
              "\"bitsPerPixel\": 8, \"imageSize\": 768, \"loadable\": true}"},
             {"colorimage.eps", "EPS image, 8 x 6, 24 bits per pixel, image size 144 bytes",
              "\"reader\": \"filter\", \"format\": 16, \"kind\": \"EPS image\", \"width\": 8, "
              "\"height\": 6, "
              "\"bitsPerPixel\": 24, \"imageSize\": 144, \"loadable\": true}"},
             // A binary EPS file: the picture of its PostScript section comes first, and its
             // TIFF preview is named beside it.
             {"preview.eps",
              "EPS image (read by the command): colorimage, hex, 8 x 6, 8-bit RGB; and a TIFF "
              "preview, 8 x 6",
              "\"reader\": \"command\", \"kind\": \"EPS image\", \"form\": \"colorimage\", "
              "\"filters\": [], \"data\": \"hex\", \"width\": 8, \"height\": 6, "
              "\"bitsPerSample\": 8, \"colour\": \"RGB\", \"part\": \"PostScript section\", "
              "\"preview\": {\"kind\": \"TIFF\", \"width\": 8, \"height\": 6}}"},
         }) {
        SCOPED_TRACE(c.file);
        std::string path = kExamples + c.file;
        auto text = runEpsfilt({"info", path});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.out, path + ": " + c.text + "\n");
        auto json = runEpsfilt({"info", "--json", path});
        EXPECT_EQ(json.exitCode, 0) << json.err;
        EXPECT_EQ(json.out, "{\"file\": \"" + path + "\", \"status\": 1, " + c.json + "\n");
    }
    // Asked for, the preview is what the filter reads.
    std::string preview = kExamples + "preview.eps";
    auto asked = runEpsfilt({"info", "--preview", preview});
    EXPECT_EQ(asked.out, preview +
                             ": binary EPS, TIFF preview, 8 x 6, 24 bits per pixel, image "
                             "size 144 bytes\n");
    asked = runEpsfilt({"info", "--json", "--preview", preview});
    EXPECT_EQ(asked.out,
              "{\"file\": \"" + preview +
                  "\", \"status\": 1, \"reader\": \"filter\", \"format\": 63, \"kind\": "
                  "\"binary EPS, TIFF preview\", \"width\": 8, \"height\": 6, "
                  "\"bitsPerPixel\": 24, \"imageSize\": 144, \"part\": \"TIFF preview\"}\n");
    std::string text = testing_support::writeScratchFile("plain.txt", "not a picture\n");
    auto all = runEpsfilt({"info", kExamples + "writer.eps", text, kExamples + "colorimage.eps"});
    EXPECT_EQ(all.exitCode, 1) << "a text file is no EPS file";
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 2);
    EXPECT_EQ(all.err, "epsfilt: " + text + ": not an EPS file: it is not PostScript\n");
}

TEST(EpsToPng, GivesThePixelsTheFileHolds) {
    std::vector<uint8_t> rgb = noise(7 * 5 * 3, 1);
    std::vector<uint8_t> grey = noise(9 * 4, 2);
    std::vector<uint8_t> cmyk = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 128, 255, 64};
    std::vector<uint8_t> column = noise(7 * 3, 3);
    std::vector<uint8_t> row = noise(31, 4);
    std::vector<uint8_t> large = noise(1200 * 1000, 5);
    std::vector<uint8_t> repeating;
    const std::vector<uint8_t> threeRows = noise(40 * 3, 6);
    for (int y = 0; y < 12; ++y) {
        repeating.insert(repeating.end(), threeRows.begin() + (y % 3) * 40,
                         threeRows.begin() + (y % 3 + 1) * 40);
    }
    Pixels fromCmyk{2, 2, 3, {}};
    for (size_t i = 0; i < cmyk.size(); i += 4) {
        for (int k = 0; k < 3; ++k) {
            fromCmyk.samples.push_back(
                static_cast<uint8_t>((255 - cmyk[i + k]) * (255 - cmyk[i + 3]) / 255));
        }
    }
    struct Case {
        const char* name;
        std::string eps;
        Pixels expected;
    };
    std::vector<Case> cases = {
        {"RGB colorimage", imageEps(7, 5, 8, 3, rgb), {7, 5, 3, rgb}},
        {"grey image", imageEps(9, 4, 8, 1, grey), {9, 4, 1, grey}},
        {"CMYK colorimage as RGB", imageEps(2, 2, 8, 4, cmyk), fromCmyk},
        // 10 pixels of 1 bit: a row is two bytes, the last 6 bits padding. 1 is white.
        {"1-bit image",
         imageEps(10, 2, 1, 1, {0xA5, 0x40, 0x0F, 0xC0}),
         {10, 2, 1, {255, 0, 255, 0, 0,   255, 0,   255, 0,   255,
                     0,   0, 0,   0, 255, 255, 255, 255, 255, 255}}},
        // 4-bit samples keep the loader's grey table: entry k is k x 17, so 15 is white.
        {"4-bit image", imageEps(4, 1, 4, 1, {0x0F, 0x8A}), {4, 1, 1, {0, 255, 136, 170}}},
        {"one pixel", imageEps(1, 1, 8, 1, {77}), {1, 1, 1, {77}}},
        {"one column", imageEps(1, 7, 8, 3, column), {1, 7, 3, column}},
        {"one row", imageEps(31, 1, 8, 1, row), {31, 1, 1, row}},
        // each band refers back to rows of the band before (its dictionary)
        {"rows that repeat", imageEps(40, 12, 8, 1, repeating), {40, 12, 1, repeating}},
        // about 1.2 MB of rows: two bands of the default size
        {"two default bands", imageEps(1200, 1000, 8, 1, large), {1200, 1000, 1, large}},
    };
    // The image data are deflated in bands of rows on several threads and joined into one
    // stream; libpng's reader checks the joined stream and its Adler-32 whatever the bands.
    for (const char* bandRows : {"", "1", "2", "3", "64"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", bands of " + bandRows + " rows");
            std::string folder = scratchFolder();
            std::string input = writeFile(folder + "/in.eps", c.eps);
            auto run = runEpsfilt({"convert", input, folder + "/out.png"},
                                  {{std::string("EPSFILT_PNG_BAND_ROWS=") + bandRows}, 0});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(decodePng(folder + "/out.png"), c.expected);
        }
    }
}

// A picture as hard to compress as a photograph: smooth waves under noise.
Pixels photographLike(int width, int height, int channels, unsigned seed) {
    Pixels pixels{width, height, channels, {}};
    const std::vector<uint8_t> grain = noise(static_cast<size_t>(width) * height * channels, seed);
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c, ++at) {
                const double wave = 120 + 50 * std::sin((x + 2 * y + 40 * c) / 37.0) +
                                    30 * std::sin((3 * x - y) / 91.0);
                pixels.samples.push_back(static_cast<uint8_t>(wave + grain[at] % 17));
            }
        }
    }
    return pixels;
}

// The bands cost the file little: each starts with the end of the band before as deflate's
// dictionary, so even bands of a few rows come out close to libpng's own file at its default
// level (its simplified writer, from the same samples).
TEST(EpsToPng, IsAtMostThreePercentLargerThanLibpngsOwnFile) {
    for (int channels : {1, 3}) {
        const Pixels picture = photographLike(700, 600, channels, 40 + channels);
        const std::string folder = scratchFolder();
        const std::string input = writeFile(folder + "/in.pnm", encodePnm(picture));
        png_image image;
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = 700;
        image.height = 600;
        image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
        const std::string reference = folder + "/libpng.png";
        ASSERT_TRUE(png_image_write_to_file(&image, reference.c_str(), 0, picture.samples.data(), 0,
                                            nullptr));
        const auto referenceSize = std::filesystem::file_size(reference);
        for (const char* bandRows : {"", "8"}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, bands of " + bandRows + " rows");
            auto run = runEpsfilt({"convert", input, folder + "/out.png"},
                                  {{std::string("EPSFILT_PNG_BAND_ROWS=") + bandRows}, 0});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(decodePng(folder + "/out.png"), picture);
            const auto size = std::filesystem::file_size(folder + "/out.png");
            EXPECT_LE(size * 100, referenceSize * 103) << size << " against " << referenceSize;
        }
    }
}

// EPS to PNM is written while the EPS loads. The file must be exactly what writing the whole
// bitmap gives, for every depth and output type, with rows that fill several write buffers and
// a row larger than one buffer.
TEST(EpsToPnm, IsWrittenAsTheRowsArriveWithTheWholeBitmapsBytes) {
    std::vector<uint8_t> grey = noise(9 * 4, 21);
    std::vector<uint8_t> rgb = noise(7 * 5 * 3, 22);
    std::vector<uint8_t> manyRows = noise(1500 * 900, 23);
    std::vector<uint8_t> wideRows = noise(400000 * 2 * 3, 24);
    std::vector<uint8_t> narrowRows = noise(8 * 20000, 25);
    std::vector<uint8_t> paddedRows = noise(5 * 9000 * 3, 26);
    Pixels rgbAsRgb{7, 5, 3, rgb};
    Pixels greyAsRgb{9, 4, 3, {}};
    for (uint8_t g : grey) greyAsRgb.samples.insert(greyAsRgb.samples.end(), {g, g, g});
    struct Case {
        const char* name;
        std::string eps;
        const char* output;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"grey as PGM", imageEps(9, 4, 8, 1, grey), "out.pgm", encodePnm({9, 4, 1, grey})},
        {"grey as PPM", imageEps(9, 4, 8, 1, grey), "out.ppm", encodePnm(greyAsRgb)},
        {"RGB as PNM", imageEps(7, 5, 8, 3, rgb), "out.pnm", encodePnm(rgbAsRgb)},
        {"RGB as PGM", imageEps(7, 5, 8, 3, rgb), "out.pgm", encodePnm(greyOf(rgbAsRgb))},
        // 1 is white in the image and black in the file; padding bits stay 0
        {"1-bit as PNM", imageEps(10, 2, 1, 1, {0xA5, 0x40, 0x0F, 0xC0}), "out.pnm",
         std::string("P4\n10 2\n\x5A\x80\xF0\x00", 12)},
        {"4-bit as PNM", imageEps(4, 1, 4, 1, {0x0F, 0x8A}), "out.pnm",
         encodePnm({4, 1, 1, {0, 255, 136, 170}})},
        // the greys of packed indices, each row through the one table of the file
        {"4-bit of odd width as PGM", imageEps(3, 2, 4, 1, {0x1E, 0x50, 0xF7, 0x30}), "out.pgm",
         encodePnm({3, 2, 1, {17, 238, 85, 255, 119, 51}})},
        {"1-bit as PGM", imageEps(10, 1, 1, 1, {0xA5, 0x40}), "out.pgm",
         encodePnm({10, 1, 1, {255, 0, 255, 0, 0, 255, 0, 255, 0, 255}})},
        {"4-bit as PBM", imageEps(4, 1, 4, 1, {0x0F, 0x8A}), "out.pbm",
         std::string("P4\n4 1\n\x80", 8)},
        {"rows over several buffers", imageEps(1500, 900, 8, 1, manyRows), "out.pgm",
         encodePnm({1500, 900, 1, manyRows})},
        {"a row larger than a buffer", imageEps(400000, 2, 8, 3, wideRows), "out.ppm",
         encodePnm({400000, 2, 3, wideRows})},
        // rows taken in batches: copied as runs where they lie one after another in the
        // bitmap, one at a time where each row's storage is padded
        {"narrow rows in batches", imageEps(8, 20000, 8, 1, narrowRows), "out.pgm",
         encodePnm({8, 20000, 1, narrowRows})},
        {"padded narrow rows in batches", imageEps(5, 9000, 8, 3, paddedRows), "out.ppm",
         encodePnm({5, 9000, 3, paddedRows})},
    };
    // Written while the load runs (the size from which it is, made 0), and after the load, as
    // small images are by default.
    for (const char* streamFrom : {"EPSFILT_STREAM_FROM_BYTES=0", "EPSFILT_STREAM_FROM_BYTES="}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + streamFrom);
            std::string folder = scratchFolder();
            std::string input = writeFile(folder + "/in.eps", c.eps);
            auto run = runEpsfilt({"convert", input, folder + "/" + c.output}, {{streamFrom}, 0});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(readFile(folder + "/" + c.output) == c.expected);
            EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"in.eps", c.output}));
        }
    }
}

// TIFF takes grey rows through the same table of greys as PNM; read back by libtiff (the
// command's TIFF reader) as PGM.
TEST(EpsToTiff, PaletteGreysComeBackAsTheirGreys) {
    struct Case {
        const char* name;
        std::string eps;
        Pixels expected;
    };
    const std::vector<uint8_t> grey = noise(6 * 5, 31);
    for (const Case& c : std::vector<Case>{
             {"4-bit of odd width",
              imageEps(3, 2, 4, 1, {0x1E, 0x50, 0xF7, 0x30}),
              {3, 2, 1, {17, 238, 85, 255, 119, 51}}},
             {"8-bit", imageEps(6, 5, 8, 1, grey), {6, 5, 1, grey}},
         }) {
        SCOPED_TRACE(c.name);
        std::string folder = scratchFolder();
        std::string input = writeFile(folder + "/in.eps", c.eps);
        for (auto [from, to] :
             {std::pair{input, folder + "/out.tif"}, {folder + "/out.tif", folder + "/back.pgm"}}) {
            auto run = runEpsfilt({"convert", from, to});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
        EXPECT_EQ(decodePnm(folder + "/back.pgm"), c.expected);
    }
}

// A module other than the EPS filter may hold its rows bottom-up or change the table part-way
// through a load. PNM written while that load runs must still end as the whole bitmap gives
// it: the command then writes the file again once the load is done.
TEST(EpsToPnm, RowsBottomUpOrATableChangedPartWayEndAsTheWholeBitmap) {
    // Samples are 16 x row + column, so each one tells where it belongs. They run from 0 to 86 and
    // their inverses from 169 to 255; the ranges do not meet, so a row written with the wrong
    // table cannot pass for a right one.
    auto picture = [](bool inverted) {
        std::vector<uint8_t> samples;
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 7; ++x) {
                const auto value = static_cast<uint8_t>(16 * y + x);
                samples.push_back(inverted ? static_cast<uint8_t>(255 - value) : value);
            }
        }
        return encodePnm({7, 6, 1, samples});
    };
    struct Case {
        const char* name;
        const char* content;  // the scripted module's choice of load
        std::string expected;
    };
    // The first two cases expect the same picture, since row order in memory must not show in the
    // file. The third expects inverted samples in all six rows, including those that arrived
    // before the table changed.
    for (const Case& c : std::vector<Case>{
             {"rows top-down", "-", picture(false)},
             {"rows bottom-up", "B", picture(false)},
             {"table inverted half-way", "P-", picture(true)},
         }) {
        SCOPED_TRACE(c.name);
        std::string folder = scratchFolder();
        std::string input = writeFile(folder + "/in.eps", c.content);
        // The scripted module takes the place of the EPS filter, and the zero threshold makes even
        // this 42-pixel picture be written during the load.
        auto run =
            runEpsfilt({"--modules", SCRIPTED_FILTER_FOLDER, "convert", input, folder + "/out.pnm"},
                       {{"EPSFILT_STREAM_FROM_BYTES=0"}, 0});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(folder + "/out.pnm"), c.expected);
        EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"in.eps", "out.pnm"}));
    }
}

TEST(EpsToPng, BundledSamplesDecodeToTheirSources) {
    std::string folder = scratchFolder();
    for (const char* name : {"writer", "colorimage", "preview"}) {
        auto run = runEpsfilt({"convert", kExamples + name + ".eps", folder + "/" + name + ".png"});
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
    }
    // greyOf needs three channels, so this also relies on sample.png decoding as a colour picture.
    EXPECT_EQ(decodePng(folder + "/writer.png"), greyOf(decodePng(kExamples + "sample.png")))
        << "the writer's sample holds the luminance of sample.png";
    // make-samples.sh: row y is one colour, column x scales it by (8 - x) / 8.
    Pixels colour = decodePng(folder + "/colorimage.png");
    // Must hold before `pixel` is used: the lambda indexes the samples without a check, and pixel
    // (7, 5) reads the last three of the 144.
    ASSERT_EQ(colour.width * colour.height * colour.channels, 8 * 6 * 3);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &colour.samples[size_t(y * 8 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0}));
    // Column 4 scales by 4/8, and 255 x 4 / 8 = 127.5 is stored as 127: the sample's values are
    // cut off, not rounded. Column 7 scales by 1/8 and likewise turns 255 into 31.
    EXPECT_EQ(pixel(4, 1), (std::vector<int>{127, 80, 0}));
    EXPECT_EQ(pixel(7, 5), (std::vector<int>{20, 0, 31}));
    EXPECT_EQ(decodePng(folder + "/preview.png"), colour)
        << "the preview holds the picture of the PostScript section";
}

// A binary EPS whose PostScript section is `postScript` and whose TIFF section is `tiff`.
std::string binaryEps(const std::string& postScript, const std::string& tiff) {
    auto le32 = [](uint32_t v) {
        return std::string{char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24)};
    };
    uint32_t psLength = uint32_t(postScript.size());
    return std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes) + le32(30) + le32(psLength) +
           le32(0) + le32(0) + le32(30 + psLength) + le32(uint32_t(tiff.size())) + "\xFF\xFF" +
           postScript + tiff;
}

TEST(PreviewEps, DecodesToThePictureOfItsTiffSection) {
    struct Case {
        const char* name;
        std::string pnm;  // the picture, in the form a .pnm output takes for it
    };
    // The sample counts are 11 x 7 = 77 and 6 x 9 x 3 = 162. The bitmap has 9 pixels in a row, so
    // each row takes two bytes with 7 zero padding bits; its length 11 is 7 header bytes plus 4
    // data bytes, the last of them zero.
    for (const Case& c : std::vector<Case>{
             {"grey", encodePnm({11, 7, 1, noise(77, 6)})},
             {"colour", encodePnm({6, 9, 3, noise(162, 7)})},
             {"black and white", std::string("P4\n9 2\n\x5A\x80\xFF\x00", 11)},
         }) {
        SCOPED_TRACE(c.name);
        std::string folder = scratchFolder();
        std::string source = writeFile(folder + "/source.pnm", c.pnm);
        ASSERT_EQ(runEpsfilt({"convert", source, folder + "/preview.tif"}).exitCode, 0);
        // The PostScript section draws nothing, so the picture that comes back can only have come
        // from the TIFF section, which the command itself wrote just before.
        std::string eps = writeFile(
            folder + "/preview.eps",
            binaryEps("%!PS-Adobe-3.0 EPSF-3.0\nshowpage\n", readFile(folder + "/preview.tif")));
        auto run = runEpsfilt({"convert", eps, folder + "/back.pnm"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(folder + "/back.pnm"), c.pnm);
    }
}

TEST(ToEpsAndBack, GreyComesBackExactlyAndColourAsItsLuminance) {
    // Widths of 13 and 5 are not multiples of four, so padding at the end of a bitmap row would
    // show up in the samples if a conversion let it through.
    Pixels grey{13, 6, 1, noise(13 * 6, 3)};
    Pixels colour{5, 61, 3, noise(5 * 61 * 3, 4)};
    std::string folder = scratchFolder();
    writeFile(folder + "/grey.pgm", encodePnm(grey));
    writeFile(folder + "/colour.ppm", encodePnm(colour));
    struct Step {
        std::string from, to;
    };
    // The order matters: steps read files that earlier ones wrote, such as grey.png and
    // colour.eps. A failed step therefore ends the test instead of causing a string of follow-on
    // failures.
    for (const Step& s : std::vector<Step>{{"grey.pgm", "grey.png"},
                                           {"grey.png", "grey.eps"},
                                           {"grey.eps", "grey-back.png"},
                                           {"grey.pgm", "grey-direct.eps"},
                                           {"grey-direct.eps", "grey-back.pgm"},
                                           {"colour.ppm", "colour.png"},
                                           {"colour.png", "colour.eps"},
                                           {"colour.eps", "colour-back.pgm"},
                                           {"colour.ppm", "colour-direct.eps"}}) {
        auto run = runEpsfilt({"convert", folder + "/" + s.from, folder + "/" + s.to});
        ASSERT_EQ(run.exitCode, 0) << s.from << " to " << s.to << ": " << run.err;
    }
    EXPECT_EQ(decodePng(folder + "/grey-back.png"), grey);
    EXPECT_EQ(decodePnm(folder + "/grey-back.pgm"), grey);
    EXPECT_EQ(decodePnm(folder + "/colour-back.pgm"), greyOf(colour));
    // Whether the colours arrive through PNG or straight from PPM, the saved EPS must be the same
    // byte for byte.
    EXPECT_EQ(readFile(folder + "/colour.eps"), readFile(folder + "/colour-direct.eps"));
    auto info = runEpsfilt({"info", folder + "/colour.eps"});
    // Colour is saved as 8-bit grey. The image size counts rows padded to four bytes, so 5 pixels
    // take 8 bytes and 61 rows take 488.
    EXPECT_EQ(info.out, folder + "/colour.eps: EPS image, 5 x 61, 8 bits per pixel, image size " +
                            std::to_string(8 * 61) + " bytes\n");
}

TEST(EpsBatch, ConvertsManyEpsFilesWithSeveralWorkers) {
    std::string folder = scratchFolder();
    std::vector<std::string> inputs;
    std::vector<Pixels> expected;
    for (int i = 0; i < 12; ++i) {
        // Sizes run from 30 x 20 to 107 x 53 and alternate between grey and colour, so a worker
        // that mixed up two files' sizes, samples or names would produce a visibly wrong picture.
        int width = 30 + i * 7, height = 20 + i * 3, components = i % 2 ? 3 : 1;
        std::vector<uint8_t> samples = noise(size_t(width) * height * components, 10 + i);
        expected.push_back({width, height, components, samples});
        inputs.push_back(writeFile(folder + "/e" + std::to_string(i) + ".eps",
                                   imageEps(width, height, 8, components, samples)));
    }
    // PNG after the load, PNM while it loads
    for (std::string type : {"png", "pnm"}) {
        SCOPED_TRACE(type);
        std::string out = folder + "/" + type;
        std::filesystem::create_directory(out);
        // Six workers for twelve files, so workers have to take on further files after their
        // first.
        std::vector<std::string> arguments = {"convert", "--to", type, "-j", "6", "-o", out};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        auto run = runEpsfilt(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (int i = 0; i < 12; ++i) {
            std::string output = out + "/e" + std::to_string(i) + "." + type;
            EXPECT_EQ(type == "png" ? decodePng(output) : decodePnm(output), expected[i]) << i;
        }
        // Exactly one output per input, with no temporary file left by any worker.
        EXPECT_EQ(folderEntries(out).size(), 12u);
    }
}

TEST(DamagedEps, IsRefusedWithItsReasonAndNoOutput) {
    std::string writer = readFile(kExamples + "writer.eps");
    size_t data = writer.find("dopic\r\n") + 7;
    std::string truncated = writer.substr(0, data + 100);
    std::string huge =
        "%!PS-Adobe-3.0 EPSF-3.0\n20000 20000 8 [20000 0 0 -20000 0 20000]\n"
        "{currentfile picstr readhexstring pop} false 3 colorimage\n00\n";
    auto fileHolds = [](const std::string& bytes) {
        return ", more than the file's " + std::to_string(bytes.size()) + " bytes";
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             // Long enough for the digits, but for trailing blanks: found short only by the load.
             {"truncated in the samples, then blanks", truncated + std::string(1600, ' '),
              "the file ends early"},
             // 32 x 24 grey samples: 1536 digits; 20000 x 20000 x 3 bytes: 2.4e9.
             {"truncated in the samples", truncated,
              "the image needs 1536 hex digits" + fileHolds(truncated)},
             {"a header claiming 20000 x 20000 colour pixels", huge,
              "the image needs 2400000000 hex digits" + fileHolds(huge)},
             {"truncated before the image", writer.substr(0, data / 2),
              "PostScript that only an interpreter can render: it holds no raster image"},
             {"a PostScript file without an image", "%!PS-Adobe-3.0\n/x 1 def\nshowpage\n",
              "PostScript that only an interpreter can render: it holds no raster image"},
             {"binary EPS without a preview",
              std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes) +
                  std::string("\x1E\0\0\0\x0A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"
                              "%!PS-Adobe",
                              36),
              "PostScript that only an interpreter can render: it holds no raster image"},
         }) {
        SCOPED_TRACE(c.name);
        std::string folder = scratchFolder();
        std::string input = writeFile(folder + "/damaged.eps", c.bytes);
        std::string kept = writeFile(folder + "/kept.png", "precious");
        for (const std::string& output : {folder + "/new.png", folder + "/new.pgm", kept}) {
            auto run = runEpsfilt({"convert", input, output});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "epsfilt: " + input + ": " + c.message + "\n");
        }
        EXPECT_EQ(readFile(kept), "precious");
        EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"damaged.eps", "kept.png"}));
    }
}

TEST(EpsOutput, AFailedWriteLeavesTheExistingFileAlone) {
    std::string folder = scratchFolder();
    // 20,000 samples of noise are well above the 8192-byte limit used below, both as raw PGM data
    // and as the 40,000 hex digits of an EPS.
    std::vector<uint8_t> samples = noise(20000, 5);
    writeFile(folder + "/big.pgm", encodePnm({200, 100, 1, samples}));
    writeFile(folder + "/big.eps", imageEps(200, 100, 8, 1, samples));
    // Saving EPS through the filter, and PGM written while the EPS loads.
    for (const char* step : {"big.pgm>out.eps", "big.eps>out.pgm"}) {
        SCOPED_TRACE(step);
        // The part before '>' names the input and the part after it the output.
        std::string name = step;
        std::string input = folder + "/" + name.substr(0, name.find('>'));
        std::string output = writeFile(folder + "/" + name.substr(name.find('>') + 1), "precious");
        // The PGM written while the EPS loads, however small.
        auto run = runEpsfilt({"convert", input, output}, {{"EPSFILT_STREAM_FROM_BYTES=0"}, 8192});
        EXPECT_EQ(run.exitCode, 1);
        // Only the start is compared, to show that the output is the file blamed; the reason after
        // it is left open. `rfind` with position 0 matches nowhere but at the start.
        EXPECT_EQ(run.err.rfind("epsfilt: " + output + ": ", 0), 0u) << run.err;
        EXPECT_EQ(readFile(output), "precious");
    }
    EXPECT_EQ(folderEntries(folder),
              (std::vector<std::string>{"big.eps", "big.pgm", "out.eps", "out.pgm"}));
}

}  // namespace
