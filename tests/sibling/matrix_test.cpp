// Previews in the layouts real files use: strips and tiles, each uncompressed, PackBits and LZW,
// over 1-bit pictures of either photometric, 8-bit grey, palettes with 8-bit and 16-bit colour
// maps, and RGB. Each is described and loaded through a binary EPS and through the sibling alone,
// and the loaded bitmap, expanded through its colour table, must give the same R, G, B as an
// independent decode: the test's own for the TIFFs it writes, libtiff's RGBA reader for the
// TIFFs libtiff writes. A sibling that does not read a layout (the baseline reader of the
// Windows build reads uncompressed strips only) must refuse it with a status and no rows.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "sibling/tiff_decoder.h"
#include "support/files.h"
#include "support/preview_fixtures.h"

using namespace preview_fixtures;
using testing_support::writeScratchFile;

namespace {

// Colour maps: 8-bit values as some writers store them, and 16-bit values that are multiples
// of 256 as others do, with a few entries whose low byte is not 0.
void setColourMap(TestPicture& picture, bool sixteenBit) {
    size_t entries = size_t{1} << picture.bitsPerPixel;
    picture.colourMap.clear();
    for (size_t channel = 0; channel < 3; ++channel) {
        for (size_t k = 0; k < entries; ++k) {
            auto value = static_cast<uint16_t>((k * 37 + channel * 91 + 5) % 256);
            if (sixteenBit) value = static_cast<uint16_t>(value << 8 | (k % 7 == 0 ? 0xFF : 0));
            picture.colourMap.push_back(value);
        }
    }
}

std::vector<TestPicture> matrixPictures() {
    const int32_t width = 37, height = 21;  // partial tiles on both edges, odd row lengths
    std::vector<TestPicture> pictures = {
        patternPicture("white1", width, height, 1, whiteIsZero, 31),
        patternPicture("black1", width, height, 1, blackIsZero, 32),
        patternPicture("grey8", width, height, 8, blackIsZero, 33),
        patternPicture("palette8bit", width, height, 8, palette, 34),
        patternPicture("palette16bit", width, height, 8, palette, 35),
        patternPicture("rgb", width, height, 24, rgb, 36),
    };
    setColourMap(pictures[3], false);
    setColourMap(pictures[4], true);
    return pictures;
}

struct MatrixLayout {
    const char* name;
    TiffLayout layout;
};

const MatrixLayout kLayouts[] = {
    {"strips-none", {false, 3, 0, compressionNone}},
    {"strips-packbits", {true, 3, 0, compressionPackBits}},
    {"strips-lzw", {false, 3, 0, compressionLzw}},
    {"tiles-none", {false, 0, 16, compressionNone}},
    {"tiles-packbits", {true, 0, 16, compressionPackBits}},
    {"tiles-lzw", {false, 0, 16, compressionLzw}},
};

// What the baseline reader reads: uncompressed strips.
bool baselineReads(const TiffLayout& layout) {
    return layout.tileSize == 0 && layout.compression == compressionNone;
}

// The Windows build's sibling is the baseline reader; the native one reads every layout.
bool moduleReads(const TiffLayout& layout) {
#if defined(EPSFILT_SIBLING_LIBTIFF)
    (void)layout;
    return true;
#else
    return baselineReads(layout);
#endif
}

// One pixel of a palette-depth row.
uint32_t indexAt(const uint8_t* row, int32_t x, int32_t bits) {
    int32_t bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Appends row `row` as R, G, B through `colours`; false when an index is outside the table or
// the depth is not one a preview is loaded at.
bool appendRgb(const uint8_t* row, int32_t width, int32_t bits, const RgbQuad* colours,
               int32_t colourCount, std::vector<uint8_t>& out) {
    for (int32_t x = 0; x < width; ++x) {
        if (bits == 24) {
            out.insert(out.end(), row + 3 * x, row + 3 * x + 3);
            continue;
        }
        if (bits != 1 && bits != 4 && bits != 8) return false;
        uint32_t index = indexAt(row, x, bits);
        if (index >= static_cast<uint32_t>(colourCount)) return false;
        out.insert(out.end(), {colours[index].red, colours[index].green, colours[index].blue});
    }
    return true;
}

// The loaded bitmap as R, G, B; empty when it is not whole.
std::vector<uint8_t> bitmapRgb(const krn::Bitmap& bitmap) {
    std::vector<uint8_t> out;
    if (bitmap.rowsDelivered() != bitmap.height()) return {};
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        if (!appendRgb(bitmap.row(y), bitmap.width(), bitmap.bitsPerPixel(),
                       bitmap.descriptor.colourTable, bitmap.descriptor.colourCount, out)) {
            return {};
        }
    }
    return out;
}

class PreviewMatrix : public ModuleTest {
protected:
    // The TIFF through a binary EPS and alone through the sibling module: both give `expected`
    // when the module reads the layout, and are refused with no rows otherwise.
    void expectModules(const std::string& tiff, const std::vector<uint8_t>& expected, bool reads,
                       const std::string& label) {
        std::string epsPath = writeScratchFile(label + ".eps", binaryEps(tiff));
        std::string tiffPath = writeScratchFile(label + ".tif", tiff);
        for (const std::string* path : {&epsPath, &tiffPath}) {
            const krn::Filter& module = path == &epsPath ? filter : sibling;
            SCOPED_TRACE(*path);
            FileDescription description;
            krn::Bitmap bitmap;
            int32_t described = module.describe(*path, description).code();
            int32_t loaded = module.load(*path, bitmap).code();
            if (!reads) {
                EXPECT_EQ(described, fltNotRecognized);
                EXPECT_EQ(loaded, errFormat);
                EXPECT_EQ(bitmap.rowsDelivered(), 0);
                continue;
            }
            ASSERT_EQ(described, fltSuccess);
            ASSERT_EQ(loaded, fltSuccess);
            EXPECT_EQ(description.formatCode,
                      path == &epsPath ? int32_t{formatEpsPreview} : int32_t{kTiffFormatCode});
            EXPECT_EQ(description.width, bitmap.width());
            EXPECT_EQ(description.height, bitmap.height());
            EXPECT_EQ(description.bitsPerPixel, bitmap.bitsPerPixel());
            EXPECT_EQ(description.imageSize, bitmap.stride() * bitmap.height());
            EXPECT_TRUE(bitmapRgb(bitmap) == expected) << "pixels differ";
        }
    }
};

// The baseline reader straight on the TIFF at `path`: the picture as R, G, B through the colour
// table it reports, or empty with `status` set to what open or a row returned.
std::vector<uint8_t> baselineRgb(const std::string& path, int32_t* status) {
    int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    if (handle < 0) {
        *status = errOpen;
        return {};
    }
    void* state = nullptr;
    TiffPicture picture;
    memset(&picture, 0, sizeof picture);
    *status = baselineTiffDecoder().open(handle, &state, &picture);
    std::vector<uint8_t> out;
    if (*status == fltSuccess) {
        std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 4 + 16);
        for (int32_t y = 0; y < picture.height && *status == fltSuccess; ++y) {
            *status = baselineTiffDecoder().readRow(state, y, row.data());
            if (*status == fltSuccess && picture.invertRows) {
                for (uint8_t& byte : row) byte = static_cast<uint8_t>(~byte);
            }
            if (*status == fltSuccess &&
                !appendRgb(row.data(), picture.width, picture.bitsPerPixel, picture.colours,
                           picture.bitsPerPixel == 24 ? 0 : picture.colourCount, out)) {
                *status = errFormat;
            }
        }
        baselineTiffDecoder().close(state);
    }
    krnClose(handle);
    if (*status != fltSuccess) out.clear();
    return out;
}

