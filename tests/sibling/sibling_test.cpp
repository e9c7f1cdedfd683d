// The sibling TIFF filter and the full binary EPS path through the built modules: descriptions,
// pixels and colour tables of several depths and layouts, malformed TIFFs, the filter without its
// sibling, and many threads loading at once.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "sibling/tiff_decoder.h"
#include "support/files.h"
#include "support/preview_fixtures.h"
#include "support/samples.h"

using namespace preview_fixtures;
using testing_support::writeScratchFile;

namespace {

std::vector<TestPicture> basePictures() {
    return {
        patternPicture("grey1", 10, 3, 1, blackIsZero, 1),
        patternPicture("white1", 13, 4, 1, whiteIsZero, 2),
        patternPicture("grey4", 5, 4, 4, blackIsZero, 3),
        patternPicture("palette4", 7, 3, 4, palette, 4),
        patternPicture("grey8", 7, 5, 8, blackIsZero, 5),
        patternPicture("white8", 6, 2, 8, whiteIsZero, 6),
        patternPicture("palette8", 9, 4, 8, palette, 7),
        patternPicture("palette1", 12, 2, 1, palette, 8),
        patternPicture("rgb", 5, 6, 24, rgb, 9),
    };
}

int32_t imageSize(const TestPicture& picture) {
    return (picture.width * picture.bitsPerPixel + 31) / 32 * 4 * picture.height;
}

// Empty when the bitmap has the given shape and holds exactly `rows`; else what differs.
std::string rowDifferences(int32_t width, int32_t height, int32_t bitsPerPixel,
                           const std::vector<std::string>& rows, const krn::Bitmap& bitmap) {
    if (bitmap.width() != width || bitmap.height() != height ||
        bitmap.bitsPerPixel() != bitsPerPixel) {
        return "shape " + std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()) +
               "x" + std::to_string(bitmap.bitsPerPixel());
    }
    if (bitmap.rowsDelivered() != height) return "rows delivered";
    for (int32_t y = 0; y < height; ++y) {
        const std::string& want = rows[static_cast<size_t>(y)];
        if (memcmp(bitmap.row(y), want.data(), want.size()) != 0) return "row " + std::to_string(y);
    }
    return {};
}

// Empty when the bitmap holds exactly the picture's rows and colour table; else what differs.
std::string differences(const TestPicture& picture, const krn::Bitmap& bitmap) {
    std::string rows = rowDifferences(picture.width, picture.height, picture.bitsPerPixel,
                                      expectedRows(picture), bitmap);
    if (!rows.empty()) return rows;
    std::vector<uint32_t> colours = expectedColours(picture);
    if (bitmap.descriptor.colourCount != static_cast<int32_t>(colours.size()))
        return "colour count";
    for (size_t k = 0; k < colours.size(); ++k) {
        const RgbQuad& entry = bitmap.descriptor.colourTable[k];
        if ((uint32_t{entry.blue} | uint32_t{entry.green} << 8 | uint32_t{entry.red} << 16) !=
            colours[k]) {
            return "colour " + std::to_string(k);
        }
    }
    const BitmapInfoHeader& header = bitmap.descriptor.header;
    if (header.size != 40 || header.planes != 1 || header.bitCount != picture.bitsPerPixel ||
        header.compression != 0 || bitmap.descriptor.rowOrder != 0 ||
        (bitmap.descriptor.flags & kFilterMark) == 0) {
        return "bitmap header";
    }
    return {};
}

