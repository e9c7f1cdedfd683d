// The decoder from a filled image call to the picture: placement, sample depths and colour
// spaces, Decode arrays, Indexed tables, imagemask, data that end early, the pixel limit and the
// memory paths. Calls are built by hand, so each case shows exactly what the decoder is given;
// the expected pixels are written out as bytes.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "epsraster/epsraster.h"
#include "epsraster/samples.h"
#include "imageio/raster_io.h"

namespace epsraster {
namespace {

using Bytes = std::vector<uint8_t>;

DataSource literal(const Bytes& bytes, bool repeats = false) {
    DataSource s;
    s.kind = DataSource::Kind::Literal;
    s.literal = bytes;
    s.literalRepeats = repeats;
    return s;
}

// A `width height bits [width 0 0 -height 0 height] {...} image` call: drawn as stored.
ImageCall call(int32_t width, int32_t height, int32_t bits, ColourSpace space, const Bytes& data) {
    ImageCall c;
    c.width = width;
    c.height = height;
    c.bitsPerComponent = bits;
    c.space = space;
    c.imageMatrix = {double(width), 0, 0, -double(height), 0, double(height)};
    c.sources.push_back(literal(data));
    return c;
}

DataSource fileSource(DataSource::Kind kind, uint64_t offset = 0) {
    DataSource s;
    s.kind = kind;
    s.fileOffset = offset;
    return s;
}

struct Read {
    std::string problem;
    Description description;
    Picture picture;
};

Read decode(const ImageCall& c, const std::string& file = {}, Limits limits = {}) {
    Read r;
    r.problem = describeImageCall(c, r.description);
    if (!r.problem.empty()) return r;
    auto bytes = reinterpret_cast<const uint8_t*>(file.data());
    r.problem = decodeImageCall(bytes, file.size(), r.description, limits, r.picture);
    return r;
}

// ---- placement ----------------------------------------------------------------------------

struct PlacementCase {
    const char* name;
    Matrix transform;
    Matrix imageMatrix;
    int32_t width, height;  // as drawn
    Bytes pixels;           // as drawn, top row first
};

// The stored image is 3 x 2: rows 1 2 3 and 4 5 6.
const Matrix kUpright{3, 0, 0, -2, 0, 2};

const PlacementCase kPlacements[] = {
    {"upright", {1, 0, 0, 1, 0, 0}, kUpright, 3, 2, {1, 2, 3, 4, 5, 6}},
    {"bottom-up matrix", {1, 0, 0, 1, 0, 0}, {3, 0, 0, 2, 0, 0}, 3, 2, {4, 5, 6, 1, 2, 3}},
    {"flipped page", {1, 0, 0, -1, 0, 0}, kUpright, 3, 2, {4, 5, 6, 1, 2, 3}},
    {"mirrored", {-1, 0, 0, 1, 0, 0}, kUpright, 3, 2, {3, 2, 1, 6, 5, 4}},
    {"half turn", {-1, 0, 0, -1, 0, 0}, kUpright, 3, 2, {6, 5, 4, 3, 2, 1}},
    {"quarter turn left", {0, 1, -1, 0, 0, 0}, kUpright, 2, 3, {3, 6, 2, 5, 1, 4}},
    {"quarter turn right", {0, -1, 1, 0, 0, 0}, kUpright, 2, 3, {4, 1, 5, 2, 6, 3}},
    {"transposed", {0, 1, 1, 0, 0, 0}, kUpright, 2, 3, {6, 3, 5, 2, 4, 1}},
    {"anti-transposed", {0, -1, -1, 0, 0, 0}, kUpright, 2, 3, {1, 4, 2, 5, 3, 6}},
    // `90 rotate` leaves a cosine of about 6e-17, not 0.
    {"rotate operator", {6.123e-17, 1, -1, 6.123e-17, 0, 0}, kUpright, 2, 3, {3, 6, 2, 5, 1, 4}},
    // Scaled and moved: only the signs count.
    {"scaled", {0.24, 0, 0, 0.24, 72, 72}, kUpright, 3, 2, {1, 2, 3, 4, 5, 6}},
};

TEST(Placement, TheEightAxisAlignedCasesDrawAsPostScriptDoes) {
    for (const PlacementCase& p : kPlacements) {
        SCOPED_TRACE(p.name);
        ImageCall c = call(3, 2, 8, ColourSpace::Grey, {1, 2, 3, 4, 5, 6});
        c.transform = p.transform;
        c.imageMatrix = p.imageMatrix;
        Read r = decode(c);
        ASSERT_EQ(r.problem, "");
        EXPECT_EQ(r.picture.format.width, p.width);
        EXPECT_EQ(r.picture.format.height, p.height);
        EXPECT_EQ(r.picture.samples, p.pixels);
    }
}

TEST(Placement, TurnedRgbAndBilevelPicturesMoveWholePixels) {
    // 2 x 1 RGB turned left: the second pixel goes on top.
    ImageCall rgb = call(2, 1, 8, ColourSpace::Rgb, {1, 2, 3, 4, 5, 6});
    rgb.transform = {0, 1, -1, 0, 0, 0};
    Read r = decode(rgb);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.format.width, 1);
    EXPECT_EQ(r.picture.samples, (Bytes{4, 5, 6, 1, 2, 3}));
    // 1-bit 3 x 2, rows 1 0 0 / 1 1 0, anti-transposed: stored row r is drawn column r.
    ImageCall bits = call(3, 2, 1, ColourSpace::Grey, {0x80, 0xC0});
    bits.transform = {0, -1, -1, 0, 0, 0};
    r = decode(bits);
    ASSERT_EQ(r.problem, "");
    ASSERT_EQ(r.picture.format.model, PictureModel::Bilevel);
    EXPECT_EQ(r.picture.samples, (Bytes{0xC0, 0x40, 0x00}));
    // Mirrored bilevel rows are packed again from the right.
    ImageCall wide = call(10, 1, 1, ColourSpace::Grey, {0xA5, 0x40});
    wide.transform = {-1, 0, 0, 1, 0, 0};
    r = decode(wide);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{0xA9, 0x40}));  // 1010010101 read backwards
}