void expectBaseline(const std::string& path, const std::vector<uint8_t>& expected, bool reads) {
    int32_t status = errFormat;
    std::vector<uint8_t> rgb = baselineRgb(path, &status);
    if (reads) {
        EXPECT_EQ(status, fltSuccess);
        EXPECT_TRUE(rgb == expected) << "baseline reader's pixels differ";
    } else {
        EXPECT_EQ(status, fltNotRecognized) << "the baseline reader refuses the layout";
    }
}

// The TIFFs the test writes, on every build: the expected pixels are decoded by the test from
// the picture's own samples and colour map (and checked against libtiff where it is built).
TEST_F(PreviewMatrix, TestWrittenTiffsInEveryLayout) {
    for (const TestPicture& picture : matrixPictures()) {
        std::vector<uint8_t> expected = expectedRgb(picture);
        for (const MatrixLayout& layout : kLayouts) {
            std::string label = picture.name + "-" + layout.name;
            SCOPED_TRACE(label);
            std::string tiff = baselineTiff(picture, layout.layout);
            std::string path = writeScratchFile("written-" + label + ".tif", tiff);
#if defined(EPSFILT_SIBLING_LIBTIFF)
            ASSERT_TRUE(libtiffRgb(path) == expected) << "the test's decode is libtiff's";
#endif
            expectModules(tiff, expected, moduleReads(layout.layout), "written-" + label);
            expectBaseline(path, expected, baselineReads(layout.layout));
        }
    }
}