class Sibling : public ModuleTest {
protected:
    // Describes and loads a binary EPS around `tiff` through the filter, and the TIFF alone
    // through the sibling; both must give `picture` exactly.
    void expectBothPaths(const TestPicture& picture, const std::string& tiff,
                         const char* compression, const std::string& label) {
        SCOPED_TRACE(label);
        std::string epsPath = writeScratchFile(label + ".eps", binaryEps(tiff));
        std::string tiffPath = writeScratchFile(label + ".tif", tiff);
        struct Path {
            const krn::Filter& module;
            const std::string& file;
            int32_t formatCode;
        };
        for (const Path& path :
             {Path{filter, epsPath, formatEpsPreview}, Path{sibling, tiffPath, kTiffFormatCode}}) {
            FileDescription description;
            ASSERT_EQ(path.module.describe(path.file, description), fltSuccess) << path.file;
            EXPECT_EQ(description.formatCode, path.formatCode);
            EXPECT_EQ(description.width, picture.width);
            EXPECT_EQ(description.height, picture.height);
            EXPECT_EQ(description.bitsPerPixel, picture.bitsPerPixel);
            EXPECT_EQ(description.imageSize, imageSize(picture));
            EXPECT_STREQ(description.compressionName, compression);
            krn::Bitmap bitmap;
            ASSERT_EQ(path.module.load(path.file, bitmap), fltSuccess) << path.file;
            EXPECT_EQ(differences(picture, bitmap), "") << path.file;
        }
    }
};

TEST_F(Sibling, BaselineTiffsGiveTheirPixelsExactly) {
    const TiffLayout layouts[] = {{false, 0}, {true, 0}, {false, 1}, {true, 2}};
    for (const TestPicture& picture : basePictures()) {
        for (const TiffLayout& layout : layouts) {
            expectBothPaths(picture, baselineTiff(picture, layout), "None",
                            picture.name + (layout.bigEndian ? "-mm-" : "-ii-") +
                                std::to_string(layout.rowsPerStrip));
        }
    }
}

#if defined(EPSFILT_SIBLING_LIBTIFF)
TEST_F(Sibling, LibtiffCompressionsAndLayouts) {
    for (const TestPicture& picture : basePictures()) {
        expectBothPaths(picture, libtiffTiff(picture, LibTiffStyle::lzw), "LZW",
                        picture.name + "-lzw");
        expectBothPaths(picture, libtiffTiff(picture, LibTiffStyle::packBitsBigEndian), "PackBits",
                        picture.name + "-packbits");
    }
    // Tiles are put side by side from their samples: grey stays grey, at any depth it is kept.
    for (int32_t bits : {1, 4, 8}) {
        TestPicture grey =
            patternPicture("tiled-grey" + std::to_string(bits), 40, 20, bits, blackIsZero, 11);
        expectBothPaths(grey, libtiffTiff(grey, LibTiffStyle::tiled), "Deflate", grey.name);
    }
    // Four-ink pictures are delivered as 32-bit C, M, Y, K rows.
    TestPicture inks = patternPicture("cmyk", 6, 5, 32, cmyk, 16);
    expectBothPaths(inks, libtiffTiff(inks, LibTiffStyle::lzw), "LZW", "cmyk-lzw");
    TestPicture colour = patternPicture("tiled-rgb", 33, 17, 24, rgb, 12);
    expectBothPaths(colour, libtiffTiff(colour, LibTiffStyle::tiled), "Deflate", "tiled-rgb");
}
#endif

TEST_F(Sibling, LoadStopsWhenDeliveryStops) {
    TestPicture picture = patternPicture("stop", 8, 6, 8, blackIsZero, 13);
    std::string path = writeScratchFile("stop.eps", binaryEps(baselineTiff(picture)));
    struct Stop {
        static void progress(void* context, int32_t rowsDone, int32_t) {
            *static_cast<int32_t*>(context) = rowsDone;
        }
    };
    int32_t rows = 0;
    KrnLoadOptions options = {0, Stop::progress, &rows};
    // Storage that cannot be had: the kernel refuses the first row, and the sibling stops there
    // with the kernel's status. (A bitmap of another shape is refused before the sibling runs.)
    krn::Bitmap bitmap;
    krnTestFailPixelStorage(1);
    EXPECT_EQ(filter.load(path, bitmap, &options), errNoMemory);
    krnTestResetFaults();
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(bitmap.rowsDelivered(), 0);
    EXPECT_EQ(filter.load(path, bitmap, &options), fltSuccess);
    EXPECT_EQ(rows, 6);
}