TEST(Placement, SkewedAndDegenerateMatricesAreRefused) {
    struct Refusal {
        Matrix transform, imageMatrix;
        const char* problem;
    } refusals[] = {
        {{1, 0, 0.5, 1, 0, 0},
         kUpright,
         "its image is drawn skewed or rotated off the page's axes"},
        {{0.7071, 0.7071, -0.7071, 0.7071, 0, 0},
         kUpright,
         "its image is drawn skewed or rotated off the page's axes"},
        {{1, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}, "its image matrix cannot be inverted"},
        {{1, 0, 0, 0, 0, 0}, kUpright, "its image is drawn with no area"},
        {{0, 0, 0, 0, 0, 0}, kUpright, "its image is drawn with no area"},
    };
    for (const Refusal& f : refusals) {
        ImageCall c = call(3, 2, 8, ColourSpace::Grey, {1, 2, 3, 4, 5, 6});
        c.transform = f.transform;
        c.imageMatrix = f.imageMatrix;
        EXPECT_EQ(decode(c).problem, f.problem);
    }
}

// ---- depths, colour spaces, Decode --------------------------------------------------------

struct SampleCase {
    const char* name;
    int32_t width, bits;
    ColourSpace space;
    std::vector<double> decode;
    Bytes stored;  // one row
    PictureModel model;
    Bytes pixels;
};

