// DCTDecode: JPEGs made by libjpeg's compressor, the filter's samples compared with what
// libjpeg's own decoder gives from memory, and with the source picture for CMYK (stored, not
// inverted).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

#include "filter_support.h"

namespace {

using epsraster::FilterKind;
using epsraster::FilterParameters;
using namespace filter_tests;

struct Shape {
    const char* name;
    uint32_t width;
    uint32_t height;
    int components;
    J_COLOR_SPACE space;
    bool progressive;
    bool fullChroma;  // no chroma subsampling
};

// A picture whose samples change smoothly, so that JPEG keeps them close.
Bytes smoothPicture(const Shape& shape) {
    Bytes samples(static_cast<size_t>(shape.width) * shape.height * shape.components);
    size_t at = 0;
    for (uint32_t y = 0; y < shape.height; ++y) {
        for (uint32_t x = 0; x < shape.width; ++x) {
            for (int c = 0; c < shape.components; ++c) {
                samples[at++] =
                    static_cast<uint8_t>((x * 255 / shape.width + y * 97 / shape.height +
                                          static_cast<uint32_t>(c) * 60) %
                                         256);
            }
        }
    }
    return samples;
}

Bytes compressJpeg(const Shape& shape, const Bytes& samples) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = shape.width;
    info.image_height = shape.height;
    info.input_components = shape.components;
    info.in_color_space = shape.space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (shape.fullChroma) {
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        }
    }
    if (shape.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    size_t rowBytes = static_cast<size_t>(shape.width) * shape.components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes jpeg(memory, memory + size);
    free(memory);
    return jpeg;
}

// libjpeg's own decode of the whole JPEG, in the colour space the filter gives.
Bytes libjpegDecode(const Bytes& jpeg) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.num_components == 1   ? JCS_GRAYSCALE
                           : info.num_components == 3 ? JCS_RGB
                                                      : JCS_CMYK;
    jpeg_start_decompress(&info);
    size_t rowBytes = static_cast<size_t>(info.output_width) * info.output_components;
    Bytes samples(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = samples.data() + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

uint64_t frameBytes(const Shape& shape) {
    return static_cast<uint64_t>(shape.width) * shape.height * shape.components;
}

const Shape kGrey{"grey", 23, 17, 1, JCS_GRAYSCALE, false, false};
const Shape kRgb{"RGB, chroma halved", 23, 17, 3, JCS_RGB, false, false};
const Shape kRgbFull{"RGB, full chroma", 37, 29, 3, JCS_RGB, false, true};
const Shape kCmyk{"CMYK", 23, 17, 4, JCS_CMYK, false, false};
const Shape kTall{"RGB, many rows", 301, 203, 3, JCS_RGB, false, false};

TEST(DctDecode, GivesWhatLibjpegDecodes) {
    for (const Shape& shape : {kGrey, kRgb, kRgbFull, kCmyk, kTall}) {
        SCOPED_TRACE(shape.name);
        Bytes jpeg = compressJpeg(shape, smoothPicture(shape));
        Bytes expected = libjpegDecode(jpeg);
        ASSERT_EQ(expected.size(), frameBytes(shape));
        Bytes input = jpeg;
        input.insert(input.end(), {'\n', '~', '>'});  // what follows is not the JPEG's
        expectDecodes(FilterKind::Dct, FilterParameters(), input, expected,
                      static_cast<int64_t>(jpeg.size()));
        // With the limit the image's size, the end of image is still taken.
        DecodeOptions options;
        options.limit = frameBytes(shape);
        Decoded exact = decode(FilterKind::Dct, FilterParameters(), input, options);
        ASSERT_EQ(exact.status, 0) << exact.problem;
        EXPECT_EQ(exact.bytes, expected);
        EXPECT_EQ(exact.inputUsed, static_cast<int64_t>(jpeg.size()));
    }
}

TEST(DctDecode, GivesCmykSamplesAsStored) {
    Bytes source = smoothPicture(kCmyk);
    Decoded decoded = decode(FilterKind::Dct, FilterParameters(), compressJpeg(kCmyk, source));
    ASSERT_EQ(decoded.status, 0) << decoded.problem;
    ASSERT_EQ(decoded.bytes.size(), source.size());
    // Close to the source, not to its inverse.
    int worst = 0;
    for (size_t at = 0; at < source.size(); ++at) {
        worst = std::max(worst, abs(decoded.bytes[at] - source[at]));
    }
    EXPECT_LE(worst, 24);
}

TEST(DctDecode, RefusesProgressiveAndOversizedFrames) {
    Shape progressive = kRgb;
    progressive.progressive = true;
    Bytes jpeg = compressJpeg(progressive, smoothPicture(progressive));
    expectDamaged(FilterKind::Dct, FilterParameters(), jpeg, "progressive JPEG data are not read");

    Bytes plain = compressJpeg(kRgb, smoothPicture(kRgb));
    DecodeOptions options;
    options.limit = frameBytes(kRgb) - 1;
    Decoded decoded = decode(FilterKind::Dct, FilterParameters(), plain, options);
    EXPECT_EQ(decoded.status, -1);
    EXPECT_EQ(decoded.problem,
              "the JPEG data (23 x 17, 3 components) hold more samples than the image");
    EXPECT_TRUE(decoded.bytes.empty());
}

TEST(DctDecode, RefusesDamagedDataAndEndsWhereCutDataEnd) {
    expectDamaged(FilterKind::Dct, FilterParameters(), bytesOf("not a JPEG"),
                  "the DCT data are damaged (Not a JPEG file");
    Bytes jpeg = compressJpeg(kTall, smoothPicture(kTall));
    Bytes expected = libjpegDecode(jpeg);
    Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    Decoded decoded = decode(FilterKind::Dct, FilterParameters(), cut);
    EXPECT_EQ(decoded.status, 0) << decoded.problem;
    size_t rowBytes = kTall.width * 3;
    EXPECT_EQ(decoded.bytes.size() % rowBytes, 0u);
    ASSERT_LT(decoded.bytes.size(), expected.size());
    EXPECT_GT(decoded.bytes.size(), 0u);
    // The rows given came whole from the data: libjpeg's rows of the whole JPEG.
    EXPECT_EQ(decoded.bytes, Bytes(expected.begin(), expected.begin() + decoded.bytes.size()));

    // A scan whose entropy data are overwritten by a marker has lost samples.
    Bytes marked = jpeg;
    size_t middle = jpeg.size() / 2;
    marked[middle] = 0xff;
    marked[middle + 1] = 0xd0 + 3;  // a restart marker out of place
    Decoded broken = decode(FilterKind::Dct, FilterParameters(), marked);
    EXPECT_EQ(broken.status, -1);
    EXPECT_NE(broken.problem.find("the DCT data are damaged"), std::string::npos) << broken.problem;
}

}  // namespace
