// Conversions among PNG, PNM and TIFF through the command, and batches into a folder: the
// pixels that come out are the ones that went in.
#include <gtest/gtest.h>
#include <png.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::decodePng;
using cli_testing::decodePnm;
using cli_testing::encodePnm;
using cli_testing::folderEntries;
using cli_testing::Pixels;
using cli_testing::runEpsfilt;
using testing_support::scratchFolder;
using testing_support::writeScratchFile;

namespace {

Pixels pixels(int width, int height, int channels, std::vector<uint8_t> samples) {
    return Pixels{width, height, channels, std::move(samples)};
}

// A picture whose samples all differ from their neighbours, so that any swap or shift shows.
Pixels pattern(int width, int height, int channels) {
    Pixels p{width, height, channels, {}};
    for (int i = 0; i < width * height * channels; ++i) {
        p.samples.push_back(static_cast<uint8_t>(i * 37 + i / 7));
    }
    return p;
}

struct SourceCase {
    const char* name;
    std::string fileBytes;  // a PNM file in one of its six forms
    Pixels expected;        // what it holds, as grey or RGB samples
};

std::vector<SourceCase> sourceCases() {
    return {
        {"binary grey", encodePnm(pattern(5, 3, 1)), pattern(5, 3, 1)},
        {"binary colour", encodePnm(pattern(4, 3, 3)), pattern(4, 3, 3)},
        {"ascii grey with comment", "P2\n# made by hand\n3 2\n255\n0 128 255\n10 20 30\n",
         pixels(3, 2, 1, {0, 128, 255, 10, 20, 30})},
        {"ascii colour", "P3 2 1 255 255 0 0 0 0 255\n", pixels(2, 1, 3, {255, 0, 0, 0, 0, 255})},
        // PBM: 1 is black. 10 wide spans two bytes per row, the second one padded.
        {"binary bilevel", std::string("P4\n10 2\n\xA0\x40\x00\xC0", 12),
         pixels(10, 2, 1, {0,   255, 0,   255, 255, 255, 255, 255, 255, 0,
                           255, 255, 255, 255, 255, 255, 255, 255, 0,   0})},
        {"ascii bilevel", "P1\n3 2\n0 1 0\n110\n", pixels(3, 2, 1, {255, 0, 255, 0, 0, 255})},
        {"maximum value 15", "P2 2 1 15 15 5\n", pixels(2, 1, 1, {255, 85})},
        {"16-bit samples", std::string("P5 2 1 65535\n\xFF\xFF\x80\x00", 17),
         pixels(2, 1, 1, {255, 128})},
        {"16-bit colour samples", std::string("P6 1 1 65535\n\x00\xFF\xFF\x00\x80\x00", 19),
         pixels(1, 1, 3, {1, 254, 128})},
    };
}

TEST(RasterConversion, EveryPnmFormReadsBackThroughPngAndTiff) {
    for (const SourceCase& c : sourceCases()) {
        SCOPED_TRACE(c.name);
        std::string folder = scratchFolder();
        std::string source =
            writeScratchFile("source-" + std::to_string(rand()) + ".pnm", c.fileBytes);
        std::string png = folder + "/a.png", tiff = folder + "/a.tif";
        std::string back = folder + "/b." + std::string(c.expected.channels == 3 ? "ppm" : "pgm");
        for (auto [from, to] : {std::pair{source, png}, {png, tiff}, {tiff, back}}) {
            auto run = runEpsfilt({"convert", from, to});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "") << "no progress bar or message when stderr is no terminal";
        }
        EXPECT_EQ(decodePng(png), c.expected);
        EXPECT_EQ(decodePnm(back), c.expected);
    }
}

// Writes a PNG through libpng's simplified writer in `format`, with `colormap` when it has one.
std::string writePng(const std::string& path, int width, int height, uint32_t format,
                     const std::vector<uint8_t>& samples,
                     const std::vector<uint8_t>& colormap = {}) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = format;
    image.colormap_entries = uint32_t(colormap.size() / 3);
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0,
                                        colormap.empty() ? nullptr : colormap.data()))
        << image.message;
    return path;
}

