// The proof that the loaded greys are the ones the samples mean: a PostScript interpreter draws
// the same file, one device pixel per sample, and every pixel must equal the loaded bitmap's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "support/files.h"

namespace {

#ifndef _WIN32
// A drawn page read from the binary PBM, PGM or PPM the interpreter's pnmraw device writes
// (it picks the one the page needs); greys only, so a coloured pixel is a failure.
bool readGreyPage(const std::string& bytes, int32_t* width, int32_t* height,
                  std::vector<uint8_t>* grey, std::string* problem) {
    // The stream is used only for the header; its position afterwards tells where the samples
    // begin.
    std::istringstream in(bytes);
    // The header's fields, passing over "#" comment lines between them.
    auto field = [&in](auto* value) {
        // Comment lines may follow one another, so the check repeats after each one. White space
        // goes first, because peek must see the first byte of a field or a '#'.
        while ((in >> std::ws).peek() == '#')
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        in >> *value;
    };
    std::string magic;
    int32_t maximum = 1;
    field(&magic);
    field(width);
    field(height);
    // P4 has no maximum field: reading one would eat sample bytes. The preset 1 then stands for it
    // in the check below.
    if (magic != "P4") field(&maximum);
    // Exactly one byte is taken. Skipping white space in general would also swallow leading
    // samples that happen to equal a blank or a newline, such as 0x20 or 0x0A.
    in.get();  // the one white-space byte before the samples
    if (!in || (magic != "P4" && magic != "P5" && magic != "P6") ||
        maximum != (magic == "P4" ? 1 : 255)) {
        *problem = "not a binary 8-bit PNM page";
        return false;
    }
    const std::string data = bytes.substr(static_cast<size_t>(in.tellg()));
    // P4 packs eight pixels to a byte and pads each row to a whole byte, so 13 pixels take 2
    // bytes. A 16-pixel row takes 2 bytes in P4, 16 in P5 and 48 in P6.
    const size_t rowBytes = magic == "P4" ? (*width + 7) / 8 : *width * (magic == "P6" ? 3 : 1);
    if (data.size() < rowBytes * *height) {
        *problem = "the page ends early";
        return false;
    }
    for (int32_t y = 0; y < *height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(data.data()) + rowBytes * y;
        for (int32_t x = 0; x < *width; ++x) {
            if (magic == "P4") {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
                grey->push_back((row[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255);  // 1 is black
            } else if (magic == "P5") {
                grey->push_back(row[x]);
            } else if (row[3 * x] == row[3 * x + 1] && row[3 * x + 1] == row[3 * x + 2]) {
                grey->push_back(row[3 * x]);
            } else {
                *problem = "a coloured pixel";
                return false;
            }
        }
    }
    return true;
}
#endif

TEST(DrawnByAnInterpreter, LoadedGreysEqualTheDrawnOnes) {
#ifdef _WIN32
    GTEST_SKIP() << "the interpreter runs in the native build";
#else
    ASSERT_EQ(system("gs --version >/dev/null 2>&1"), 0)
        << "Ghostscript (gs) is needed to draw the files";
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    const struct {
        int bits;
        std::string rows;  // two rows of 16 samples
    } cases[] = {
        {4, "0123456789ABCDEF\nFEDCBA9876543210\n"},  // every level, both ways
        {1, "A5C3\n0FF0\n"},
        {8, "00102030405060708090A0B0C0D0E0F0\nFF7F80010203FEFD11223344556677EE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        // Bytes in one row of 16 samples, the length readhexstring fills at each call: 8 at 4
        // bits, 2 at 1 bit, 16 at 8 bits. Each row in the table has twice that many hex digits.
        const std::string rowBytes = std::to_string(16 * c.bits / 8);
        // The negative height in the matrix puts the first row of digits at the top of the page,
        // so row 0 of the drawing is the first text row.
        const std::string eps =
            testing_support::writeScratchFile("drawn.eps",
                                              "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 16 2\n"
                                              "/picstr " +
                                                  rowBytes +
                                                  " string def\n16 2 scale\n"
                                                  "16 2 " +
                                                  std::to_string(c.bits) +
                                                  " [16 0 0 -2 0 2] {currentfile picstr "
                                                  "readhexstring pop} image\n" +
                                                  c.rows + "showpage\n");
        const std::string page = testing_support::scratchFolder() + "/drawn.pnm";
        // At 72 dots per inch a point is one pixel, and the crop to the bounding box leaves a page
        // of 16 by 2 pixels.
        const std::string command =
            "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnmraw -r72 "
            "-dEPSCrop -sOutputFile='" +
            page + "' '" + eps + "'";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        int32_t width = 0, height = 0;
        std::vector<uint8_t> drawn;
        std::string problem;
        ASSERT_TRUE(
            readGreyPage(testing_support::readFile(page), &width, &height, &drawn, &problem))
            << problem;
        // The comparison below indexes the drawn greys with a fixed width of 16, so both sizes
        // must hold before it runs.
        ASSERT_EQ(width, 16);
        ASSERT_EQ(height, 2);

        krn::Bitmap bitmap;
        ASSERT_EQ(filter.load(eps, bitmap), fltSuccess);
        ASSERT_EQ(bitmap.bitsPerPixel(), c.bits);
        int mismatches = 0;
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                const int drawnGrey = drawn[static_cast<size_t>(y) * 16 + x];
                // Only the first five mismatches are printed, but all are counted. The count goes
                // up only when the greys differ, because && stops before it otherwise.
                if (bitmap.grey(y, x) != drawnGrey && ++mismatches <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": drawn " << drawnGrey
                                  << ", loaded " << bitmap.grey(y, x);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
#endif
}

}  // namespace
