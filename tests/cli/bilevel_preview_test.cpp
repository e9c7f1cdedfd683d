// A 1-bit preview stays 1-bit through the command, whichever photometric its TIFF uses: the PNG
// and the TIFF written from it hold 1-bit samples and the picture's pixels.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "command.h"
#include "host/binary_eps.h"
#include "support/files.h"

using cli_testing::decodePng;
using cli_testing::Pixels;
using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

std::string le16(uint32_t v) { return {char(v & 255), char(v >> 8 & 255)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A little-endian uncompressed 1-bit TIFF in one strip holding `rows`.
std::string bilevelTiff(int width, const std::vector<std::string>& rows, uint16_t photometric) {
    std::string data;
    for (const std::string& row : rows) data += row;
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry entries[] = {
        {256, 4, uint32_t(width)},
        {257, 4, uint32_t(rows.size())},
        {258, 3, 1},
        {259, 3, 1},
        {262, 3, photometric},
        {273, 4, 8},
        {277, 3, 1},
        {278, 4, uint32_t(rows.size())},
        {279, 4, uint32_t(data.size())},
    };
    if (data.size() % 2 != 0) data += '\0';
    std::string ifd = le16(sizeof entries / sizeof entries[0]);
    for (const Entry& e : entries) {
        ifd += le16(e.tag) + le16(e.type) + le32(1) +
               (e.type == 3 ? le16(e.value) + le16(0) : le32(e.value));
    }
    return std::string("II*\0", 4) + le32(uint32_t(8 + data.size())) + data + ifd + le32(0);
}

std::string binaryEps(const std::string& tiff) {
    const std::string postScript = "%!PS-Adobe-3.0 EPSF-3.0\nshowpage\n";
    auto psLength = uint32_t(postScript.size());
    return std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes) + le32(30) + le32(psLength) +
           le32(0) + le32(0) + le32(30 + psLength) + le32(uint32_t(tiff.size())) + "\xFF\xFF" +
           postScript + tiff;
}

// The bit depth in a PNG file's header.
int pngBitDepth(const std::string& png) { return png.size() > 24 ? uint8_t(png[24]) : -1; }

// Bits per sample and samples per pixel of a TIFF file, and its pixels as 0..255 grey.
struct TiffFacts {
    int bitsPerSample = -1;
    int samplesPerPixel = -1;
    std::vector<uint8_t> grey;
};

TiffFacts readTiff(const std::string& path) {
    TiffFacts facts;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return facts;
    uint16_t bits = 0, samples = 0;
    uint32_t width = 0, height = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    facts.bitsPerSample = bits;
    facts.samplesPerPixel = samples;
    std::vector<uint32_t> raster(size_t(width) * height);
    if (!raster.empty() &&
        TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        for (uint32_t pixel : raster) facts.grey.push_back(uint8_t(TIFFGetR(pixel)));
    }
    TIFFClose(tiff);
    return facts;
}

TEST(BilevelPreview, StaysOneBitThroughPngAndTiffWithEitherPhotometric) {
    const int width = 11;
    const std::vector<std::string> stored = {std::string("\xA5\x3C", 2), std::string("\x0F\xF0", 2),
                                             std::string("\xFF\x00", 2)};
    for (uint16_t photometric : {uint16_t{0}, uint16_t{1}}) {  // white is zero, black is zero
        SCOPED_TRACE(photometric == 0 ? "white is zero" : "black is zero");
        // The pixels as grey: a set bit is black when white is zero, white otherwise.
        Pixels expected{width, int(stored.size()), 1, {}};
        for (const std::string& row : stored) {
            for (int x = 0; x < width; ++x) {
                bool set = (uint8_t(row[size_t(x / 8)]) >> (7 - x % 8) & 1) != 0;
                expected.samples.push_back(set == (photometric == 1) ? 255 : 0);
            }
        }
        std::string folder = scratchFolder();
        std::string eps =
            writeFile(folder + "/preview.eps", binaryEps(bilevelTiff(width, stored, photometric)));
        auto toPng = runEpsfilt({"convert", eps, folder + "/out.png"});
        ASSERT_EQ(toPng.exitCode, 0) << toPng.err;
        EXPECT_EQ(pngBitDepth(readFile(folder + "/out.png")), 1);
        EXPECT_EQ(decodePng(folder + "/out.png"), expected);

        auto toTiff = runEpsfilt({"convert", eps, folder + "/out.tif"});
        ASSERT_EQ(toTiff.exitCode, 0) << toTiff.err;
        TiffFacts written = readTiff(folder + "/out.tif");
        EXPECT_EQ(written.bitsPerSample, 1);
        EXPECT_EQ(written.samplesPerPixel, 1);
        EXPECT_EQ(written.grey, expected.samples);
    }
}

}  // namespace