TEST(RasterConversion, PngInputCompositesAlphaOverWhiteAndExpandsPalettes) {
    std::string folder = scratchFolder();
    struct Case {
        const char* name;
        std::string png;
        Pixels expected;
    };
    std::vector<Case> cases = {
        {"RGB with alpha",
         writePng(folder + "/rgba.png", 2, 1, PNG_FORMAT_RGBA, {10, 20, 30, 255, 40, 50, 60, 128}),
         // (c x a + 127) / 255 + 255 - a: 40 at alpha 128 is 20 + 127.
         pixels(2, 1, 3, {10, 20, 30, 147, 152, 157})},
        {"grey with alpha", writePng(folder + "/ga.png", 2, 1, PNG_FORMAT_GA, {7, 255, 99, 0}),
         pixels(2, 1, 1, {7, 255})},
        {"palette",
         writePng(folder + "/palette.png", 3, 1, PNG_FORMAT_RGB_COLORMAP, {2, 0, 1},
                  {255, 0, 0, 0, 255, 0, 0, 0, 255}),
         pixels(3, 1, 3, {0, 0, 255, 255, 0, 0, 0, 255, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = folder + "/" + c.name + ".pnm";
        auto run = runEpsfilt({"convert", c.png, out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(decodePnm(out), c.expected);
    }
}

TEST(RasterConversion, PnmOutputTypeFollowsTheExtension) {
    std::string folder = scratchFolder();
    std::string colour =
        writeScratchFile("colour.ppm", encodePnm(pixels(2, 1, 3, {255, 0, 0, 0, 0, 255})));
    ASSERT_EQ(runEpsfilt({"convert", colour, folder + "/grey.pgm"}).exitCode, 0);
    // Luminance 0.299 R + 0.587 G + 0.114 B, as the kernel makes grey for saving.
    EXPECT_EQ(decodePnm(folder + "/grey.pgm"), pixels(2, 1, 1, {76, 29}));
    std::string grey = writeScratchFile("grey.pgm", encodePnm(pixels(2, 1, 1, {7, 200})));
    ASSERT_EQ(runEpsfilt({"convert", grey, folder + "/colour.ppm"}).exitCode, 0);
    EXPECT_EQ(decodePnm(folder + "/colour.ppm"), pixels(2, 1, 3, {7, 7, 7, 200, 200, 200}));
    ASSERT_EQ(runEpsfilt({"convert", grey, folder + "/natural.PNM"}).exitCode, 0);
    EXPECT_EQ(decodePnm(folder + "/natural.PNM"), pixels(2, 1, 1, {7, 200}));
    std::string bilevel = writeScratchFile("bilevel.pbm", "P1 3 1 1 0 1\n");
    ASSERT_EQ(runEpsfilt({"convert", bilevel, folder + "/bilevel.pnm"}).exitCode, 0);
    EXPECT_EQ(testing_support::readFile(folder + "/bilevel.pnm"), std::string("P4\n3 1\n\xA0", 8))
        << "a black-and-white image stays 1-bit";
}

TEST(BatchConversion, ConvertsEveryFileIntoTheFolderWithSeveralWorkers) {
    std::string folder = scratchFolder();
    std::string out = folder + "/new/out";  // made by the command
    std::vector<std::string> arguments = {"convert", "-j", "4", "--to", "png", "-o", out};
    std::vector<Pixels> sources;
    for (int i = 0; i < 9; ++i) {
        sources.push_back(pattern(20 + i, 10 + i, i % 2 ? 3 : 1));
        std::string name = folder + "/in" + std::to_string(i) + ".pnm";
        std::ofstream(name, std::ios::binary) << encodePnm(sources.back());
        arguments.push_back(name);
    }
    auto run = runEpsfilt(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(decodePng(out + "/in" + std::to_string(i) + ".png"), sources[i]) << i;
    }
    EXPECT_EQ(folderEntries(out).size(), 9u) << "no temporary file left";
}

TEST(BatchConversion, AFailedFileFailsTheRunButNotTheOthers) {
    std::string folder = scratchFolder();
    std::string good = folder + "/good.pgm", again = folder + "/sub/good.pgm";
    std::filesystem::create_directory(folder + "/sub");
    std::ofstream(good, std::ios::binary) << encodePnm(pattern(3, 3, 1));
    std::ofstream(again, std::ios::binary) << encodePnm(pattern(4, 4, 1));
    auto run = runEpsfilt(
        {"convert", "-j", "2", "--to", "ppm", "-o", folder, folder + "/gone.pgm", good, again});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(folder + "/gone.pgm: cannot open the file"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(again + ": " + folder +
                           "/good.ppm is already the output of argument 2, " + good + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(decodePnm(folder + "/good.ppm").width, 3) << "the first good.pgm was converted";
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"good.pgm", "good.ppm", "sub"}));
}

}  // namespace
