// Saving through the kernel's own routines with the built filter module, and the proof that the
// result is real EPS: a PostScript interpreter draws it sample for sample as the source.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "eps_text.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/files.h"

using testing_support::fileExists;
using testing_support::readFile;

namespace {

// Distinct rows, and distinct columns within a row, so that a flip or a transposition shows.
uint8_t patternAt(int32_t row, int32_t x) { return static_cast<uint8_t>(row * 29 + x * 3 + 1); }

// Fills the rows as they are stored, whatever the order; rowOrder only says how they are to be
// shown. The pattern wraps at 256, yet rows stay distinct up to 256 of them because 29 is odd.
krn::Bitmap patternBitmap(int32_t width, int32_t height, int32_t rowOrder) {
    krn::Bitmap bitmap(width, height, 8);
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t x = 0; x < width; ++x) bitmap.row(row)[x] = patternAt(row, x);
    }
    bitmap.descriptor.rowOrder = rowOrder;
    return bitmap;
}

// The grey of each pixel as it should appear, top row first: a bottom-up bitmap's last stored
// row is its top.
std::vector<std::vector<uint8_t>> picture(const krn::Bitmap& bitmap) {
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t shown = 0; shown < bitmap.height(); ++shown) {
        // With 7 rows stored bottom-up, shown row 0 is stored row 6 and shown row 6 is stored row
        // 0.
        int32_t row =
            bitmap.descriptor.rowOrder == kRowOrderBottomUp ? bitmap.height() - 1 - shown : shown;
        std::vector<uint8_t> samples;
        for (int32_t x = 0; x < bitmap.width(); ++x) {
            samples.push_back(static_cast<uint8_t>(bitmap.grey(row, x)));
        }
        rows.push_back(samples);
    }
    return rows;
}

// Loads the built filter module and checks around each test that no kernel allocation or open
// handle is left over.
class KernelSave : public ::testing::Test {
protected:
    void SetUp() override {
        filter = krn::Filter(testing_support::filterModulePath());
        ASSERT_TRUE(filter);
        // Counted after the filter is loaded, since it stays loaded until after TearDown; what
        // loading itself holds is then in both counts.
        liveBefore = krnTestLiveAllocations();
        handlesBefore = krnTestOpenHandles();
        folder = testing_support::scratchFolder();
    }
    void TearDown() override {
        // Bitmaps local to a test body are already destroyed here, so they cannot upset the
        // balance.
        EXPECT_EQ(krnTestLiveAllocations(), liveBefore);
        EXPECT_EQ(krnTestOpenHandles(), handlesBefore);
    }

    krn::Filter filter;
    std::string folder;
    int32_t liveBefore = 0;
    int32_t handlesBefore = 0;
};

TEST_F(KernelSave, WritesTheWorkingCopysGreyRows) {
    for (int32_t rowOrder : {0, int32_t{kRowOrderBottomUp}}) {
        krn::Bitmap bitmap = patternBitmap(10, 7, rowOrder);
        std::string path = folder + "/kernel.eps";
        ASSERT_EQ(filter.save(path, bitmap), fltSuccess);
        eps_text::Lines lines = eps_text::splitLines(readFile(path));
        ASSERT_TRUE(lines.complete);
        // Ten samples make 20 digits, well under the 120 of a full line, so each of the 7 rows is
        // one line. The other 2 lines are the trailer and showpage.
        ASSERT_EQ(lines.lines.size(), eps_text::kPrologueLines + 7 + 2);
        EXPECT_EQ(lines.lines[1], "%%TemplateBox:0 0 10 7");
        // 10 and 7 samples times 5/4 are 12.5 and 8.75, cut to 12 and 8.
        EXPECT_EQ(lines.lines[2], "%%BoundingBox: 0 0 12 8");
        std::vector<std::vector<uint8_t>> rows = picture(bitmap);
        for (size_t row = 0; row < rows.size(); ++row) {
            EXPECT_EQ(lines.lines[eps_text::kPrologueLines + row],
                      eps_text::expectedRowLines(rows[row]).front())
                << "row " << row << ", row order " << rowOrder;
        }
    }
}

TEST_F(KernelSave, TwentyFourBitsCreatesNoFile) {
    krn::Bitmap bitmap(10, 7, 24);
    std::string path = folder + "/deep.eps";
    // The depth has to be refused before the file is created: even an empty deep.eps would fail
    // the next check.
    EXPECT_EQ(filter.save(path, bitmap, 24), errBitsPerPixel);
    EXPECT_FALSE(fileExists(path));
}

#ifndef _WIN32
// A rendered page read from a binary PGM or PPM file; grey only.
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> grey;
};

