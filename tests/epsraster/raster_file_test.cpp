// Reading whole files: the PostScript text of a binary EPS file found through its header, its
// image's data read only from that section, and the files that cannot be read at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epsraster/epsraster.h"
#include "host/binary_eps.h"
#include "support/files.h"

namespace epsraster {
namespace {

using Bytes = std::vector<uint8_t>;

// 3 x 2 grey samples 10 20 30 / 40 50 60, drawn as stored.
const std::string kText =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 3 2\n/s 3 string def\n3 2 scale\n"
    "3 2 8 [3 0 0 -2 0 2] {currentfile s readhexstring pop} image\n0a141e28323c\nshowpage\n";

void putLittle32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = static_cast<char>(value >> (8 * i));
}

// A binary EPS header placing `text` after it, and `after` bytes beyond the section.
std::string binaryEps(const std::string& text, const std::string& after, uint32_t claimed) {
    std::string bytes(kBinaryEpsMagic, kBinaryEpsMagicBytes);
    bytes.resize(30, '\0');
    putLittle32(bytes, 4, 30);
    putLittle32(bytes, 8, claimed);
    bytes[28] = bytes[29] = '\xFF';  // no checksum
    return bytes + text + after;
}

std::string readBytes(const std::string& bytes, Picture& picture) {
    Description d;
    return readRasterBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {}, d,
                           picture);
}

TEST(RasterFile, ABinaryEpsFilesPostScriptSectionIsRead) {
    Picture picture;
    std::string file = binaryEps(kText, std::string(64, '\x7F'), uint32_t(kText.size()));
    ASSERT_EQ(readBytes(file, picture), "");
    EXPECT_EQ(picture.samples, (Bytes{10, 20, 30, 40, 50, 60}));
    // The same text alone.
    Picture plain;
    ASSERT_EQ(readBytes(kText, plain), "");
    EXPECT_EQ(plain.samples, picture.samples);
}

TEST(RasterFile, DataAreNotReadPastTheSection) {
    // The section ends inside the samples: the bytes after it (a preview, say) are not data.
    size_t inSamples = kText.find("0a141e28") + 8;
    std::string file =
        binaryEps(kText.substr(0, inSamples), "323c\nshowpage\n", uint32_t(inSamples));
    Picture picture;
    EXPECT_EQ(readBytes(file, picture), "the image data end at row 1 of 2");
}

TEST(RasterFile, HeadersThatDoNotHoldTheirSectionAreRefused) {
    Picture picture;
    EXPECT_EQ(readBytes(binaryEps(kText, "", uint32_t(kText.size() + 1)), picture),
              "its binary EPS header places the PostScript section outside the file");
    EXPECT_EQ(readBytes(binaryEps(kText, "", 0xFFFFFFFF), picture),
              "its binary EPS header places the PostScript section outside the file");
    EXPECT_EQ(
        readBytes(std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes) + std::string("\x1E\0\0", 3),
                  picture),
        "its binary EPS header is cut short");
}

TEST(RasterFile, FilesAreReadByName) {
    Limits limits;
    Description d;
    Picture picture;
    const std::string path = testing_support::writeScratchFile("image.eps", kText);
    ASSERT_EQ(readRasterFile(path, limits, d, picture), "");
    EXPECT_EQ(picture.samples, (Bytes{10, 20, 30, 40, 50, 60}));
    Description described;
    ASSERT_EQ(describeRasterFile(path, limits, described), "");
    EXPECT_EQ(described.format.width, 3);
    EXPECT_EQ(described.form, "image");
    EXPECT_TRUE(described.hexData);
    EXPECT_EQ(readRasterFile(testing_support::scratchFolder() + "/missing.eps", limits, d, picture),
              "cannot open the file (No such file or directory)");
    EXPECT_EQ(readRasterFile(testing_support::scratchFolder(), limits, d, picture),
              "is not a regular file");
}

}  // namespace
}  // namespace epsraster
