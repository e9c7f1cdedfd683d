// The clip in force at the image: one the reader can tell as a rectangle on the page and that
// cuts into the image refuses the file, since PostScript draws only part of the picture; one
// that holds the image, or one the reader cannot tell, changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "epsraster/find_image.h"

namespace epsraster {
namespace {

const char kClipped[] = "its image is clipped to part of it";

// A 4 x 2 grey image drawn on the page from (10, 20) to (50, 40), after `before`.
std::string clippedImage(const std::string& before) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n" + before +
           "\ngsave 10 20 translate 40 20 scale\n4 2 8 [4 0 0 -2 0 2] <0011223344556677> image\n"
           "grestore showpage\n";
}

std::string find(const std::string& text) {
    ImageCall call;
    return findImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, call);
}

// pdftocairo's rectangle procedure, built of moveto and rlineto.
const char kCairoRe[] =
    "/re { exch dup neg 3 1 roll 5 3 roll moveto 0 rlineto 0 exch rlineto 0 rlineto closepath } "
    "bind def\n";

TEST(Clip, RefusesAnImageAKnownClipCutsInto) {
    const struct {
        const char* what;
        std::string before;
        const char* reason;  // "" when the image is read whole
    } cases[] = {
        {"no clip", "", ""},
        {"a clip holding the image", "0 0 100 100 rectclip", ""},
        {"a clip equal to the image", "10 20 40 20 rectclip", ""},
        {"a clip equal within a thousandth", "10.0005 19.9995 39.9993 20.001 rectclip", ""},
        {"a clip short by a hundredth", "10 20 39.99 20 rectclip", kClipped},
        {"a clip cutting the right side", "10 20 30 20 rectclip", kClipped},
        {"a clip cutting the bottom", "0 25 100 100 rectclip", kClipped},
        {"a clip cutting a corner", "30 30 100 100 rectclip", kClipped},
        {"a clip leaving nothing of it", "60 60 10 10 rectclip", kClipped},
        {"a clip of no area", "10 20 0 0 rectclip", kClipped},
        {"a clip of negative sides", "50 40 -40 -20 rectclip", ""},
        {"a clip through a transform",
         "gsave 10 20 translate 40 20 scale 0 0 0.5 1 rectclip initmatrix", kClipped},
        {"a clip under a quarter turn",
         "gsave 50 0 translate 90 rotate 20 0 20 40 rectclip initmatrix", ""},
        {"a cutting clip under a quarter turn",
         "gsave 50 0 translate 90 rotate 20 0 20 30 rectclip initmatrix", kClipped},
        {"the array form holding it", "[0 0 100 100] rectclip", ""},
        {"the array form cutting it", "[10 20 30 20] rectclip", kClipped},
        {"the array form of two rectangles", "[10 20 30 20 0 0 100 100] rectclip", ""},
        {"a cutting clip undone by grestore", "gsave 10 20 30 20 rectclip grestore", ""},
        {"a cutting clip undone by restore", "save 10 20 30 20 rectclip restore", ""},
        {"a cutting clip undone by cliprestore", "clipsave 10 20 30 20 rectclip cliprestore", ""},
        {"a cutting clip undone by initclip", "10 20 30 20 rectclip initclip", ""},
        {"a clip kept past grestore of a later gsave",
         "10 20 30 20 rectclip gsave 0 0 100 100 rectclip grestore", kClipped},
        {"two clips whose intersection holds it", "0 0 60 100 rectclip 5 0 95 100 rectclip", ""},
        {"two clips cutting it together", "0 0 40 100 rectclip 20 0 80 100 rectclip", kClipped},
        {"a cutting clip and then a larger one", "0 0 30 100 rectclip 0 0 100 100 rectclip",
         kClipped},
        {"a path of four corners holding it",
         "newpath 0 0 moveto 100 0 lineto 100 100 lineto 0 100 lineto closepath clip newpath", ""},
        {"a path of four corners cutting it",
         "newpath 10 20 moveto 40 20 lineto 40 40 lineto 10 40 lineto closepath clip newpath",
         kClipped},
        {"a path of four corners drawn back to the first",
         "newpath 10 20 moveto 10 40 lineto 40 40 lineto 40 20 lineto 10 20 lineto eoclip "
         "newpath",
         kClipped},
        {"a path of four corners left open",
         "10 20 moveto 40 20 lineto 40 40 lineto 10 40 "
         "lineto clip newpath",
         kClipped},
        {"a path of relative lines",
         "10 20 moveto 30 0 rlineto 0 20 rlineto -30 0 rlineto clip "
         "newpath",
         kClipped},
        {"a path after a lone moveto",
         "0 0 moveto 10 20 moveto 30 0 rlineto 0 20 rlineto -30 0 "
         "rlineto clip newpath",
         kClipped},
        {"a rectangle procedure holding it",
         std::string(kCairoRe) + "[1 0 0 -1 0 100] concat 0 0 100 100 re clip newpath initmatrix",
         ""},
        {"a rectangle procedure cutting it",
         std::string(kCairoRe) + "[1 0 0 -1 0 100] concat 10 60 30 20 re clip newpath initmatrix",
         kClipped},
        {"a curved path", "newpath 30 30 5 0 360 arc clip newpath", ""},
        {"a curved path within a known clip", "10 20 30 20 rectclip 30 30 50 0 360 arc clip",
         kClipped},
        {"a triangle", "newpath 10 20 moveto 40 20 lineto 40 40 lineto closepath clip newpath", ""},
        {"a path of two subpaths",
         "10 20 moveto 40 20 lineto 40 40 lineto 10 40 lineto closepath "
         "60 60 moveto 70 60 lineto 70 70 lineto 60 70 lineto closepath "
         "clip newpath",
         ""},
        {"a path of more points than a rectangle",
         "10 20 moveto 20 20 lineto 40 20 lineto 40 40 lineto 10 40 lineto closepath clip newpath",
         ""},
        {"an empty path", "newpath clip", ""},
        {"a turned rectangle", "gsave 30 rotate 0 0 10 10 rectclip initmatrix", ""},
        {"a computed rectangle", "0 0 rand 100 rectclip", ""},
        {"a computed corner", "newpath rand 0 moveto 40 0 lineto 40 40 lineto 0 40 lineto clip",
         ""},
        {"a clip under setgstate", "10 20 30 20 rectclip gstate setgstate", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find(clippedImage(c.before)), c.reason);
    }
}

TEST(Clip, TheFirstImageAloneIsFoundWhateverItsClip) {
    std::string text = clippedImage("10 20 30 20 rectclip");
    ImageCall call;
    EXPECT_EQ(findFirstImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, call),
              "");
    EXPECT_EQ(call.width, 4);
}

}  // namespace
}  // namespace epsraster