// Splits the header into four fields (magic, width, height, maximum), then takes one grey per
// pixel from the bytes after it. On failure the problem is set, and the raster may be partly
// filled.
bool readPnm(const std::string& bytes, Raster& raster, std::string& problem) {
    size_t at = 0;
    std::vector<std::string> fields;
    while (fields.size() < 4 && at < bytes.size()) {
        char c = bytes[at];
        if (c == '#') {
            // Stops on the newline itself, which the white-space branch then passes.
            at = bytes.find('\n', at);
            if (at == std::string::npos) break;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++at;
        } else {
            size_t end = at;
            while (end < bytes.size() && !isspace(static_cast<unsigned char>(bytes[end]))) ++end;
            fields.push_back(bytes.substr(at, end - at));
            at = end;
        }
    }
    // The count is tested first, so a short header never reaches the indexing. P4 is refused: it
    // has no maximum, and its fourth field would be cut from the samples.
    if (fields.size() < 4 || (fields[0] != "P5" && fields[0] != "P6") || fields[3] != "255") {
        problem = "not an 8-bit binary PGM or PPM";
        return false;
    }
    ++at;  // the single white-space byte after the maximum value
    raster.width = atoi(fields[1].c_str());
    raster.height = atoi(fields[2].c_str());
    size_t channels = fields[0] == "P6" ? 3 : 1;
    // Widened before multiplying, so that the product is not computed in 32-bit int.
    size_t pixels = static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height);
    if (bytes.size() - at < pixels * channels) {
        problem = "raster data ends early";
        return false;
    }
    for (size_t i = 0; i < pixels; ++i) {
        const char* p = bytes.data() + at + i * channels;
        if (channels == 3 && (p[0] != p[1] || p[1] != p[2])) {
            problem = "a coloured pixel";
            return false;
        }
        // The cast brings a char that may be signed back to 0..255, as 0xFF must compare as 255.
        raster.grey.push_back(static_cast<uint8_t>(p[0]));
    }
    return true;
}

struct RenderCase {
    int32_t width;
    int32_t height;
    int32_t rowOrder;
};

#endif

TEST_F(KernelSave, PostScriptInterpreterDrawsTheSource) {
#ifdef _WIN32
    GTEST_SKIP() << "the interpreter runs in the native build";
#else
    ASSERT_EQ(system("gs --version >/dev/null 2>&1"), 0)
        << "Ghostscript (gs) is needed to check the written files";
    // The cases take in a single pixel, both row orders, a tall narrow image, and a width of 61,
    // whose 122 digits spill over a 120-digit line.
    const RenderCase cases[] = {{10, 7, 0}, {13, 9, kRowOrderBottomUp}, {64, 40, 0}, {61, 6, 0},
                                {1, 1, 0},  {5, 130, kRowOrderBottomUp}};
    for (const RenderCase& c : cases) {
        std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "-" +
                           std::to_string(c.rowOrder);
        SCOPED_TRACE(name);
        krn::Bitmap bitmap = patternBitmap(c.width, c.height, c.rowOrder);
        std::string eps = folder + "/" + name + ".eps";
        std::string pgm = folder + "/" + name + ".pgm";
        ASSERT_EQ(filter.save(eps, bitmap), fltSuccess);

        // One device pixel per sample: the page is the bounding box, PW x PH points.
        double pictureWidth = c.width * 5 / 4;
        double pictureHeight = c.height * 5 / 4;
        char resolution[64];
        // Each axis has its own resolution because the cut differs: 10 by 7 samples on 12 by 8
        // points need 60 by 63 dots per inch. The fraction is kept for widths such as 13, which
        // needs 58.5.
        snprintf(resolution, sizeof resolution, "%.12gx%.12g", 72.0 * c.width / pictureWidth,
                 72.0 * c.height / pictureHeight);
        std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnmraw -r" +
                              std::string(resolution) + " -dEPSCrop -sOutputFile='" + pgm + "' '" +
                              eps + "'";
        ASSERT_EQ(system(command.c_str()), 0) << command;

        Raster raster;
        std::string problem;
        ASSERT_TRUE(readPnm(readFile(pgm), raster, problem)) << problem;
        // Checked before the loop, which uses the case's size to index the raster.
        ASSERT_EQ(raster.width, c.width);
        ASSERT_EQ(raster.height, c.height);
        std::vector<std::vector<uint8_t>> expected = picture(bitmap);
        int mismatches = 0;
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                uint8_t drawn = raster.grey[static_cast<size_t>(y) * c.width + x];
                // Prints the first five differences only; the total is checked after the loop.
                if (drawn != expected[y][x] && ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": drawn " << int{drawn}
                                  << ", source " << int{expected[y][x]};
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
#endif
}

}  // namespace