TEST_F(Sibling, WithoutTheSiblingBinaryEpsIsNotRecognized) {
    krn::Filter alone(testing_support::filterCopyWithoutSibling());
    ASSERT_TRUE(alone);
    TestPicture picture = patternPicture("alone", 4, 4, 8, blackIsZero, 14);
    std::string path = writeScratchFile("alone.eps", binaryEps(baselineTiff(picture)));
    FileDescription description;
    EXPECT_EQ(alone.describe(path, description), fltNotRecognized);
    krn::Bitmap bitmap;
    EXPECT_EQ(alone.load(path, bitmap), errFormat);
    EXPECT_EQ(filter.describe(path, description), fltSuccess) << "the filter beside it does";

    testing_support::SampleImage image = testing_support::postScriptImage(9, 5, 8);
    std::string imagePath = writeScratchFile("alone-image.eps", image.file);
    ASSERT_EQ(alone.describe(imagePath, description), fltSuccess);
    EXPECT_EQ(description.formatCode, formatEpsImage);
    krn::Bitmap loaded;
    ASSERT_EQ(alone.load(imagePath, loaded), fltSuccess);
    EXPECT_EQ(rowDifferences(9, 5, 8, image.rows, loaded), "");
}

// Files the decoders must turn down (0 from fltInfo, a negative status from fltLoad) without
// reading outside what they were given.
TEST_F(Sibling, MalformedTiffsAreRefused) {
    TestPicture picture = patternPicture("bad", 6, 4, 8, blackIsZero, 15);
    const std::string good = baselineTiff(picture);
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string copy = good;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    // The writer puts 24 bytes of pixels after the header, then the directory of 9 entries.
    const size_t ifd = 8 + 24, entry = ifd + 2;
    auto value = [&](int index) { return entry + 12 * static_cast<size_t>(index) + 8; };
    struct Case {
        std::string name, bytes;
        bool describes;  // true: the header is fine but the pixel data is not
        // libtiff reads more than the baseline reader: other depths, compressions (whose data
        // then fails to decode), strip sizes it mends.
        enum { likeBaseline, reads, describesOnly } libtiff;
    };
    const Case cases[] = {
        {"empty", "", false, Case::likeBaseline},
        {"header only", good.substr(0, 8), false, Case::likeBaseline},
        {"bad magic", patched(0, "IX"), false, Case::likeBaseline},
        {"wrong version", patched(2, std::string("\x2B\0", 2)), false, Case::likeBaseline},
        {"directory past the end", patched(4, le32(0x7FFFFF00)), false, Case::likeBaseline},
        {"directory at 2^31", patched(4, le32(0x80000000u)), false, Case::likeBaseline},
        {"cut directory", good.substr(0, entry + 40), false, Case::likeBaseline},
        {"width 0", patched(value(0), le32(0)), false, Case::likeBaseline},
        {"huge picture", patched(value(0), le32(0x7FFFFFFF)), false, Case::likeBaseline},
        {"compressed", patched(value(3), std::string("\x05\0", 2)), false, Case::describesOnly},
        {"2-bit samples", patched(value(2), std::string("\x02\0", 2)), false, Case::reads},
        {"unknown photometric", patched(value(4), std::string("\x09\0", 2)), false,
         Case::likeBaseline},
        {"strip past the end", patched(value(5), le32(0x7FFFFFF0)), false, Case::likeBaseline},
        {"short strip count", patched(value(8), le32(10)), true, Case::reads},
        {"pixels cut short", good.substr(0, 8 + 20), false, Case::likeBaseline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tiffPath = writeScratchFile("bad.tif", c.bytes);
        std::string epsPath = writeScratchFile("bad.eps", binaryEps(c.bytes));
        FileDescription description;
        int32_t described = sibling.describe(tiffPath, description).code();
        krn::Bitmap direct, wrapped;
        int32_t loaded = sibling.load(tiffPath, direct).code();
        int32_t loadedEps = filter.load(epsPath, wrapped).code();
#if defined(EPSFILT_SIBLING_LIBTIFF)
        bool headerFine = c.describes || c.libtiff == Case::describesOnly;
        bool reads = c.libtiff == Case::reads;
        EXPECT_EQ(described, headerFine || reads ? fltSuccess : fltNotRecognized);
        EXPECT_EQ(loaded, reads ? fltSuccess : headerFine ? errRead : errFormat);
        EXPECT_EQ(loadedEps, reads ? fltSuccess : headerFine ? errRead : errFormat);
#else
        EXPECT_EQ(described, c.describes ? fltSuccess : fltNotRecognized);
        EXPECT_EQ(loaded, c.describes ? errRead : errFormat);
        EXPECT_EQ(loadedEps, c.describes ? errRead : errFormat);
#endif
    }
}

// A header alone may claim a picture whose one scanline takes gigabytes (this one, found by
// fuzzing, 1819239171 pixels a row): describing it must cost what the file does, and a load must
// be refused without first asking for the scanline.
TEST_F(Sibling, AHugeScanlineIsNotMadeToDescribe) {
    const std::string tiff(
        "\x49\x49\x2a\x00\x08\x00\x00\x00\x08\x00\x00\x01\x04\x00\x01\x00"
        "\x00\x00\x03\x63\x6f\x6c\x6f\x72\x69\x6d\x61\x67\x65\x00\x00\x14"
        "\x00\x00\x02\x01\x03\x00\x21\x00\x00\x00\x04\x00\x00\x00\x06\x01"
        "\x03\x00\x01\x00\x00\x00\x00\x00\x01\x00\x01\x01\x03\x00\x01\x00"
        "\x00\x00\x03\x02\x00\x00\x06\x01\x03\x00\x00\x00\x00\x00\x00\x0a"
        "\x00\x63\x11\x01\x04\x00\xe6\x00\x00\x00\x00\x00\x00\x00\x0a\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x0a\x00\x63",
        106);
    std::string tiffPath = writeScratchFile("wide.tif", tiff);
    std::string epsPath = writeScratchFile("wide.eps", binaryEps(tiff));
    const int64_t kSmall = int64_t{1} << 20;
    for (const std::string* path : {&tiffPath, &epsPath}) {
        SCOPED_TRACE(*path);
        krn::Filter& module = path == &tiffPath ? sibling : filter;
        FileDescription description;
        krnTestResetPeak();
        int64_t live = krnTestLiveBytes();
        (void)module.describe(*path, description);
        EXPECT_LT(krnTestPeakBytes() - live, kSmall);
        krn::Bitmap bitmap;
        krnTestResetPeak();
        EXPECT_LT(module.load(*path, bitmap).code(), 0);
        EXPECT_LT(krnTestPeakBytes() - live, kSmall);
    }
}

#if defined(EPSFILT_SIBLING_LIBTIFF)
// Rewrites the value of `tag` in the little-endian TIFF's first directory (SHORT or LONG).
void patchTag(std::string& tiff, uint16_t tag, uint32_t value) {
    auto at = [&](size_t i) { return static_cast<uint8_t>(tiff[i]); };
    size_t ifd = at(4) | at(5) << 8 | size_t{at(6)} << 16 | size_t{at(7)} << 24;
    size_t count = at(ifd) | at(ifd + 1) << 8;
    for (size_t k = 0; k < count; ++k) {
        size_t entry = ifd + 2 + 12 * k;
        if ((at(entry) | at(entry + 1) << 8) != tag) continue;
        bool isShort = at(entry + 2) == 3;
        for (size_t b = 0; b < (isShort ? 2u : 4u); ++b) {
            tiff[entry + 8 + b] = static_cast<char>(value >> (8 * b) & 0xFF);
        }
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// Compressed data that could not give a thousandth of the picture its header claims: the sibling
// turns it down when describing, before the kernel's bitmap is sized from the description, and
// a load asks for no memory of the claimed size. Pictures whose data do fill them at the
// greatest expansion each compression has (PackBits rows of zeros give exactly 64 bytes a byte)
// are read.
TEST_F(Sibling, CompressedDataMustBeAbleToFillThePicture) {
    struct Claim {
        const char* name;
        int32_t bitsPerPixel;
        Photometric photometric;
        uint16_t compression;
        uint16_t photometricAs;  // what the header is made to say
        uint16_t compressionAs;
    };
    const Claim claims[] = {
        {"LZW grey", 8, blackIsZero, compressionLzw, blackIsZero, compressionLzw},
        {"deflate grey", 8, blackIsZero, 8, blackIsZero, 8},
        {"PackBits palette", 8, palette, compressionPackBits, palette, compressionPackBits},
        {"LZW YCbCr", 24, rgb, compressionLzw, 6, compressionLzw},
        {"old-style JPEG YCbCr", 24, rgb, compressionLzw, 6, 6},
    };
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.name);
        TestPicture tiny = patternPicture("tiny", 1, 1, c.bitsPerPixel, c.photometric, 21);
        std::string tiff = libtiffTiff(tiny, TiffLayout{false, 0, 0, c.compression});
        ASSERT_FALSE(tiff.empty());
        patchTag(tiff, 256, 16384);
        patchTag(tiff, 257, 16384);
        patchTag(tiff, 278, 16384);
        patchTag(tiff, 259, c.compressionAs);
        patchTag(tiff, 262, c.photometricAs);
        std::string tiffPath = writeScratchFile("claims.tif", tiff);
        std::string epsPath = writeScratchFile("claims.eps", binaryEps(tiff));
        for (const std::string* path : {&tiffPath, &epsPath}) {
            SCOPED_TRACE(*path);
            krn::Filter& module = path == &tiffPath ? sibling : filter;
            FileDescription description;
            EXPECT_EQ(module.describe(*path, description), fltNotRecognized);
            krn::Bitmap bitmap;
            int64_t live = krnTestLiveBytes();
            krnTestResetPeak();
            EXPECT_EQ(module.load(*path, bitmap), errFormat);
            EXPECT_LT(krnTestPeakBytes() - live, int64_t{1} << 20);
        }
    }

    for (uint16_t compression :
         {uint16_t{compressionLzw}, uint16_t{8 /* deflate */}, uint16_t{compressionPackBits}}) {
        SCOPED_TRACE(compression);
        TestPicture zeros = patternPicture("zeros", 1024, 1024, 8, blackIsZero, 22);
        for (std::string& row : zeros.rows) row.assign(row.size(), '\0');
        std::string full = libtiffTiff(zeros, TiffLayout{false, 0, 0, compression});
        std::string fullPath = writeScratchFile("zeros.tif", full);
        std::string fullEps = writeScratchFile("zeros.eps", binaryEps(full));
        if (compression == compressionPackBits) {
            ASSERT_LT(full.size(), 16384u + 1024u) << "at the greatest expansion";
        }
        for (const std::string* path : {&fullPath, &fullEps}) {
            SCOPED_TRACE(*path);
            krn::Filter& module = path == &fullPath ? sibling : filter;
            FileDescription description;
            EXPECT_EQ(module.describe(*path, description), fltSuccess);
            krn::Bitmap bitmap;
            ASSERT_EQ(module.load(*path, bitmap), fltSuccess);
            EXPECT_EQ(differences(zeros, bitmap), "");
        }
    }
}
// A tile far larger than the picture (found by fuzzing: 16400 x 31233 tiles over 17 x 16
// pixels, in a code with no bound the data could be held to) would have its 2 GB buffer made
// from the header alone, and so would a tile of 1255 samples a pixel (found so too); and a code
// the library lacks decodes nothing. None is described, and a load asks for no memory of the
// claimed size.
TEST_F(Sibling, HugeTilesAndUnknownCodesAreNotDescribed) {
    TestPicture picture = patternPicture("tiles", 17, 16, 8, blackIsZero, 23);
    struct Case {
        const char* name;
        uint32_t tileWidth, tileLength;
        uint16_t compression;
        uint16_t samples;
    };
    const Case cases[] = {
        {"huge tile, LZMA", 16400, 31233, 34925, 1},
        {"1255 samples a pixel, LZMA", 16, 65040, 34925, 1255},
        {"unknown code", 16, 16, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tiff = libtiffTiff(picture, TiffLayout{false, 0, 16, 8 /* deflate */});
        ASSERT_FALSE(tiff.empty());
        patchTag(tiff, 322, c.tileWidth);
        patchTag(tiff, 323, c.tileLength);
        patchTag(tiff, 259, c.compression);
        patchTag(tiff, 277, c.samples);
        std::string tiffPath = writeScratchFile("tiles.tif", tiff);
        std::string epsPath = writeScratchFile("tiles.eps", binaryEps(tiff));
        for (const std::string* path : {&tiffPath, &epsPath}) {
            SCOPED_TRACE(*path);
            krn::Filter& module = path == &tiffPath ? sibling : filter;
            FileDescription description;
            EXPECT_EQ(module.describe(*path, description), fltNotRecognized);
            krn::Bitmap bitmap;
            int64_t live = krnTestLiveBytes();
            krnTestResetPeak();
            EXPECT_EQ(module.load(*path, bitmap), errFormat);
            EXPECT_LT(krnTestPeakBytes() - live, int64_t{1} << 20);
        }
    }
}

#endif

// The same table straight through the baseline reader on every build, so that the reader the
// Windows sibling uses is checked under the native sanitizers too.
TEST_F(Sibling, BaselineReaderDirectly) {
    const TiffLayout layouts[] = {{false, 0}, {true, 3}};
    for (const TestPicture& picture : basePictures()) {
        for (const TiffLayout& layout : layouts) {
            SCOPED_TRACE(picture.name + (layout.bigEndian ? " MM" : " II"));
            std::string path = writeScratchFile("direct.tif", baselineTiff(picture, layout));
            int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
            ASSERT_GE(handle, 0);
            void* state = nullptr;
            TiffPicture seen;
            memset(&seen, 0, sizeof seen);
            ASSERT_EQ(baselineTiffDecoder().open(handle, &state, &seen), fltSuccess);
            EXPECT_EQ(seen.width, picture.width);
            EXPECT_EQ(seen.height, picture.height);
            EXPECT_EQ(seen.bitsPerPixel, picture.bitsPerPixel);
            std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 4 + 16);
            for (int32_t y = 0; y < picture.height; ++y) {
                ASSERT_EQ(baselineTiffDecoder().readRow(state, y, row.data()), fltSuccess);
                const std::string& want = picture.rows[static_cast<size_t>(y)];
                EXPECT_EQ(memcmp(row.data(), want.data(), want.size()), 0) << "row " << y;
            }
            baselineTiffDecoder().close(state);
            krnClose(handle);
        }
    }
}

// Each thread loads its own binary EPS and its own PostScript-image file, in turns.
TEST_F(Sibling, EightThreadsLoadAtOnce) {
    std::vector<TestPicture> pictures = basePictures();
    pictures.resize(8);
    const int32_t imageDepths[] = {1, 4, 8, 24, 32, 8, 4, 1};
    std::vector<testing_support::SampleImage> images;
    std::vector<std::string> paths, imagePaths;
    for (size_t t = 0; t < pictures.size(); ++t) {
        const TestPicture& picture = pictures[t];
        TiffLayout layout = {picture.width % 2 == 0, 2};
        paths.push_back(writeScratchFile("thread-" + picture.name + ".eps",
                                         binaryEps(baselineTiff(picture, layout))));
        images.push_back(
            testing_support::postScriptImage(static_cast<int32_t>(5 + t), 4, imageDepths[t]));
        imagePaths.push_back(
            writeScratchFile("thread-image" + std::to_string(t) + ".eps", images.back().file));
    }
    std::vector<std::string> failures(pictures.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < pictures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25 && failures[t].empty(); ++round) {
                krn::Bitmap preview, image;
                int32_t status = filter.load(paths[t], preview).code();
                int32_t imageStatus = filter.load(imagePaths[t], image).code();
                const testing_support::SampleImage& sample = images[t];
                if (status != fltSuccess || imageStatus != fltSuccess) {
                    failures[t] =
                        "status " + std::to_string(status) + " " + std::to_string(imageStatus);
                } else {
                    failures[t] = differences(pictures[t], preview) +
                                  rowDifferences(sample.width, sample.height, sample.bitsPerPixel,
                                                 sample.rows, image);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < pictures.size(); ++t) EXPECT_EQ(failures[t], "") << pictures[t].name;
}

}  // namespace
