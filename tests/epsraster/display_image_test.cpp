// The DisplayImage layouts of two image programs, read from files they wrote
// (tests/epsraster/layouts/make-layouts.sh), and the parameter lines that cannot be trusted.
#include "epsraster/display_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace epsraster {
namespace {

std::string layoutPath(const std::string& name) {
    return std::string(EPSFILT_SOURCE_DIR) + "/tests/epsraster/layouts/" + name;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CommentForm displayImage(const std::string& text, ImageCall& call, std::string& problem,
                         int64_t maxPixels = int64_t{1} << 28) {
    return findDisplayImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0,
                            maxPixels, call, problem);
}

// The samples of a PPM or PGM source picture.
std::vector<uint8_t> sourceSamples(const std::string& name) {
    std::string file = readWhole(layoutPath(name));
    size_t at = 0;
    for (int fields = 0; fields < 4; ++fields) {  // magic, width, height, maximum
        while (at < file.size() && isspace(static_cast<unsigned char>(file[at]))) ++at;
        while (at < file.size() && !isspace(static_cast<unsigned char>(file[at]))) ++at;
    }
    ++at;
    return std::vector<uint8_t>(file.begin() + static_cast<long>(at), file.end());
}

struct LayoutCase {
    const char* file;
    ColourSpace space;
    int32_t bits;
    DataSource::Kind kind;
    std::vector<FilterKind> filters;
    int32_t colours;  // Indexed: the map's entries
};

TEST(DisplayImage, EveryLayoutTheTwoProgramsWrite) {
    using K = DataSource::Kind;
    using F = FilterKind;
    const LayoutCase cases[] = {
        {"im1-rgb.eps", ColourSpace::Rgb, 8, K::ReadHex, {}, 0},
        {"im1-rgb-rle.eps", ColourSpace::Rgb, 8, K::Literal, {}, 0},
        {"im1-palette.eps", ColourSpace::Indexed, 8, K::ReadHex, {}, 4},
        {"im1-palette-rle.eps", ColourSpace::Indexed, 8, K::Literal, {}, 4},
        {"im1-grey.eps", ColourSpace::Grey, 8, K::ReadHex, {}, 0},
        {"im1-bilevel.eps", ColourSpace::Grey, 1, K::ReadHex, {}, 0},
        {"gm1-rgb.eps", ColourSpace::Rgb, 8, K::ReadHex, {}, 0},
        {"gm1-palette.eps", ColourSpace::Indexed, 8, K::ReadHex, {}, 4},
        {"im3-rgb.eps", ColourSpace::Rgb, 8, K::File, {F::Ascii85}, 0},
        {"im3-rgb-rle.eps", ColourSpace::Rgb, 8, K::File, {F::RunLength}, 0},
        {"im3-rgb-flate.eps", ColourSpace::Rgb, 8, K::File, {F::Flate}, 0},
        {"im3-rgb-lzw.eps", ColourSpace::Rgb, 8, K::File, {F::Lzw}, 0},
        {"im3-cmyk.eps", ColourSpace::Cmyk, 8, K::File, {F::Ascii85}, 0},
        {"im3-palette.eps", ColourSpace::Indexed, 8, K::File, {F::Ascii85}, 4},
        {"im3-palette-rle.eps", ColourSpace::Indexed, 8, K::File, {F::RunLength}, 4},
        {"im3-grey.eps", ColourSpace::Grey, 8, K::File, {F::Ascii85}, 0},
        // The other program wraps every code in ASCII85 and numbers its filters its own way.
        {"gm3-rgb.eps", ColourSpace::Rgb, 8, K::File, {F::Ascii85}, 0},
        {"gm3-rgb-rle.eps", ColourSpace::Rgb, 8, K::File, {F::Ascii85, F::RunLength}, 0},
        {"gm3-rgb-flate.eps", ColourSpace::Rgb, 8, K::File, {F::Ascii85, F::Flate}, 0},
        {"gm3-palette.eps", ColourSpace::Indexed, 8, K::File, {F::Ascii85}, 4},
        {"gm3-grey.eps", ColourSpace::Grey, 8, K::File, {F::Ascii85}, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = readWhole(layoutPath(c.file));
        ASSERT_FALSE(text.empty());
        ImageCall call;
        std::string problem;
        ASSERT_EQ(displayImage(text, call, problem), CommentForm::Found) << problem;
        EXPECT_EQ(call.width, 7);
        EXPECT_EQ(call.height, 5);
        EXPECT_EQ(call.space, c.space);
        EXPECT_EQ(call.bitsPerComponent, c.bits);
        ASSERT_EQ(call.sources.size(), 1u);
        const DataSource& source = call.sources[0];
        EXPECT_EQ(source.kind, c.kind);
        ASSERT_EQ(source.filters.size(), c.filters.size());
        for (size_t i = 0; i < c.filters.size(); ++i)
            EXPECT_EQ(source.filters[i].first, c.filters[i]);
        if (c.space == ColourSpace::Indexed) {
            EXPECT_EQ(call.highestIndex, c.colours - 1);
            EXPECT_EQ(call.lookup.size(), static_cast<size_t>(c.colours) * 3);
        }
        // Rows top first, the picture one unit a sample at the origin.
        EXPECT_EQ(call.imageMatrix.d, -5);
        EXPECT_EQ(call.transform.a, 7);
        EXPECT_EQ(call.transform.d, 5);
    }
}

TEST(DisplayImage, RunLengthPacketsExpandToTheSourcePicture) {
    ImageCall call;
    std::string problem;
    ASSERT_EQ(displayImage(readWhole(layoutPath("im1-rgb-rle.eps")), call, problem),
              CommentForm::Found)
        << problem;
    EXPECT_EQ(call.sources[0].literal, sourceSamples("rgb.ppm"));

    ASSERT_EQ(displayImage(readWhole(layoutPath("im1-palette-rle.eps")), call, problem),
              CommentForm::Found)
        << problem;
    std::vector<uint8_t> looked;
    for (uint8_t index : call.sources[0].literal) {
        ASSERT_LE(index, call.highestIndex);
        looked.insert(looked.end(), call.lookup.begin() + index * 3,
                      call.lookup.begin() + index * 3 + 3);
    }
    EXPECT_EQ(looked, sourceSamples("palette.ppm"));
}

// A level 1 file written out here, so that each case changes one thing of it.
std::string level1(const std::string& parameters, const std::string& samples) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n/DisplayImage\n{\n  gsave\n} bind def\n%%EndProlog\n"
           "DisplayImage\n" +
           parameters + samples + "\nend\n";
}

std::string level3(const std::string& parameters) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n/ByteStreamDecodeFilter\n{\n  /z exch def\n"
           "  z 0 eq { /ASCII85Decode filter } if\n"
           "  z 1 eq\n  {\n    <<\n      /K -1\n    >>\n    /CCITTFaxDecode filter\n  } if\n"
           "  z 5 eq { /FlateDecode filter } if\n} bind def\n/DisplayImage\n{\n} bind def\n"
           "DisplayImage\n" +
           parameters + "GhN14!1*Y]:~>\n";
}

TEST(DisplayImage, RefusedLayouts) {
    const std::string rgbHeader = "0 0\n2 2\n12\n2 2\n0\n";
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {level1(rgbHeader + "0\n", "FF0000FF0000\nDisplayImage\n" + rgbHeader + "0\n"),
         "it draws 2 images"},
        {level1("0 0\n2 2\n12\nmany 2\n0\n0\n", "FF"),
         "its DisplayImage parameters are not in a layout the reader knows"},
        {level1("0 0\n2 2\n12\n2 2\n3\n0\n", "FF"),
         "its DisplayImage parameters are not in a layout the reader knows"},
        {level1("0 0\n2 2\n12\n70000 70000\n0\n0\n", "FF"),
         "it claims 70000 x 70000 pixels, more than the limit of 268435456"},
        // Packets of R, G, B and a count: one packet of two pixels gives one row of two.
        {level1(rgbHeader + "1\n", "FF000001"), "the image data end at row 1 of 2"},
        {level1("0 0\n2 2\n12\n2 2\n1\n0\n0\n4\n", "FF0000 00FF00"), "its colour map ends early"},
        {level3("0 0\n2 2\n12\nfalse\nfalse\n2 2\n0\nfalse\nfalse\n0\n1\n"),
         "its data pass through /CCITTFaxDecode, which is not read"},
        {level3("0 0\n2 2\n12\nfalse\nfalse\n2 2\n0\nfalse\nfalse\n0\n3\n"),
         "its compression code 3 is not in the file's table of filters"},
        {level3("0 0\n2 2\n12\nfalse\nfalse\n2 2\n0\ntrue\nfalse\n0\n5\n"),
         "its image is drawn through a mask"},
        {level3("0 0\n2 2\n12\nfalse\n2 2\n0\nfalse\nfalse\n0\n5\n"),
         "its DisplayImage parameters are not in a layout the reader knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ImageCall call;
        std::string problem;
        EXPECT_EQ(displayImage(c.text, call, problem), CommentForm::Refused);
        EXPECT_EQ(problem, c.reason);
    }
    ImageCall call;
    std::string problem;
    EXPECT_EQ(displayImage("%!PS\nDisplayImage\n0 0\n", call, problem), CommentForm::Absent);
    ASSERT_EQ(displayImage(level3("0 0\n2 2\n12\nfalse\nfalse\n2 2\n0\nfalse\nfalse\n0\n5\n"), call,
                           problem),
              CommentForm::Found)
        << problem;
    ASSERT_EQ(call.sources[0].filters.size(), 1u);
    EXPECT_EQ(call.sources[0].filters[0].first, FilterKind::Flate);
}

}  // namespace
}  // namespace epsraster
