// A description of an image whose data go through DCTDecode reads the JPEG's frame header: a
// frame that cannot give the image's samples is refused then, with the reason the decoding
// gives, and a frame that can is described as before. The JPEGs are libjpeg's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

#include <string>
#include <vector>

#include "epsraster/epsraster.h"

namespace epsraster {
namespace {

using Bytes = std::vector<uint8_t>;

// A JPEG of `components` components (grey, or unknown for 2) whose samples change from pixel to
// pixel.
std::string jpegOf(int width, int height, int components, bool progressive) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_UNKNOWN;
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width * components));
    while (info.next_scanline < info.image_height) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>((i * 7 + info.next_scanline * 13) % 256);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<const char*>(memory), size);
    free(memory);
    return jpeg;
}

// libjpeg's own decode of a grey JPEG.
Bytes greySamples(const std::string& jpeg) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    Bytes samples(static_cast<size_t>(info.output_width) * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            samples.data() + static_cast<size_t>(info.output_scanline) * info.output_width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

// Where the frame header's fields begin: after its marker and length.
size_t frameAt(const std::string& jpeg) {
    size_t at = jpeg.find("\xFF\xC0", 0, 2);
    if (at == std::string::npos) at = jpeg.find("\xFF\xC2", 0, 2);
    return at + 4;
}

std::string ascii85(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        size_t n = bytes.size() - i < 4 ? bytes.size() - i : 4;
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
            word = word << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<char>('!' + word % 85);
            word /= 85;
        }
        out.append(digits, n + 1);
        if (i % 64 == 60) out += '\n';
    }
    return out + "~>";
}

// A dictionary image of `bits` grey samples drawing `jpeg`, binary after the image or in
// ASCII85 before DCTDecode.
std::string epsOf(int width, int height, int bits, const std::string& jpeg, bool inAscii85) {
    std::string w = std::to_string(width), h = std::to_string(height);
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + w + " " + h + "\n" + w + " " + h +
           " scale\n<< /ImageType 1 /Width " + w + " /Height " + h + " /BitsPerComponent " +
           std::to_string(bits) + " /Decode [0 1] /ImageMatrix [" + w + " 0 0 -" + h + " 0 " + h +
           "] /DataSource currentfile" + (inAscii85 ? " /ASCII85Decode filter" : "") +
           " /DCTDecode filter >> image\n" + (inAscii85 ? ascii85(jpeg) : jpeg) +
           "\nshowpage\n%%EOF\n";
}

std::string describe(const std::string& file) {
    Description d;
    return describeRasterBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), {}, d);
}

std::string read(const std::string& file, Picture& picture) {
    Description d;
    return readRasterBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), {}, d,
                           picture);
}

TEST(JpegFrame, ADescriptionRefusesWhatTheDecodingWould) {
    const std::string grey = jpegOf(37, 29, 1, false);
    std::string twelveBits = grey;
    twelveBits[frameAt(twelveBits)] = 12;
    const struct {
        const char* what;
        std::string jpeg;
        int bits;
        std::string reason;
    } cases[] = {
        {"8-bit JPEG data under 1-bit samples", grey, 1,
         "the JPEG data (37 x 29, 1 components) hold more samples than the image"},
        {"12-bit JPEG samples", twelveBits, 8,
         "the JPEG data hold 12-bit samples, which DCTDecode does not give"},
        {"a progressive JPEG", jpegOf(37, 29, 1, true), 8, "progressive JPEG data are not read"},
        {"2 components", jpegOf(37, 29, 2, false), 8,
         "JPEG data of 2 components are not an image's colours"},
    };
    for (const auto& c : cases) {
        for (bool inAscii85 : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (inAscii85 ? " in ASCII85" : ""));
            const std::string file = epsOf(37, 29, c.bits, c.jpeg, inAscii85);
            EXPECT_EQ(describe(file), c.reason);
            Picture picture;
            // Reading stops at its description, before any sample is decoded.
            EXPECT_EQ(read(file, picture), c.reason);
            EXPECT_TRUE(picture.samples.empty());
        }
    }
}

TEST(JpegFrame, TheDecoderRefusesAFrameWithTheSameReason) {
    // Described without the frame's check (the first image alone, for its placement), then
    // decoded: the decoder's reason is the description's.
    const std::string file = epsOf(37, 29, 1, jpegOf(37, 29, 1, false), false);
    Limits placementOnly;
    placementOnly.firstImageOnly = true;
    Description d;
    ASSERT_EQ(describeRasterBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                  placementOnly, d),
              "");
    Picture picture;
    EXPECT_EQ(
        decodeImageCall(reinterpret_cast<const uint8_t*>(file.data()), file.size(), d, {}, picture),
        "the JPEG data (37 x 29, 1 components) hold more samples than the image "
        "(at row 0 of 29)");
}

TEST(JpegFrame, AMatchingJpegIsDescribedAndRead) {
    const std::string jpeg = jpegOf(37, 29, 1, false);
    for (bool inAscii85 : {false, true}) {
        SCOPED_TRACE(inAscii85 ? "in ASCII85" : "binary");
        const std::string file = epsOf(37, 29, 8, jpeg, inAscii85);
        EXPECT_EQ(describe(file), "");
        Picture picture;
        ASSERT_EQ(read(file, picture), "");
        EXPECT_EQ(picture.samples, greySamples(jpeg));
    }
}

TEST(JpegFrame, AHeaderPastTheFirstKilobytesIsLeftToTheDecoding) {
    // A comment of 9000 bytes before the frame: the description does not read that far, the
    // decoding still refuses.
    std::string jpeg = jpegOf(37, 29, 1, false);
    std::string comment = "\xFF\xFE";
    comment += static_cast<char>((9000 + 2) >> 8);
    comment += static_cast<char>((9000 + 2) & 0xFF);
    comment += std::string(9000, 'c');
    jpeg.insert(2, comment);
    const std::string file = epsOf(37, 29, 1, jpeg, false);
    EXPECT_EQ(describe(file), "");
    Picture picture;
    EXPECT_EQ(read(file, picture),
              "the JPEG data (37 x 29, 1 components) hold more samples than the image "
              "(at row 0 of 29)");
}

}  // namespace
}  // namespace epsraster
