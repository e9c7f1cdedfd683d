// Test pictures for the preview branch and the sibling: a small writer of uncompressed strip
// TIFFs (either byte order), binary EPS files wrapped around a TIFF, and on the native build
// TIFFs written by libtiff with other compressions and layouts.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/kernel_state.h"

namespace preview_fixtures {

enum Photometric : uint16_t { whiteIsZero = 0, blackIsZero = 1, rgb = 2, palette = 3, cmyk = 5 };

struct TestPicture {
    std::string name;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;  // 1, 4, 8 (one sample), 24 (RGB) or 32 (CMYK, libtiff only)
    Photometric photometric;
    std::vector<std::string> rows;    // packed row bytes as the bitmap holds them
    std::vector<uint16_t> colourMap;  // palette pictures: all reds, then greens, then blues
};

// A picture of the given shape whose rows hold a pattern that differs from row to row and from
// picture to picture (`seed`).
TestPicture patternPicture(const std::string& name, int32_t width, int32_t height,
                           int32_t bitsPerPixel, Photometric photometric, uint32_t seed);

// The colour table the loaded bitmap must carry: blue, green, red per entry; empty for RGB.
// A 1-bit picture is loaded with 0 black and 1 white whatever its photometric.
std::vector<uint32_t> expectedColours(const TestPicture& picture);
// The rows the loaded bitmap must hold: the picture's, inverted for a 1-bit white-is-zero one.
std::vector<std::string> expectedRows(const TestPicture& picture);

// TIFF compression codes.
enum : uint16_t { compressionNone = 1, compressionLzw = 5, compressionPackBits = 32773 };

struct TiffLayout {
    bool bigEndian = false;
    int32_t rowsPerStrip = 0;  // 0: the whole picture in one strip
    int32_t tileSize = 0;      // square tiles of this side (a multiple of 16) instead of strips
    uint16_t compression = compressionNone;  // the test's writer: none, LZW or PackBits
    uint16_t orientation = 1;                // the Orientation tag, 1 to 8 (1 is not written)
};

// A TIFF written by the test itself. Compressed data is plain but valid: PackBits as literal
// runs, row by row, and LZW as literal codes with a clear code often enough that codes stay 9
// bits wide.
std::string baselineTiff(const TestPicture& picture, const TiffLayout& layout = {});

// The picture's pixels as R, G, B bytes, top row first, decoded from its rows and colour map by
// the TIFF rules: grey scaled to 0..255 (reversed for white-is-zero), a colour map taken as
// 8-bit values when every entry is below 256 and by its high byte otherwise.
std::vector<uint8_t> expectedRgb(const TestPicture& picture);
// R, G, B pixels of a picture stored in `orientation` as it is shown: libtiff's RGBA reader
// mirrors those whose first column is at the right (2, 3, 6, 7) and flips those whose first row
// is at the bottom (3, 4, 7, 8), and swaps no rows for columns.
std::vector<uint8_t> shownRgb(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                              uint16_t orientation);

// A binary EPS file: the 30-byte header, a short PostScript section, then `tiff`. The header's
// TIFF offset and length can be overridden to describe something else.
std::string binaryEps(const std::string& tiff);
std::string binaryEpsHeader(uint32_t postScriptOffset, uint32_t postScriptLength,
                            uint32_t tiffOffset, uint32_t tiffLength);

// What a test must find as it was at its end: live kernel allocations, open handles and the
// calling thread's current I/O routines (support/kernel_state.h).
class KernelState {
public:
    KernelState();
    void expectUnchanged() const;  // reports through GoogleTest

private:
    testing_support::KernelState state_;
};

// A test over the built filter and sibling modules that must end with the kernel as it began.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;  // turns faults off, then compares

    static krn::Filter filter, sibling;
    KernelState before;
};

// A zeroed request for `handle` that describes into `description`.
FileInfoRequest infoRequest(int32_t handle, FileDescription* description);

// The bytes of a little-endian 32-bit value.
std::string le32(uint32_t value);

// A preview the fault walks run over: a small pattern picture in the given layout.
struct WalkCase {
    const char* name;
    int32_t bitsPerPixel;  // as TestPicture
    Photometric photometric;
    TiffLayout layout;
};
void PrintTo(const WalkCase& c, std::ostream* out);
// The case's name, as a test name.
std::string walkCaseName(const ::testing::TestParamInfo<WalkCase>& info);
// The binary EPS file around the case's TIFF.
std::string walkCaseFile(const WalkCase& c);

#if defined(EPSFILT_SIBLING_LIBTIFF)
enum class LibTiffStyle { lzw, packBitsBigEndian, tiled };
// The picture written by libtiff; a tiled picture comes back through the RGBA conversion.
std::string libtiffTiff(const TestPicture& picture, LibTiffStyle style);
// The picture written by libtiff in the given layout, with any compression libtiff writes.
std::string libtiffTiff(const TestPicture& picture, const TiffLayout& layout);
// libtiff's own RGBA decoding of the TIFF at `path` as R, G, B bytes, top row first; empty when
// libtiff cannot read it.
std::vector<uint8_t> libtiffRgb(const std::string& path);
#endif

}  // namespace preview_fixtures
