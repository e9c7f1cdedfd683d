// The command's reader of the raster EPS files that programs write. It reads the PostScript
// text without running it: a tokeniser and an evaluator of the operators that have no side
// effects find the file's one image, its parameters and its data, and a decoder turns the data
// into the picture PostScript draws. A file that paints anything beside its image, or whose
// image depends on what only an interpreter could compute, is refused with the reason. Nothing
// here belongs to the filter module, and it includes nothing of the filter's folders.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "epsraster/image_call.h"

namespace epsraster {

// Limits of one reading. The pixel limit is the command's --max-pixels.
struct Limits {
    int64_t maxPixels = int64_t{1} << 28;
};

// How the stored image stands on the page: the eight axis-aligned placements. `turned` swaps
// width and height (a quarter turn); the mirrors apply after it.
struct Placement {
    bool turned = false;
    bool mirrorX = false;  // columns right to left
    bool mirrorY = false;  // rows bottom to top (the stored first row drawn lowest)
};

struct Description {
    int32_t width = 0;   // of the picture as drawn, one pixel a sample
    int32_t height = 0;
    ColourSpace colour = ColourSpace::Grey;
    ColourSpace paletteBase = ColourSpace::Grey;  // Indexed only
    int32_t bitsPerComponent = 8;                 // as stored
    bool bilevel = false;                         // 1-bit grey or an imagemask
    std::string form;                             // "dictionary image", "colorimage", ...
    std::vector<std::string> filters;             // display names, the one nearest the file first
    Placement placement;
    ImageCall call;
};

// The picture as decoded: rows top first, as the page shows them. Samples are 8 bits: one a
// pixel for grey (bilevel pictures 0 or 255) and for Indexed (the index, `palette` holding the
// table as R,G,B or grey triplets per the base), three for RGB, four for CMYK.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> palette;
};

// Each returns an empty string on success and otherwise the reason in words a user reads,
// e.g. "it paints vector art or text beside its image", "it draws 3 images", "its image's
// parameters are computed by the program", "it holds no raster image", "the image data end at
// row 17 of 48".
std::string describeRasterFile(const std::string& path, const Limits& limits,
                               Description& description);
std::string readRasterFile(const std::string& path, const Limits& limits,
                           Description& description, Picture& picture);

}  // namespace epsraster
