// FlateDecode, with zlib's compress as the encoder, and its predictors: PNG rows from libpng's
// own writer (its IDAT data are Flate data under predictor 15), TIFF rows from libtiff's
// horizontal predictor, and tables worked out by hand for the row tags and the packed samples
// the libraries do not write.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include "allocation_counter.h"
#include "filter_support.h"
#include "support/files.h"

namespace {

using epsraster::FilterKind;
using epsraster::FilterParameters;
using namespace filter_tests;

Bytes compressed(const Bytes& bytes, int level = Z_DEFAULT_COMPRESSION) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

Bytes joined(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

TEST(FlateDecode, InflatesWhatZlibCompresses) {
    for (size_t size : {0, 1, 1000, 300001}) {
        for (int level : {0, 1, 9}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, level " + std::to_string(level));
            Bytes bytes = pictureBytes(size, static_cast<uint32_t>(size) + 1);
            Bytes stream = compressed(bytes, level);
            // The text after the stream is not part of its input used.
            expectDecodes(FilterKind::Flate, FilterParameters(), joined(stream, bytesOf("\n%%EOF")),
                          bytes, static_cast<int64_t>(stream.size()));
        }
    }
}

TEST(FlateDecode, TakesTheStreamsEndWhenTheLimitIsExactlyMet) {
    Bytes bytes = pictureBytes(5000, 9);
    Bytes stream = compressed(bytes);
    for (uint64_t limit : {uint64_t{5000}, uint64_t{4999}, uint64_t{10}}) {
        SCOPED_TRACE(limit);
        DecodeOptions options;
        options.limit = limit;
        Decoded decoded =
            decode(FilterKind::Flate, FilterParameters(), joined(stream, bytesOf("x")), options);
        ASSERT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.bytes, Bytes(bytes.begin(), bytes.begin() + limit));
        // A byte short of the whole, zlib may read the stream's end with the last byte.
        if (limit == bytes.size()) {
            EXPECT_EQ(decoded.inputUsed, static_cast<int64_t>(stream.size()));
        } else if (limit == 10) {
            EXPECT_LT(decoded.inputUsed, static_cast<int64_t>(stream.size()) / 2);
        }
    }
}

TEST(FlateDecode, RefusesDamagedStreamsAndEndsWithCutOnes) {
    Bytes bytes = pictureBytes(20000, 10);
    Bytes stream = compressed(bytes);
    Bytes badHeader = stream;
    badHeader[0] = 0x79;  // a method other than deflate
    expectDamaged(FilterKind::Flate, FilterParameters(), badHeader, "the Flate data are damaged");
    Bytes badCheck = stream;
    badCheck.back() ^= 0x5a;  // the Adler-32 check of the whole
    expectDamaged(FilterKind::Flate, FilterParameters(), badCheck, "incorrect data check");
    Bytes badBlock = bytesOf("\x78\x9c\xff\xff\xff\xff");  // block type 3 does not exist
    expectDamaged(FilterKind::Flate, FilterParameters(), badBlock, "damaged");

    Bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    Decoded decoded = decode(FilterKind::Flate, FilterParameters(), cut);
    EXPECT_EQ(decoded.status, 0);
    ASSERT_LT(decoded.bytes.size(), bytes.size());
    EXPECT_EQ(decoded.bytes, Bytes(bytes.begin(), bytes.begin() + decoded.bytes.size()));
}

TEST(FlateDecode, StopsABombAtItsLimitInLittleMemory) {
    // 64 MiB of zeros deflate to some 64 KiB.
    z_stream stream{};
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    Bytes zeros(1 << 20, 0), bomb(1 << 18);
    for (int block = 0; block < 64; ++block) {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(zeros.size());
        do {
            size_t had = stream.total_out;
            stream.next_out = bomb.data() + had;
            stream.avail_out = static_cast<uInt>(bomb.size() - had);
            ASSERT_NE(deflate(&stream, block == 63 ? Z_FINISH : Z_NO_FLUSH), Z_STREAM_ERROR);
            ASSERT_GT(stream.avail_out, 0u);
        } while (stream.avail_in > 0);
    }
    bomb.resize(stream.total_out);
    deflateEnd(&stream);

    const uint64_t limit = 1 << 20;
    allocation_counter::Watch watch;
    Drained drained = drain(FilterKind::Flate, FilterParameters(), bomb, limit);
    EXPECT_EQ(drained.status, 0);
    EXPECT_EQ(drained.count, limit);
    EXPECT_TRUE(drained.allZero);
    // zlib's state and window and the filter's input buffer, whatever the data would give.
    EXPECT_LT(watch.peakBytes(), int64_t{128} << 10);
}

FilterParameters predicted(int32_t predictor, int32_t colors, int32_t bits, int32_t columns) {
    FilterParameters parameters;
    parameters.predictor = predictor;
    parameters.colors = colors;
    parameters.bitsPerComponent = bits;
    parameters.columns = columns;
    return parameters;
}

TEST(FlatePredictors, UndoEachPngRowTag) {
    // Five rows of three bytes, tagged None... worked out by hand, one tag a row.
    Bytes rows =
        hex("01 0a0505"    // Sub: 0a 0f 14
            "02 010101"    // Up: 0b 10 15
            "03 040200"    // Average: 04+(0+0b)/2=09, 02+(09+10)/2=0e, 00+(0e+15)/2=11
            "04 010101"    // Paeth: above 09 -> 0a; above 0e -> 0f; above 11 -> 12
            "00 070809");  // None
    Bytes expected = hex("0a0f14 0b1015 090e11 0a0f12 070809");
    for (int32_t predictor : {10, 11, 12, 13, 14, 15}) {  // each row names its own
        SCOPED_TRACE(predictor);
        expectDecodes(FilterKind::Flate, predicted(predictor, 1, 8, 3), compressed(rows), expected,
                      -1);
    }
    // Sub and Paeth step a whole pixel back: 2 colours of 8 bits.
    expectDecodes(FilterKind::Flate, predicted(15, 2, 8, 2),
                  compressed(hex("01 10200102 04 01010101")), hex("10201122 11211223"), -1);
    // The rows' limit: a row and a half given, no more inflated.
    DecodeOptions options;
    options.limit = 4;
    Decoded half = decode(FilterKind::Flate, predicted(15, 1, 8, 3), compressed(rows), options);
    EXPECT_EQ(half.status, 0);
    EXPECT_EQ(hexOf(half.bytes), "0a0f140b");
}

TEST(FlatePredictors, RefuseARowTagThatDoesNotExist) {
    expectDamaged(FilterKind::Flate, predicted(15, 1, 8, 2), compressed(hex("00 0102 05 0102")),
                  "names predictor 5");
}

TEST(FlatePredictors, UndoTiffDifferencesOfPackedSamples) {
    const struct {
        const char* name;
        FilterParameters parameters;
        const char* rows;
        const char* expected;
    } cases[] = {
        // 1 bit: each sample flips the one to its left when set.
        {"1 bit", predicted(2, 1, 1, 8), "90 90", "e0 e0"},
        // 2 bits, 2 colours, 3 columns: differences 1 2 1 1 3 0 give 1 2 2 3 1 3.
        {"2 bits", predicted(2, 2, 2, 3), "65c0", "6b70"},
        // 4 bits: 1 2 1 1 give 1 3 4 5, row by row.
        {"4 bits", predicted(2, 1, 4, 4), "1211 f111", "1345 f012"},
        // 8 bits, 3 colours: each component to its own left, modulo 256.
        {"8 bits", predicted(2, 3, 8, 2), "102030 f00101", "102030 002131"},
        // 16 bits, big-endian: the carry goes into the high byte.
        {"16 bits", predicted(2, 1, 16, 2), "00ff 0001", "00ff 0100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(FilterKind::Flate, c.parameters, compressed(hex(c.rows)), hex(c.expected),
                      -1);
    }
}

// Writes `rows` as a PNG with libpng using `filters`, and returns its IDAT data joined.
Bytes pngIdat(const Bytes& rows, uint32_t width, uint32_t height, int bitDepth, int colourType,
              int filters) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes file;
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, filters);
    png_write_info(png, info);
    size_t rowBytes = rows.size() / height;
    for (uint32_t row = 0; row < height; ++row) {
        png_write_row(png, const_cast<png_bytep>(rows.data() + row * rowBytes));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    Bytes idat;
    for (size_t at = 8; at + 12 <= file.size();) {
        size_t length = size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 |
                        size_t{file[at + 2]} << 8 | file[at + 3];
        if (memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
            idat.insert(idat.end(), file.begin() + static_cast<long>(at + 8),
                        file.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    return idat;
}

TEST(FlatePredictors, ReadWhatLibpngWrites) {
    const uint32_t width = 23, height = 17;
    const struct {
        const char* name;
        int bitDepth;
        int colourType;
        int32_t colors;
    } shapes[] = {
        {"grey 8", 8, PNG_COLOR_TYPE_GRAY, 1}, {"grey 16", 16, PNG_COLOR_TYPE_GRAY, 1},
        {"grey 1", 1, PNG_COLOR_TYPE_GRAY, 1}, {"grey 2", 2, PNG_COLOR_TYPE_GRAY, 1},
        {"grey 4", 4, PNG_COLOR_TYPE_GRAY, 1}, {"RGB 8", 8, PNG_COLOR_TYPE_RGB, 3},
        {"RGB 16", 16, PNG_COLOR_TYPE_RGB, 3}, {"RGBA 8", 8, PNG_COLOR_TYPE_RGB_ALPHA, 4},
    };
    const struct {
        const char* name;
        int filters;
    } filterSets[] = {
        {"None", PNG_FILTER_NONE}, {"Sub", PNG_FILTER_SUB},     {"Up", PNG_FILTER_UP},
        {"Avg", PNG_FILTER_AVG},   {"Paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS},
    };
    for (const auto& shape : shapes) {
        size_t rowBytes = (static_cast<size_t>(width) * shape.colors * shape.bitDepth + 7) / 8;
        Bytes rows = pictureBytes(rowBytes * height, static_cast<uint32_t>(shape.bitDepth));
        size_t padBits = rowBytes * 8 - static_cast<size_t>(width) * shape.colors * shape.bitDepth;
        for (uint32_t row = 0; row < height; ++row) {  // the bits past a row's last sample are 0
            rows[(row + 1) * rowBytes - 1] &= static_cast<uint8_t>(0xff << padBits);
        }
        for (const auto& set : filterSets) {
            SCOPED_TRACE(std::string(shape.name) + ", " + set.name);
            Bytes idat =
                pngIdat(rows, width, height, shape.bitDepth, shape.colourType, set.filters);
            ASSERT_FALSE(idat.empty());
            expectDecodes(FilterKind::Flate,
                          predicted(15, shape.colors, shape.bitDepth, static_cast<int32_t>(width)),
                          idat, rows, static_cast<int64_t>(idat.size()));
        }
    }
}

// One strip compressed by libtiff with Deflate and its horizontal predictor, big-endian so that
// 16-bit samples are as PostScript has them.
Bytes libtiffDeflateStrip(const Bytes& samples, uint32_t width, uint32_t height, int colours,
                          int bits) {
    std::string path = testing_support::scratchFolder() + "/deflate.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "wb");
    if (tiff == nullptr) return Bytes();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, colours);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 colours == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    size_t rowBytes = samples.size() / height;
    for (uint32_t row = 0; row < height; ++row) {
        Bytes line(samples.begin() + static_cast<long>(row * rowBytes),
                   samples.begin() + static_cast<long>((row + 1) * rowBytes));
        if (bits == 16) {  // libtiff takes 16-bit samples in the machine's order
            for (size_t at = 0; at + 1 < line.size(); at += 2) std::swap(line[at], line[at + 1]);
        }
        TIFFWriteScanline(tiff, line.data(), row, 0);
    }
    TIFFClose(tiff);
    tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return Bytes();
    uint64_t* sizes = nullptr;
    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &sizes);
    Bytes strip(static_cast<size_t>(sizes[0]));
    TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    return strip;
}

TEST(FlatePredictors, ReadWhatLibtiffsHorizontalPredictorWrites) {
    const uint32_t width = 23, height = 17;
    const struct {
        const char* name;
        int colours;
        int bits;
    } shapes[] = {{"grey 8", 1, 8}, {"RGB 8", 3, 8}, {"grey 16", 1, 16}, {"RGB 16", 3, 16}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Bytes samples = pictureBytes(width * height * shape.colours * shape.bits / 8, 11);
        Bytes strip = libtiffDeflateStrip(samples, width, height, shape.colours, shape.bits);
        ASSERT_FALSE(strip.empty());
        expectDecodes(FilterKind::Flate,
                      predicted(2, shape.colours, shape.bits, static_cast<int32_t>(width)), strip,
                      samples, static_cast<int64_t>(strip.size()));
    }
}

}  // namespace