const SampleCase kSamples[] = {
    {"1-bit grey", 10, 1, ColourSpace::Grey, {}, {0xA5, 0x40}, PictureModel::Bilevel, {0xA5, 0x40}},
    {"1-bit grey inverted",
     10,
     1,
     ColourSpace::Grey,
     {1, 0},
     {0xA5, 0x40},
     PictureModel::Bilevel,
     {0x5A, 0x80}},
    {"1-bit grey to half",
     3,
     1,
     ColourSpace::Grey,
     {0, 0.5},
     {0xA0},
     PictureModel::Grey,
     {128, 0, 128}},
    {"2-bit grey",
     5,
     2,
     ColourSpace::Grey,
     {},
     {0x1B, 0xC0},
     PictureModel::Grey,
     {0, 85, 170, 255, 255}},
    {"4-bit grey", 3, 4, ColourSpace::Grey, {}, {0x07, 0xF0}, PictureModel::Grey, {0, 119, 255}},
    {"8-bit grey", 3, 8, ColourSpace::Grey, {}, {0, 127, 255}, PictureModel::Grey, {0, 127, 255}},
    {"8-bit grey inverted",
     3,
     8,
     ColourSpace::Grey,
     {1, 0},
     {0, 127, 255},
     PictureModel::Grey,
     {255, 128, 0}},
    {"12-bit grey",
     3,
     12,
     ColourSpace::Grey,
     {},
     {0x00, 0x08, 0x00, 0xFF, 0xF0},
     PictureModel::Grey,
     {0, 128, 255}},
    {"16-bit grey",
     4,
     16,
     ColourSpace::Grey,
     {},
     {0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x01, 0x01},
     PictureModel::Grey,
     {0, 128, 255, 1}},
    {"2-bit RGB", 1, 2, ColourSpace::Rgb, {}, {0xC8}, PictureModel::Rgb, {255, 0, 170}},
    {"4-bit RGB",
     2,
     4,
     ColourSpace::Rgb,
     {},
     {0x12, 0x34, 0x56},
     PictureModel::Rgb,
     {17, 34, 51, 68, 85, 102}},
    {"8-bit RGB",
     2,
     8,
     ColourSpace::Rgb,
     {},
     {1, 2, 3, 4, 5, 6},
     PictureModel::Rgb,
     {1, 2, 3, 4, 5, 6}},
    {"8-bit RGB, green inverted",
     1,
     8,
     ColourSpace::Rgb,
     {0, 1, 1, 0, 0, 1},
     {10, 20, 30},
     PictureModel::Rgb,
     {10, 235, 30}},
    {"12-bit RGB",
     1,
     12,
     ColourSpace::Rgb,
     {},
     {0xFF, 0xF0, 0x00, 0x80, 0x00},
     PictureModel::Rgb,
     {255, 0, 128}},
    {"1-bit CMYK",
     2,
     1,
     ColourSpace::Cmyk,
     {},
     {0x96},
     PictureModel::Cmyk,
     {255, 0, 0, 255, 0, 255, 255, 0}},
    {"8-bit CMYK kept as the file gives it",
     1,
     8,
     ColourSpace::Cmyk,
     {},
     {0, 64, 128, 255},
     PictureModel::Cmyk,
     {0, 64, 128, 255}},
    {"inverted CMYK",
     1,
     8,
     ColourSpace::Cmyk,
     {1, 0, 1, 0, 1, 0, 1, 0},
     {0, 64, 128, 255},
     PictureModel::Cmyk,
     {255, 191, 127, 0}},
    {"16-bit CMYK",
     1,
     16,
     ColourSpace::Cmyk,
     {},
     {0xFF, 0xFF, 0, 0, 0x80, 0, 0x01, 0x01},
     PictureModel::Cmyk,
     {255, 0, 128, 1}},
    // Decode values outside [0, 1] are held to the range.
    {"Decode past the range",
     2,
     8,
     ColourSpace::Grey,
     {-1, 2},
     {0, 255},
     PictureModel::Grey,
     {0, 255}},
};

TEST(Samples, EachDepthAndColourSpaceGivesEightBitValues) {
    for (const SampleCase& s : kSamples) {
        SCOPED_TRACE(s.name);
        ImageCall c = call(s.width, 1, s.bits, s.space, s.stored);
        c.decode = s.decode;
        Read r = decode(c);
        ASSERT_EQ(r.problem, "");
        EXPECT_EQ(r.picture.format.model, s.model);
        EXPECT_EQ(r.picture.samples, s.pixels);
    }
}

