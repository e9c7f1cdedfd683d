// The comment forms: what an %ImageData comment and an EPSI preview say, read into the record
// the decoder takes, and the files whose comments cannot be trusted.
#include "epsraster/comment_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace epsraster {
namespace {

const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

CommentForm imageData(const std::string& text, ImageCall& call, std::string& problem,
                      uint64_t offset = 0) {
    return findImageData(bytesOf(text), text.size(), offset, call, problem);
}

std::string photoshopLike(const std::string& comment, const std::string& data) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 2\n" + comment +
           "\n%%EndComments\n/beginimage {image} def\nbeginimage\n" + data +
           "\n%%EndData\nshowpage\n";
}

TEST(ImageData, BinaryGreyStartsAfterTheEntryLine) {
    std::string data("\x00\x10\x20\x30\x40\x50\x60\x70", 8);
    std::string text = photoshopLike("%ImageData: 4 2 8 1 0 4 1 \"beginimage\"", data);
    ImageCall call;
    std::string problem;
    ASSERT_EQ(imageData(text, call, problem, 30), CommentForm::Found) << problem;
    EXPECT_EQ(call.form, ImageCall::Form::ImageData);
    EXPECT_EQ(call.width, 4);
    EXPECT_EQ(call.height, 2);
    EXPECT_EQ(call.bitsPerComponent, 8);
    EXPECT_EQ(call.space, ColourSpace::Grey);
    ASSERT_EQ(call.sources.size(), 1u);
    EXPECT_EQ(call.sources[0].kind, DataSource::Kind::File);
    EXPECT_EQ(call.sources[0].fileOffset, 30 + text.find(data));
    EXPECT_TRUE(call.sources[0].filters.empty());
    // Rows top first: the matrix turns the picture's first row to the top.
    EXPECT_EQ(call.imageMatrix.d, -2);
    EXPECT_EQ(call.imageMatrix.ty, 2);
}

struct LayoutCase {
    const char* comment;
    ColourSpace space;
    bool lineInterleaved;
    int32_t pad;
    std::vector<FilterKind> filters;
    std::string data;
};

TEST(ImageData, ModesLayoutsAndEncodings) {
    const std::string binary6(24, '\x01');
    const LayoutCase cases[] = {
        // Pixel by pixel and channel after channel, with and without an extra channel.
        {"%ImageData: 4 2 8 3 0 1 1 \"beginimage\"", ColourSpace::Rgb, false, 0, {}, binary6},
        {"%ImageData: 4 2 8 3 0 4 1 \"beginimage\"", ColourSpace::Rgb, true, 0, {}, binary6},
        {"%ImageData: 4 2 8 3 1 4 1 \"beginimage\"",
         ColourSpace::Rgb,
         true,
         1,
         {},
         std::string(32, '\x02')},
        {"%ImageData: 4 2 8 4 0 1 1 \"beginimage\"",
         ColourSpace::Cmyk,
         false,
         0,
         {},
         std::string(32, '\x03')},
        // A 1-bit bitmap: a row of 4 pixels is one byte.
        {"%ImageData: 4 2 1 1 0 1 1 \"beginimage\"",
         ColourSpace::Grey,
         false,
         0,
         {},
         std::string("\x0f\xf0", 2)},
        // Hex, and hex labelled binary.
        {"%ImageData: 4 2 8 1 0 4 2 \"beginimage\"",
         ColourSpace::Grey,
         false,
         0,
         {FilterKind::AsciiHex},
         "00112233\n44556677"},
        {"%%ImageData: 4 2 8 1 0 4 1 \"beginimage\"",
         ColourSpace::Grey,
         false,
         0,
         {FilterKind::AsciiHex},
         "0011223344556677"},
        // ASCII85, JPEG bare and JPEG wrapped in ASCII85.
        {"%ImageData: 4 2 8 1 0 4 7 \"beginimage\"",
         ColourSpace::Grey,
         false,
         0,
         {FilterKind::Ascii85},
         "!!*'\"\"9<~>"},
        {"%ImageData: 4 2 8 3 0 1 3 \"beginimage\"",
         ColourSpace::Rgb,
         false,
         0,
         {FilterKind::Dct},
         std::string("\xff\xd8\xff\xe0", 4)},
        {"%ImageData: 4 2 8 3 0 1 6 \"beginimage\"",
         ColourSpace::Rgb,
         false,
         0,
         {FilterKind::Ascii85, FilterKind::Dct},
         "s4IA>!!~>"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.comment);
        ImageCall call;
        std::string problem;
        ASSERT_EQ(imageData(photoshopLike(c.comment, c.data), call, problem), CommentForm::Found)
            << problem;
        EXPECT_EQ(call.space, c.space);
        EXPECT_EQ(call.lineInterleaved, c.lineInterleaved);
        EXPECT_EQ(call.padChannels, c.pad);
        ASSERT_EQ(call.sources.size(), 1u);
        ASSERT_EQ(call.sources[0].filters.size(), c.filters.size());
        for (size_t i = 0; i < c.filters.size(); ++i)
            EXPECT_EQ(call.sources[0].filters[i].first, c.filters[i]);
    }
}