// Every orientation is turned as libtiff's RGBA reader turns it, by every reader and at every
// depth: the baseline reader (the Windows build's sibling) and libtiff's, in strips and tiles.
TEST_F(PreviewMatrix, EveryOrientationIsTurnedAsLibtiffTurnsIt) {
    const MatrixLayout layouts[] = {kLayouts[0], kLayouts[2], kLayouts[5]};
    std::vector<TestPicture> pictures = matrixPictures();
    pictures.push_back(patternPicture("grey4", 37, 21, 4, blackIsZero, 37));
    for (const TestPicture& picture : pictures) {
        for (const MatrixLayout& base : layouts) {
            for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
                std::string label =
                    picture.name + "-" + base.name + "-" + std::to_string(orientation);
                SCOPED_TRACE(label);
                TiffLayout layout = base.layout;
                layout.orientation = orientation;
                std::vector<uint8_t> expected =
                    shownRgb(expectedRgb(picture), picture.width, picture.height, orientation);
                std::string tiff = baselineTiff(picture, layout);
                std::string path = writeScratchFile("turned-" + label + ".tif", tiff);
#if defined(EPSFILT_SIBLING_LIBTIFF)
                ASSERT_TRUE(libtiffRgb(path) == expected) << "the test's turn is libtiff's";
#endif
                expectModules(tiff, expected, moduleReads(layout), "turned-" + label);
                expectBaseline(path, expected, baselineReads(layout));
            }
        }
    }
}

// Kinds the baseline reader does not read (CMYK, a fourth sample after R, G, B) are refused by
// it with a status and no rows, so that the Windows build's sibling turns the preview down
// rather than showing its samples as something else.
TEST_F(PreviewMatrix, KindsTheBaselineReaderLacksAreRefusedThere) {
    const TestPicture pictures[] = {
        patternPicture("cmyk", 37, 21, 32, cmyk, 38),
        patternPicture("rgb-and-a-fourth-sample", 37, 21, 32, rgb, 39),
    };
    for (const TestPicture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        std::string tiff = baselineTiff(picture);
        std::string path = writeScratchFile("lacks-" + picture.name + ".tif", tiff);
        expectBaseline(path, {}, false);
#if !defined(EPSFILT_SIBLING_LIBTIFF)
        expectModules(tiff, {}, false, "lacks-" + picture.name);
#endif
    }
}

#if defined(EPSFILT_SIBLING_LIBTIFF)
// The TIFFs libtiff writes, with libtiff's RGBA reader on the same bytes as the reference.
TEST_F(PreviewMatrix, LibtiffWrittenTiffsMatchLibtiffsRgbaReader) {
    for (const TestPicture& picture : matrixPictures()) {
        for (const MatrixLayout& layout : kLayouts) {
            std::string label = picture.name + "-" + layout.name;
            SCOPED_TRACE(label);
            std::string tiff = libtiffTiff(picture, layout.layout);
            ASSERT_FALSE(tiff.empty());
            std::string path = writeScratchFile("libtiff-" + label + ".tif", tiff);
            std::vector<uint8_t> reference = libtiffRgb(path);
            ASSERT_EQ(reference.size(), size_t(picture.width) * picture.height * 3);
            expectModules(tiff, reference, true, "libtiff-" + label);
            expectBaseline(path, reference, baselineReads(layout.layout));
        }
    }
}
#endif

}  // namespace
