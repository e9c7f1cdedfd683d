// What a conversion does before and around its load: the pixel limit checked against the size
// the filter describes, before anything is loaded, for EPS images and binary EPS previews; and
// the input opened no more often than the readers need.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::runEpsfilt;
using cli_testing::RunOptions;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

const std::string kExamples = std::string(EPSFILT_SOURCE_DIR) + "/examples/";

// A binary EPS file whose PostScript section draws nothing, with `tiff` as its preview.
std::string binaryEps(const std::string& tiff) {
    return cli_testing::binaryEps("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n",
                                  tiff);
}

// A deflate TIFF of `width` x `height` white grey pixels: a few kilobytes for millions of pixels.
std::string whiteTiff(const std::string& path, uint32_t width, uint32_t height) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<uint8_t> row(width, 255);
    for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
    return readFile(path);
}

// Every EPS input is held to --max-pixels by the size its description gives, before the load:
// a small file whose preview holds millions of pixels is refused without making their bitmap.
TEST(MaxPixels, BoundsEpsImagesAndPreviewsBeforeTheirLoad) {
    std::string folder = scratchFolder();
    std::string large =
        writeFile(folder + "/large.eps", binaryEps(whiteTiff(folder + "/w.tif", 2000, 2000)));
    struct Case {
        std::string input;
        int64_t pixels;
    };
    for (const Case& c :
         {Case{kExamples + "writer.eps", 32 * 24}, Case{kExamples + "colorimage.eps", 8 * 6},
          Case{kExamples + "preview.eps", 8 * 6}, Case{large, 2000 * 2000}}) {
        SCOPED_TRACE(c.input);
        std::string below = std::to_string(c.pixels - 1);
        auto refused =
            runEpsfilt({"convert", "--max-pixels", below, c.input, folder + "/refused.png"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, "epsfilt: " + c.input + ": the image is larger than " + below +
                                   " pixels (--max-pixels N allows more)\n");
        EXPECT_FALSE(testing_support::fileExists(folder + "/refused.png"));
        auto allowed = runEpsfilt(
            {"convert", "--max-pixels", std::to_string(c.pixels), c.input, folder + "/out.png"});
        EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    }
}

// Counts the command's opens of `input` while it runs `arguments`.
int opensOf(const std::string& input, const std::vector<std::string>& arguments) {
    std::string countFile = scratchFolder() + "/count";
    RunOptions counted;
    counted.environment = cli_testing::preloading(OPEN_COUNTER_LIBRARY);
    counted.environment.push_back("OPEN_COUNT_PATH=" + input);
    counted.environment.push_back("OPEN_COUNT_FILE=" + countFile);
    auto run = runEpsfilt(arguments, counted);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string count = readFile(countFile);
    return count.empty() ? -1 : std::stoi(count);
}

// The command opens an input once itself, for its first bytes and its size; the rest are the
// readers' own: the filter's describe, the raster EPS reader's one reading (the image's
// layout and placement, and an EPSI preview beside the picture), and the kernel's load (which
// describes again, then reads). The filter describes a PostScript image once; whether 1- or
// 4-bit samples are grey or colour comes from the raster reader's reading, not a read of its
// own.
TEST(Opens, TheInputIsOpenedNoMoreOftenThanItsReadersNeed) {
    std::string folder = scratchFolder();
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        int most;
    };
    std::string eps = kExamples + "writer.eps", png = kExamples + "sample.png";
    // 1-bit samples may be grey or colour: the raster reader's description tells which.
    std::string bilevel = writeFile(folder + "/bilevel.eps",
                                    "%!PS-Adobe-3.0 EPSF-3.0\n/picstr 1 string def\n4 2 1 [4 0 0 "
                                    "-2 0 2] {currentfile picstr readhexstring pop} image\n9090\n");
    for (const Case& c : std::vector<Case>{
             {{"convert", eps, folder + "/out.png"}, eps, 5},
             {{"convert", png, folder + "/out.pgm"}, png, 2},
             {{"info", eps}, eps, 3},
             {{"info", png}, png, 2},
             {{"info", bilevel}, bilevel, 3},
             {{"convert", bilevel, folder + "/bilevel.png"}, bilevel, 5},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        int opens = opensOf(c.input, c.arguments);
        EXPECT_GE(opens, 1);
        EXPECT_LE(opens, c.most);
    }
}

}  // namespace