TEST(Samples, ScalingIsTheCommandsRoundingRule) {
    for (uint32_t v = 0; v <= 65535; ++v)
        ASSERT_EQ(scaleTo8(v, 65535), imageio::sampleFrom16(v)) << v;
    // And through the decoder: every 16-bit value in one row.
    Bytes stored;
    for (uint32_t v = 0; v <= 65535; ++v) {
        stored.push_back(uint8_t(v >> 8));
        stored.push_back(uint8_t(v));
    }
    Read r = decode(call(65536, 1, 16, ColourSpace::Grey, stored));
    ASSERT_EQ(r.problem, "");
    for (uint32_t v = 0; v <= 65535; ++v) ASSERT_EQ(r.picture.samples[v], imageio::sampleFrom16(v));
}

TEST(Samples, RowsArePaddedToAByte) {
    // 3 pixels of 2 bits a row: each row takes one byte, its last two bits unused.
    Read r = decode(call(3, 2, 2, ColourSpace::Grey, {0x1B, 0xE4}));
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{0, 85, 170, 255, 170, 85}));
}

TEST(Samples, IndexedImagesKeepTheirTableAndStayWithinIt) {
    ImageCall c = call(4, 1, 2, ColourSpace::Indexed, {0x1B});  // indices 0 1 2 3
    c.base = ColourSpace::Rgb;
    c.highestIndex = 2;
    c.lookup = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    Read r = decode(c);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.format.model, PictureModel::Indexed);
    EXPECT_EQ(r.picture.format.paletteBase, ColourSpace::Rgb);
    EXPECT_EQ(r.picture.format.palette, c.lookup);
    EXPECT_EQ(r.picture.samples, (Bytes{0, 1, 2, 2}));  // 3 is past the table: its last entry
    // A Decode array maps the samples onto the indices.
    c.decode = {2, 0};
    r = decode(c);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{2, 1, 1, 0}));  // 2 - v x 2 / 3, rounded
}

TEST(Samples, IndexedTablesMustCoverTheirRange) {
    ImageCall c = call(1, 1, 8, ColourSpace::Indexed, {0});
    c.base = ColourSpace::Cmyk;
    c.highestIndex = 1;
    c.lookup = Bytes(7, 0);
    EXPECT_EQ(decode(c).problem, "its image's Indexed table is shorter than its highest index");
    c.highestIndex = 256;
    c.lookup = Bytes(257 * 4, 0);
    EXPECT_EQ(decode(c).problem, "its image's Indexed table has more than 256 entries");
}

TEST(Samples, ImagemaskPaintsBlackOnWhite) {
    ImageCall c = call(3, 1, 1, ColourSpace::Grey, {0x80});  // samples 1 0 0
    c.form = ImageCall::Form::ImageMask;
    c.maskPaintsOnes = true;
    Read r = decode(c);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.format.model, PictureModel::Bilevel);
    EXPECT_EQ(r.picture.samples, (Bytes{0x60}));  // black white white
    EXPECT_TRUE(r.description.mask);
    c.maskPaintsOnes = false;
    EXPECT_EQ(decode(c).picture.samples, (Bytes{0x80}));
    c.decode = {1, 0};  // the dictionary form's way of saying the 1s paint
    EXPECT_EQ(decode(c).picture.samples, (Bytes{0x60}));
    c.bitsPerComponent = 8;
    EXPECT_EQ(decode(c).problem, "its imagemask is not of 1-bit samples");
}

TEST(Samples, ParametersOutsideWhatIsReadAreRefused) {
    ImageCall c = call(2, 1, 8, ColourSpace::Grey, {0, 0});
    c.bitsPerComponent = 3;
    EXPECT_EQ(decode(c).problem, "its image has 3-bit samples");
    c = call(0, 1, 8, ColourSpace::Grey, {});
    EXPECT_EQ(decode(c).problem, "its image has no samples");
    c = call(1, 1, 8, ColourSpace::Rgb, {0, 0, 0});
    c.decode = {0, 1};
    EXPECT_EQ(decode(c).problem, "its image's Decode array does not have two numbers a component");
    c.decode = {0, 1, 0, 1, 0, std::numeric_limits<double>::infinity()};
    EXPECT_EQ(decode(c).problem, "its image's Decode array holds a number out of range");
    c = call(1, 1, 8, ColourSpace::Rgb, {0, 0, 0});
    c.multipleSources = true;
    EXPECT_EQ(decode(c).problem, "its image's data sources do not match its colours");
}