TEST(ImageData, EntryLineInsideBinarySamplesIsNotASecondEntry) {
    // The samples hold the entry string's bytes on a line of their own.
    std::string data = "\nbeginimage\n" + std::string(20, '\x7f');
    ASSERT_EQ(data.size(), 32u);
    std::string text = photoshopLike("%ImageData: 4 2 8 4 0 1 1 \"beginimage\"", data);
    ImageCall call;
    std::string problem;
    EXPECT_EQ(imageData(text, call, problem), CommentForm::Found) << problem;
}

TEST(ImageData, RefusedComments) {
    const std::string eight(8, '\x05');
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {photoshopLike("%ImageData: 4 2 8 1 0 4 1 \"beginimage\"", eight + "\nbeginimage\n"),
         "it paints vector art or text beside its image"},
        {photoshopLike("%ImageData: 4 2 8 2 0 4 1 \"beginimage\"", eight),
         "its %ImageData mode 2 is not grey, RGB or CMYK (modes 1, 3 and 4 are read)"},
        {photoshopLike("%ImageData: 4 2 3 1 0 4 1 \"beginimage\"", eight),
         "its %ImageData depth 3 is not read"},
        {photoshopLike("%ImageData: 4 2 8 3 0 2 1 \"beginimage\"", eight),
         "its %ImageData block size 2 is neither a pixel nor a channel's row"},
        {photoshopLike("%ImageData: 4 2 8 1 0 4 9 \"beginimage\"", eight),
         "its %ImageData encoding 9 is not read"},
        {photoshopLike("%ImageData: 4 2 8 1 0 4 1 \"startimage\"", eight),
         "its %ImageData names \"startimage\", which no line of the file is"},
        {photoshopLike("%ImageData: 4 2 8 1 0 4 \"beginimage\"", eight),
         "its %ImageData comment is damaged"},
        {photoshopLike("%ImageData: 4 2 8 1 0 4 1 beginimage", eight),
         "its %ImageData comment is damaged"},
        {photoshopLike("%ImageData: 99999999999 2 8 1 0 4 1 \"beginimage\"", eight),
         "its %ImageData comment is damaged"},
        {photoshopLike("%ImageData: 0 2 8 1 0 4 1 \"beginimage\"", eight),
         "its %ImageData comment gives no picture"},
        {photoshopLike("%ImageData: 4 2 8 1 65 4 1 \"beginimage\"", eight),
         "its %ImageData claims 65 extra channels"},
        // The comment disagrees with the data's size: hex one digit short, binary short.
        {photoshopLike("%ImageData: 4 2 8 1 0 4 2 \"beginimage\"", "001122334455667"),
         "its %ImageData needs 8 bytes of samples but the file holds 7"},
        // Hex that goes on past what the comment gives: a writer's depth that is not the data's.
        {photoshopLike("%ImageData: 4 2 4 1 0 4 2 \"beginimage\"", "0011223344556677"),
         "its %ImageData needs 4 bytes of samples but its hex digits go on past them"},
        {"%ImageData: 64 64 8 1 0 64 1 \"beginimage\"\nbeginimage\nshort",
         "its %ImageData needs 4096 bytes of samples but the file holds 5"},
        {photoshopLike("%ImageData: 2147483647 2147483647 16 4 64 1 1 \"beginimage\"", eight),
         "its %ImageData claims a picture too large to hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 120));
        ImageCall call;
        std::string problem;
        EXPECT_EQ(imageData(c.text, call, problem), CommentForm::Refused);
        EXPECT_EQ(problem, c.reason);
    }
}

