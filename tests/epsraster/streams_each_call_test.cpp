// Data procedures that make their filters anew at each call, as GIMP's level 2 files do: each
// call's row is a stream of its own, and the picture is the one the source picture holds.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "epsraster/epsraster.h"

namespace epsraster {
namespace {

const std::string kFixtures = EPSFILT_SOURCE_DIR "/tests/epsraster/fixtures/";

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The source picture as libpng reads it, 8-bit RGB.
std::vector<uint8_t> sourceRgb(const std::string& path, int32_t& width, int32_t& height) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
    width = static_cast<int32_t>(image.width);
    height = static_cast<int32_t>(image.height);
    return pixels;
}

TEST(StreamsEachCall, GimpLevel2GivesTheSourcePicture) {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> expected = sourceRgb(kFixtures + "source/rgb.png", width, height);
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"gimp-level2-rgb.eps", "gimp-level1-rgb.eps"}) {
        SCOPED_TRACE(name);
        Description description;
        Picture picture;
        ASSERT_EQ(readRasterFile(kFixtures + name, Limits(), description, picture), "");
        EXPECT_EQ(picture.format.width, width);
        EXPECT_EQ(picture.format.height, height);
        ASSERT_EQ(picture.format.model, PictureModel::Rgb);
        std::vector<uint8_t> rows;
        for (int32_t y = 0; y < picture.format.height; y++)
            rows.insert(rows.end(), picture.row(y), picture.row(y) + width * 3);
        EXPECT_EQ(rows, expected);
    }
}

// A file cut after some of its streams gives no picture, and says at which row it ends.
TEST(StreamsEachCall, StreamsCutShortEndThePicture) {
    std::vector<uint8_t> bytes = fileBytes(kFixtures + "gimp-level2-rgb.eps");
    std::string text(bytes.begin(), bytes.end());
    size_t data = text.find("colorimage\n");
    ASSERT_NE(data, std::string::npos);
    // The streams of the first three rows (a red, a green and a blue string each) are kept.
    size_t cut = data;
    for (int stream = 0; stream < 9; stream++) cut = text.find("~>", cut) + 2;
    std::string shortened = text.substr(0, cut) + "\n%%EndData\nshowpage\n%%EOF\n";
    Description description;
    Picture picture;
    std::string reason = readRasterBytes(reinterpret_cast<const uint8_t*>(shortened.data()),
                                         shortened.size(), Limits(), description, picture);
    // What follows the third row is not ASCII85: the fourth call's stream fails there.
    EXPECT_NE(reason.find("row 3 of 17"), std::string::npos) << reason;
}

}  // namespace
}  // namespace epsraster
