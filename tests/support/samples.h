// Small sample files for the reliability tests: PostScript-image EPS files of every depth the
// loader handles, and binary EPS files around an uncompressed grey TIFF preview. Samples are
// ramps, so that misplaced or repeated bytes show.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace testing_support {

struct SampleImage {
    std::string file;  // the whole file's bytes
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    std::vector<std::string> rows;  // the row bytes the file's samples give, top row first
};

// An EPS file whose image is drawn by `image` (1, 4 and 8 bits) or `colorimage` (24 bits: 3
// components, 32 bits: 4), with hexadecimal sample lines of at most 16 digits.
SampleImage postScriptImage(int32_t width, int32_t height, int32_t bitsPerPixel);

// A little-endian baseline TIFF, 8-bit grey (black is zero), one uncompressed strip.
std::string greyTiff(int32_t width, int32_t height);

// A binary EPS file (30-byte header, a PostScript section, then the TIFF section) whose
// preview is greyTiff(width, height). `rows` hold the TIFF's samples.
SampleImage binaryEpsWithPreview(int32_t width, int32_t height);

}  // namespace testing_support