// ---- sources ------------------------------------------------------------------------------

TEST(Sources, FileDataAreReadFromTheirOffset) {
    const std::string file("%!PS\nimage\n\x01\x02\x03\x04\x05\x06 showpage\n");
    ImageCall c = call(3, 2, 8, ColourSpace::Grey, {});
    c.sources[0] = fileSource(DataSource::Kind::File, 11);
    Read r = decode(c, file);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{1, 2, 3, 4, 5, 6}));
    c.sources[0].kind = DataSource::Kind::ReadString;
    EXPECT_EQ(decode(c, file).picture.samples, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(Sources, FiltersChainTheOneNearestTheFileFirst) {
    // RunLength of 1 2 3 4 5 6 (one literal run, then the end), written in ASCIIHex.
    const std::string file = "image\n0501020304050680>\nshowpage\n";
    ImageCall c = call(3, 2, 8, ColourSpace::Grey, {});
    c.sources[0] = fileSource(DataSource::Kind::File, 6);
    c.sources[0].filters = {{FilterKind::AsciiHex, {}}, {FilterKind::RunLength, {}}};
    Read r = decode(c, file);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.description.filters, (std::vector<std::string>{"ASCIIHex", "RunLength"}));
    // Cut short inside the run: the rows that came are not a picture.
    c.sources[0].filters.pop_back();
    EXPECT_EQ(decode(c, "image\n0102030405>").problem, "the image data end at row 1 of 2");
    // A procedure reading hex digits from a filtered file.
    c.sources[0] = fileSource(DataSource::Kind::ReadHex, 0);
    c.sources[0].filters = {{FilterKind::RunLength, {}}};
    const std::string run(
        "\x0b"
        "0a0b0c0d0e0f"
        "\x80",
        14);
    r = decode(c, run);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
}

TEST(Sources, ReadhexstringPassesOverEverythingButHexDigits) {
    const std::string file = "x\n0a 0B\r\n\t0c\n ff ... 10\n20%%EOF";
    ImageCall c = call(3, 2, 8, ColourSpace::Grey, {});
    c.sources[0] = fileSource(DataSource::Kind::ReadHex, 2);
    Read r = decode(c, file);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{0x0A, 0x0B, 0x0C, 0xFF, 0x10, 0x20}));
    EXPECT_TRUE(r.description.hexData);
}

TEST(Sources, HexDigitsSplitAcrossTheReadersChunksStayPaired) {
    // Far more digits than one read of the file takes, spaced irregularly so that pairs and
    // line ends fall across every chunk boundary.
    Bytes expected;
    std::string file;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < 100000; ++i) {
        auto v = static_cast<uint8_t>(i * 131 + i / 251);
        expected.push_back(v);
        file += digits[v >> 4];
        if (i % 7 == 3) file += '\n';  // inside a pair
        file += digits[v & 15];
        if (i % 5 == 0) file += " \r\n";
    }
    ImageCall c = call(1000, 100, 8, ColourSpace::Grey, {});
    c.sources[0] = fileSource(DataSource::Kind::ReadHex, 0);
    Read r = decode(c, file);
    ASSERT_EQ(r.problem, "");
    EXPECT_TRUE(r.picture.samples == expected);
}

TEST(Sources, AProcedureGivingOneStringRepeatsIt) {
    ImageCall c = call(3, 2, 8, ColourSpace::Grey, {});
    c.sources[0] = literal({7, 9}, true);
    Read r = decode(c);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{7, 9, 7, 9, 7, 9}));
}

TEST(Sources, OneSourceAComponent) {
    ImageCall c = call(2, 2, 8, ColourSpace::Rgb, {});
    c.form = ImageCall::Form::ColorImage;
    c.multipleSources = true;
    c.sources = {literal({1, 2, 3, 4}), literal({10, 20, 30, 40}), literal({100, 110, 120, 130})};
    Read r = decode(c);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{1, 10, 100, 2, 20, 110, 3, 30, 120, 4, 40, 130}));
}

