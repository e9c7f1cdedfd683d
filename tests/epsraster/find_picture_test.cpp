// Which image of a file is its picture: the program's own, then the comment forms and layouts,
// and a preview only when nothing else gives a picture.
#include "epsraster/find_picture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "epsraster/epsraster.h"

namespace epsraster {
namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fixture(const std::string& name) {
    return readWhole(std::string(EPSFILT_SOURCE_DIR) + "/tests/epsraster/" + name);
}

std::string find(const std::string& text, bool previewOnly, ImageCall& call,
                 PictureSource& source) {
    return findPictureCall(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0,
                           int64_t{1} << 28, previewOnly, call, source);
}

// A page of vector art with an EPSI preview of 8 x 2 in its comments.
const char kVectorWithPreview[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 2\n%%BeginPreview: 8 2 1 2\n% F0\n% 0F\n"
    "%%EndPreview\n%%EndComments\n0 0 moveto 8 2 lineto 0 2 lineto closepath fill\nshowpage\n";

TEST(FindPicture, EachFormInItsTurn) {
    const struct {
        std::string text;
        PictureSource source;
        int32_t width;
    } cases[] = {
        // Pillow's files carry an %ImageData comment, but their own image call decides.
        {fixture("imagedata/pillow-rgb.eps"), PictureSource::Program, 9},
        {fixture("imagedata/rgb-hex-pad1-line.eps"), PictureSource::ImageData, 9},
        {fixture("layouts/im1-palette.eps"), PictureSource::DisplayImage, 7},
        {fixture("previews/pbmtoepsi.epsi"), PictureSource::Preview, 13},
        {kVectorWithPreview, PictureSource::Preview, 8},
        // A comment that cannot be read leaves the preview.
        {std::string("%!PS-Adobe-3.0 EPSF-3.0\n%ImageData: 8 2 8 2 0 8 1 \"beginimage\"\n") +
             (kVectorWithPreview + 24),
         PictureSource::Preview, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        ImageCall call;
        PictureSource source = PictureSource::Program;
        EXPECT_EQ(find(c.text, false, call, source), "");
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(call.width, c.width);
    }
}

TEST(FindPicture, ReasonsWhenNothingGivesAPicture) {
    const struct {
        std::string text;
        bool previewOnly;
        const char* reason;
    } cases[] = {
        {"%!PS-Adobe-3.0 EPSF-3.0\n0 0 moveto 8 2 lineto stroke\n", false,
         "it holds no raster image: it paints vector art or text"},
        // The reason of the form that is there, not the program's.
        {"%!PS-Adobe-3.0 EPSF-3.0\n%ImageData: 8 2 8 2 0 8 1 \"beginimage\"\nbeginimage\n", false,
         "its %ImageData mode 2 is not grey, RGB or CMYK (modes 1, 3 and 4 are read)"},
        {fixture("layouts/im1-rgb.eps"), true, "it has no preview"},
        {"%!PS\n%%BeginPreview: 8 2 3 2\n% F0\n% 0F\n%%EndPreview\n", true,
         "its preview's depth 3 is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        ImageCall call;
        PictureSource source = PictureSource::Program;
        EXPECT_EQ(find(c.text, c.previewOnly, call, source), c.reason);
    }
}

TEST(FindPicture, APreviewIsTheBitmapItsLinesHold) {
    // pbmtoepsi's preview, decoded, is the picture it was made from (P1: 1 black).
    std::string text = fixture("previews/pbmtoepsi.epsi");
    ImageCall call;
    PictureSource source;
    ASSERT_EQ(find(text, true, call, source), "");
    Description description;
    ASSERT_EQ(describeImageCall(call, description), "");
    Picture picture;
    ASSERT_EQ(decodeImageCall(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              description, Limits{}, picture),
              "");
    ASSERT_EQ(picture.format.model, PictureModel::Bilevel);
    std::string pbm = fixture("previews/bilevel.pbm");
    size_t at = pbm.find('\n', pbm.find('\n') + 1) + 1;  // past "P1" and the size
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            while (pbm[at] != '0' && pbm[at] != '1') ++at;
            bool black = pbm[at++] == '1';
            bool white = picture.row(y)[x / 8] & (0x80 >> (x % 8));
            EXPECT_NE(black, white) << "row " << y << " column " << x;
        }
}

}  // namespace
}  // namespace epsraster