TEST(ImageData, AbsentWithoutTheComment) {
    ImageCall call;
    std::string problem;
    EXPECT_EQ(imageData("%!PS\n% ImageData: 4 2 8 1 0 4 1 \"x\"\nx\n00", call, problem),
              CommentForm::Absent);
    EXPECT_EQ(imageData("", call, problem), CommentForm::Absent);
}

CommentForm preview(const std::string& text, ImageCall& call, std::string& problem) {
    return findPreview(bytesOf(text), text.size(), call, problem);
}

TEST(Preview, HexCommentLinesGiveTheSamplesTopFirst) {
    // Digits split across lines and CR LF line ends; the first row's byte pair spans a line.
    std::string text =
        "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 10 2\r\n%%BeginPreview: 10 2 1 3\r\n"
        "% ff\r\n%C0 0\r\n%0c0\r\n%%EndPreview\r\n%%EndComments\r\n";
    ImageCall call;
    std::string problem;
    ASSERT_EQ(preview(text, call, problem), CommentForm::Found) << problem;
    EXPECT_EQ(call.form, ImageCall::Form::Preview);
    EXPECT_EQ(call.width, 10);
    EXPECT_EQ(call.height, 2);
    EXPECT_EQ(call.bitsPerComponent, 1);
    EXPECT_EQ(call.decode, (std::vector<double>{1, 0}));
    ASSERT_EQ(call.sources.size(), 1u);
    EXPECT_EQ(call.sources[0].kind, DataSource::Kind::Literal);
    EXPECT_EQ(call.sources[0].literal, (std::vector<uint8_t>{0xff, 0xc0, 0x00, 0xc0}));
}

TEST(Preview, RefusedPreviews) {
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"%%BeginPreview: 8 2 3 1\n% 0000\n%%EndPreview\n", "its preview's depth 3 is not read"},
        {"%%BeginPreview: 8 2\n% 0000\n%%EndPreview\n", "its %%BeginPreview comment is damaged"},
        {"%%BeginPreview: 0 2 8 1\n%\n%%EndPreview\n", "its preview has no pixels"},
        {"%%BeginPreview: 26000 26000 8 1\n% 00\n%%EndPreview\n",
         "its preview claims 26000 x 26000 pixels but the file cannot hold them"},
        {"%%BeginPreview: 8 3 8 1\n% 0001020304050607\n% 0809\n%%EndPreview\n"
         "%%EndComments\n% 0a0b0c0d0e0f\n                                        \n",
         "its preview's data end at row 1 of 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ImageCall call;
        std::string problem;
        EXPECT_EQ(preview(c.text, call, problem), CommentForm::Refused);
        EXPECT_EQ(problem, c.reason);
    }
    ImageCall call;
    std::string problem;
    EXPECT_EQ(preview("%!PS\n%%EndComments\n", call, problem), CommentForm::Absent);
    // A preview is looked for among the opening comments only: once the program has begun, a
    // line that looks like one is the program's.
    EXPECT_EQ(preview("%!PS\n/x 1 def\n%%BeginPreview: 8 1 8 1\n% 0001020304050607\n"
                      "%%EndPreview\n",
                      call, problem),
              CommentForm::Absent);
}

}  // namespace
}  // namespace epsraster