TEST(Sources, ProceduresReadingOneFileTakeTurnsByTheirStringsLength) {
    // Strings of 3 bytes: red 1 2 3, green 10 20 30, blue 100 110 120, then red 4, green 40,
    // blue 130 (each last call reads a whole string, of which the image takes one byte).
    const std::string file = "hdr 010203 0a141e 646e78 04ffff 28ffff 82ffff";
    ImageCall c = call(2, 2, 8, ColourSpace::Rgb, {});
    c.multipleSources = true;
    c.sources.clear();
    for (int k = 0; k < 3; ++k) {
        c.sources.push_back(fileSource(DataSource::Kind::ReadHex, 4));
        c.sources.back().bytesPerCall = 3;
    }
    Read r = decode(c, file);
    ASSERT_EQ(r.problem, "");
    EXPECT_EQ(r.picture.samples, (Bytes{1, 10, 100, 2, 20, 110, 3, 30, 120, 4, 40, 130}));
    // PostScript takes strings of one length from them all.
    c.sources[1].bytesPerCall = 2;
    EXPECT_EQ(decode(c, file).problem,
              "its image's data procedures give strings of different lengths");
    // Strings longer than a component's data would have the file read past the image.
    for (DataSource& s : c.sources) s.bytesPerCall = 5;
    EXPECT_EQ(decode(c, file).problem,
              "its image's data procedures read strings longer than the image's data");
    // Without the strings' length the turns cannot be told.
    for (DataSource& s : c.sources) s.bytesPerCall = 0;
    EXPECT_EQ(decode(c, file).problem,
              "its image's data sources read the same file in a way only an interpreter can tell "
              "apart");
}

TEST(Sources, ProceduresTakingTurnsHoldAFewRowsAtMost) {
    // Strings of 7 bytes do not divide a row of 1000, so every row ends inside a string; what
    // waits for the other components stays about a row, whatever the image's size.
    const int32_t width = 1000, height = 300;
    std::string file;
    for (int64_t i = 0; i < int64_t{width} * height * 3 + 64; ++i) file += char(i % 251);
    ImageCall c = call(width, height, 8, ColourSpace::Rgb, {});
    c.multipleSources = true;
    c.sources.clear();
    for (int k = 0; k < 3; ++k) {
        c.sources.push_back(fileSource(DataSource::Kind::ReadString, 0));
        c.sources.back().bytesPerCall = 7;
    }
    Description d;
    ASSERT_EQ(describeImageCall(c, d), "");
    Picture picture;
    ASSERT_EQ(picture.allocate(d.format), "");
    int64_t peak = 0;
    {
        allocation_counter::Watch watch;
        ASSERT_EQ(decodeImageCall(reinterpret_cast<const uint8_t*>(file.data()), file.size(), d, {},
                                  picture),
                  "");
        peak = watch.peakBytes();
    }
    // The data are 900 KB; the turns hold a few rows and strings of them, not a copy.
    EXPECT_LT(peak, 100 * 1000) << peak;
    // Component k's i-th byte is the file's byte at its string's place in the turns.
    for (int64_t i : {int64_t{0}, int64_t{6}, int64_t{7}, int64_t{299999}}) {
        for (int k = 0; k < 3; ++k) {
            int64_t at = (i / 7) * 21 + k * 7 + i % 7;
            ASSERT_EQ(picture.samples[size_t(i * 3 + k)], uint8_t(at % 251)) << i << " " << k;
        }
    }
}

// ---- data ending early, limits, memory ----------------------------------------------------

TEST(Limits, DataEndingEarlyNameTheRow) {
    struct Short {
        DataSource::Kind kind;
        std::string file;
        const char* problem;
    } cases[] = {
        {DataSource::Kind::File, std::string("\x01\x02\x03\x04\x05\x06\x07", 7),
         "the image data end at row 2 of 4"},
        {DataSource::Kind::ReadHex, "010203 040506 07", "the image data end at row 2 of 4"},
        {DataSource::Kind::ReadHex, "", "the image data end at row 0 of 4"},
    };
    for (const Short& s : cases) {
        ImageCall c = call(3, 4, 8, ColourSpace::Grey, {});
        c.sources[0] = fileSource(s.kind);
        EXPECT_EQ(decode(c, s.file).problem, s.problem);
    }
    ImageCall c = call(3, 4, 8, ColourSpace::Grey, {1, 2, 3, 4});
    EXPECT_EQ(decode(c).problem, "the image data end at row 1 of 4");
}

