// A PNG header is held to what its data can hold: deflate makes at most 1032 bytes of a byte,
// so a file whose header claims more pixels than the bytes after it can give is refused before
// a bitmap of that size is made, and a file compressed as far as deflate goes still converts.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::scratchFolder;

namespace {

void put32(std::string& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
}

void putChunk(std::string& bytes, const char* type, const std::string& data) {
    put32(bytes, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    bytes += typed;
    put32(bytes, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                             static_cast<uInt>(typed.size()))));
}

// An 8-bit grey PNG claiming `width` x `height` whose one IDAT chunk holds the deflated first
// 64 bytes of rows, then IEND.
std::string claimingPng(uint32_t width, uint32_t height) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, width);
    put32(header, height);
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    putChunk(bytes, "IHDR", header);
    std::vector<Bytef> raw(64, 7), packed(compressBound(64));
    raw[0] = 0;  // filter byte
    uLongf packedSize = static_cast<uLongf>(packed.size());
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), raw.size(), 9), Z_OK);
    putChunk(bytes, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    putChunk(bytes, "IEND", "");
    return bytes;
}

TEST(PngDataBound, HeadersClaimingMoreThanTheDataCanHoldAreRefused) {
    const std::string folder = scratchFolder();
    const size_t size = claimingPng(1, 1).size();
    // The bytes after the header lie between size - 41 and size - 33, whatever libpng has
    // read of the first chunk: half as many pixels again as the larger allows are refused, and
    // three quarters of what the smaller allows pass the bound (to end early in the rows).
    const uint32_t refusedRows = static_cast<uint32_t>((size - 33) * 3 / 2);
    const uint32_t passingRows = static_cast<uint32_t>((size - 41) * 3 / 4);
    struct Case {
        uint32_t width, height;
        bool refused;
    };
    const Case cases[] = {
        {16384, 16384, true}, {1032, refusedRows, true}, {1032, passingRows, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string input = writeFile(folder + "/in.png", claimingPng(c.width, c.height));
        auto run = runEpsfilt({"convert", input, folder + "/out.pgm"});
        EXPECT_EQ(run.exitCode, 1);
        const std::string claims = "not a readable PNG file: it claims " + std::to_string(c.width) +
                                   " x " + std::to_string(c.height) + " pixels but holds ";
        EXPECT_EQ(run.err.find(claims) != std::string::npos, c.refused) << run.err;
        EXPECT_FALSE(testing_support::fileExists(folder + "/out.pgm"));
    }
}

// 2048 x 2048 of zeros at zlib's best compression: some 1000 bytes of picture a byte of file,
// near deflate's bound, and a whole picture.
TEST(PngDataBound, DeflateAtItsBestStillConverts) {
    const std::string folder = scratchFolder();
    const std::string input = folder + "/zeros.png";
    FILE* file = fopen(input.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, 2048, 2048, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(2048, 0);
    for (int y = 0; y < 2048; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(file);
    const size_t size = testing_support::readFile(input).size();
    ASSERT_LT(size, 2048u * 2049u / 900u) << "not near the bound";
    auto run = runEpsfilt({"convert", input, folder + "/out.pgm"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const cli_testing::Pixels pixels = cli_testing::decodePnm(folder + "/out.pgm");
    EXPECT_EQ(pixels.width, 2048);
    EXPECT_EQ(pixels.height, 2048);
    EXPECT_EQ(pixels.samples, std::vector<uint8_t>(2048u * 2048u, 0));
}

}  // namespace