TEST(Limits, DataAreNotReadPastTheTextsEnd) {
    const std::string file("\x01\x02\x03\x04\x05\x06");
    ImageCall c = call(3, 2, 8, ColourSpace::Grey, {});
    c.sources[0] = fileSource(DataSource::Kind::File);
    Read r;
    ASSERT_EQ(describeImageCall(c, r.description), "");
    auto bytes = reinterpret_cast<const uint8_t*>(file.data());
    EXPECT_EQ(decodeImageCall(bytes, 5, r.description, {}, r.picture),
              "the image data end at row 1 of 2");
    c.sources[0].fileOffset = 100;  // past the end: no data at all
    ASSERT_EQ(describeImageCall(c, r.description), "");
    EXPECT_EQ(decodeImageCall(bytes, 6, r.description, {}, r.picture),
              "the image data end at row 0 of 2");
}

// Counts what the decoder asks of it.
class CountingStore final : public PictureStore {
public:
    std::string allocate(const PictureFormat& format) override {
        ++allocations;
        return refuse ? "out of memory" : picture.allocate(format);
    }
    uint8_t* row(int32_t y) override { return picture.row(y); }

    int allocations = 0;
    bool refuse = false;
    Picture picture;
};

TEST(Limits, ThePixelLimitComesBeforeAnyRow) {
    ImageCall c = call(100, 100, 8, ColourSpace::Grey, {});  // no data at all
    Description d;
    ASSERT_EQ(describeImageCall(c, d), "");
    CountingStore store;
    Limits limits;
    limits.maxPixels = 9999;
    EXPECT_EQ(decodeImageCall(nullptr, 0, d, limits, store),
              "the image is larger than 9999 pixels (--max-pixels N allows more)");
    EXPECT_EQ(store.allocations, 0);
    limits.maxPixels = 10000;  // now within: the missing data are found
    EXPECT_EQ(decodeImageCall(nullptr, 0, d, limits, store), "the image data end at row 0 of 100");
    EXPECT_EQ(store.allocations, 1);
}

TEST(Limits, MemoryThatCannotBeHadIsAMessage) {
    ImageCall c = call(3, 2, 8, ColourSpace::Grey, {1, 2, 3, 4, 5, 6});
    Description d;
    ASSERT_EQ(describeImageCall(c, d), "");
    CountingStore store;
    store.refuse = true;
    EXPECT_EQ(decodeImageCall(nullptr, 0, d, {}, store), "out of memory");
    // A picture whose size does not fit the address space is refused before it is asked for.
    PictureFormat huge;
    huge.width = INT32_MAX;
    huge.height = INT32_MAX;
    huge.model = PictureModel::Cmyk;
    huge.rowBytes = size_t{INT32_MAX} * 4;
    Picture picture;
    EXPECT_EQ(picture.allocate(huge), "out of memory");
}

TEST(Description, NamesTheFormAndTheColour) {
    ImageCall c = call(4, 3, 4, ColourSpace::Rgb, {});
    c.form = ImageCall::Form::DictionaryImage;
    c.imageMatrix = {4, 0, 0, 3, 0, 0};
    Description d;
    ASSERT_EQ(describeImageCall(c, d), "");
    EXPECT_EQ(d.form, "dictionary image");
    EXPECT_EQ(d.colour, ColourSpace::Rgb);
    EXPECT_EQ(d.bitsPerComponent, 4);
    EXPECT_TRUE(d.placement.mirrorY);
    EXPECT_EQ(d.format.width, 4);
    EXPECT_EQ(d.format.rowBytes, 12u);
    c.formText = "colorimage";
    ASSERT_EQ(describeImageCall(c, d), "");
    EXPECT_EQ(d.form, "colorimage");
}

}  // namespace
}  // namespace epsraster
