// Pictures drawn in strips: the rule that makes several image calls one picture, the evaluator
// keeping every call of a loop, the decoder reading each strip's rows from its own source, and
// tiff2ps's files of multi-strip TIFFs (tests/epsraster/strips, made by make-strips.sh there)
// compared with libtiff's reading of the TIFF they were made from and with Ghostscript's render.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

#include <functional>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "epsraster/epsraster.h"
#include "epsraster/find_image.h"
#include "epsraster/strips.h"
#include "support/files.h"

namespace epsraster {
namespace {

using Calls = std::vector<ImageCall>;

// One strip of an 11 x 9 grey picture as tiff2ps draws it: the transform scales the unit square
// to the picture, and the image matrix puts the strip's first row `top` rows below the top.
ImageCall tiffStrip(int32_t top, int32_t rows) {
    ImageCall call;
    call.form = ImageCall::Form::DictionaryImage;
    call.width = 11;
    call.height = rows;
    call.imageMatrix = Matrix{11, 0, 0, -9, 0, static_cast<double>(9 - top)};
    call.transform = Matrix{11, 0, 0, 9, 0, 0};
    DataSource source;
    source.fileOffset = 1000 + static_cast<uint64_t>(top) * 100;
    source.filters.push_back({FilterKind::Ascii85, FilterParameters()});
    call.sources.push_back(source);
    return call;
}

Calls tiffStrips() { return {tiffStrip(0, 4), tiffStrip(4, 4), tiffStrip(8, 1)}; }

// The same picture drawn bottom first, each strip by a transform of its own that moves to the
// strip's lowest row and scales the unit square to the strip.
ImageCall risingStrip(int32_t bottom, int32_t rows) {
    ImageCall call = tiffStrip(0, rows);
    call.imageMatrix = Matrix{11, 0, 0, static_cast<double>(rows), 0, 0};
    call.transform = Matrix{11, 0, 0, static_cast<double>(rows), 0, static_cast<double>(bottom)};
    return call;
}

TEST(Strips, MergingRule) {
    const struct {
        const char* what;
        std::function<void(Calls&)> change;
        const char* reason;  // empty: one picture
    } cases[] = {
        {"tiff2ps's strips, the last one shorter", [](Calls&) {}, ""},
        {"strips drawn bottom first, each by its own transform",
         [](Calls& c) {
             c = {risingStrip(0, 4), risingStrip(4, 4), risingStrip(8, 1)};
         },
         ""},
        {"strips of literal data",
         [](Calls& c) {
             for (ImageCall& call : c) {
                 call.sources[0].kind = DataSource::Kind::Literal;
                 call.sources[0].filters.clear();
             }
         },
         ""},
        {"a gap of one row", [](Calls& c) { c[1].imageMatrix.ty -= 1; },
         "its images leave a gap between them"},
        {"a gap in the last strip", [](Calls& c) { c[2].imageMatrix.ty -= 0.5; },
         "its images leave a gap between them"},
        {"an overlap of one row", [](Calls& c) { c[1].imageMatrix.ty += 1; }, "its images overlap"},
        {"the same strip drawn twice",
         [](Calls& c) {
             c = {tiffStrip(0, 4), tiffStrip(0, 4)};
         },
         "its images overlap"},
        {"rising strips that overlap",
         [](Calls& c) {
             c = {risingStrip(0, 4), risingStrip(3, 4), risingStrip(7, 2)};
         },
         "its images overlap"},
        {"strips drawn upwards, their rows downwards",
         [](Calls& c) {
             c = {tiffStrip(5, 4), tiffStrip(1, 4), tiffStrip(0, 1)};
         },
         "its images are drawn against the order of their rows"},
        {"a strip beside rather than under",
         [](Calls& c) {
             c[1].imageMatrix.tx = -11;
             c[1].imageMatrix.ty = 9;
         },
         "its images are not one under another"},
        {"a strip moved half a column", [](Calls& c) { c[2].imageMatrix.tx = 0.5; },
         "its images are not one under another"},
        {"different widths", [](Calls& c) { c[2].width = 10; }, "its images differ in width"},
        {"mixed colour", [](Calls& c) { c[1].space = ColourSpace::Rgb; },
         "its images differ in form, samples or colour"},
        {"different bits", [](Calls& c) { c[1].bitsPerComponent = 1; },
         "its images differ in form, samples or colour"},
        {"a different Decode",
         [](Calls& c) {
             c[2].decode = {1, 0};
         },
         "its images differ in form, samples or colour"},
        {"an image and an imagemask", [](Calls& c) { c[1].form = ImageCall::Form::ImageMask; },
         "its images differ in form, samples or colour"},
        {"a strip's data through another filter",
         [](Calls& c) {
             c[1].sources[0].filters.push_back({FilterKind::Flate, {}});
         },
         "its images read their data in different ways"},
        {"a strip read by a procedure",
         [](Calls& c) { c[2].sources[0].kind = DataSource::Kind::ReadString; },
         "its images read their data in different ways"},
        {"a strip drawn the other way up",
         [](Calls& c) {
             c[1].imageMatrix.d = 9;
             c[1].imageMatrix.ty = -9 + 4;
         },
         "its images are drawn at different scales or ways up"},
        {"a strip mirrored",
         [](Calls& c) {
             c[1].imageMatrix.a = -11;
             c[1].imageMatrix.tx = 11;
         },
         "its images are drawn at different scales or ways up"},
        {"a strip drawn twice as wide", [](Calls& c) { c[1].transform.a = 22; },
         "its images are drawn at different scales or ways up"},
        {"turned strips",
         [](Calls& c) {
             for (ImageCall& call : c) call.transform = Matrix{0, 11, -9, 0, 9, 0};
         },
         "an image is turned a quarter"},
        {"a skewed strip", [](Calls& c) { c[1].transform.c = 3; },
         "its image is drawn skewed or rotated off the page's axes"},
        {"a colorimage with a source a component",
         [](Calls& c) {
             for (ImageCall& call : c) {
                 call.form = ImageCall::Form::ColorImage;
                 call.space = ColourSpace::Rgb;
                 call.multipleSources = true;
                 call.sources.resize(3, call.sources[0]);
             }
         },
         "an image has one data source a component"},
        {"a comment form's image", [](Calls& c) { c[0].form = ImageCall::Form::ImageData; },
         "an image is not a program's image call"},
        {"one image", [](Calls& c) { c.resize(1); }, "it draws fewer than two images"},
        {"taller than a picture can be",
         [](Calls& c) {
             c[0].height = INT32_MAX;
             c[1].imageMatrix.ty = 9.0 - INT32_MAX;
             c.resize(2);
         },
         "its images are too tall together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Calls calls = tiffStrips();
        c.change(calls);
        ImageCall picture;
        picture.height = -1;
        EXPECT_EQ(mergeStrips(calls, picture), c.reason);
        if (*c.reason != '\0') {
            EXPECT_EQ(picture.height, -1);  // left as it was
            continue;
        }
        int64_t rows = 0;
        ASSERT_EQ(picture.strips.size(), calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(picture.strips[i].rows, calls[i].height);
            EXPECT_EQ(picture.strips[i].source.fileOffset, calls[i].sources[0].fileOffset);
            rows += calls[i].height;
        }
        EXPECT_EQ(picture.height, rows);
        EXPECT_EQ(picture.width, calls[0].width);
        ASSERT_EQ(picture.sources.size(), 1u);
        EXPECT_EQ(picture.sources[0].fileOffset, calls[0].sources[0].fileOffset);
        // Placed as the first strip is, so the rows run on the page as the strips' rows do.
        Description description;
        ASSERT_EQ(describeImageCall(picture, description), "");
        Description first;
        ASSERT_EQ(describeImageCall(calls[0], first), "");
        EXPECT_EQ(description.placement.mirrorY, first.placement.mirrorY);
        EXPECT_EQ(description.format.height, rows);
    }
}

TEST(Strips, KeepsAtMostItsBoundOfCalls) {
    for (size_t count : {kMaxStripCalls, kMaxStripCalls + 1}) {
        SCOPED_TRACE(count);
        Calls calls;
        for (size_t i = 0; i < count; ++i) {
            ImageCall call = tiffStrip(0, 1);
            call.imageMatrix.ty = -static_cast<double>(i);
            calls.push_back(call);
        }
        ImageCall picture;
        EXPECT_EQ(mergeStrips(calls, picture),
                  count == kMaxStripCalls ? "" : "it draws more images than the reader keeps");
    }
}

std::string eps(const std::string& body, int width, int height) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\n%%EndComments\n" + body;
}

// A loop drawing a 4 x 3 grey picture a row a turn, each row's data read through a filter of its
// own, `step` rows lower each turn: 1 fits, 0 draws the rows over one another.
std::string rowLoop(const std::string& step, const std::string& after) {
    return eps(
        "4 3 scale /y 0 def\n3 { 4 1 8 [4 0 0 -3 0 3 y sub] currentfile "
        "/ASCIIHexDecode filter image /y y " +
            step + " add def } repeat\n00112233>\n44556677>\n8899aabb>\n" + after,
        4, 3);
}

std::string readBytes(const std::string& text, Description& description, Picture& picture) {
    return readRasterBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), Limits(),
                           description, picture);
}

TEST(Strips, TheEvaluatorKeepsEveryImageOfALoop) {
    Description description;
    Picture picture;
    ASSERT_EQ(readBytes(rowLoop("1", "showpage\n"), description, picture), "");
    EXPECT_EQ(description.form, "image in 3 strips");
    EXPECT_EQ(description.format.width, 4);
    EXPECT_EQ(description.format.height, 3);
    ASSERT_EQ(description.call.strips.size(), 3u);
    const std::vector<uint8_t> expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                           0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
    EXPECT_EQ(picture.samples, expected);

    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } refused[] = {
        {"strips painted over", rowLoop("1", "0 0 1 1 rectfill\n"),
         "it paints vector art or text beside its image"},
        {"rows drawn over one another", rowLoop("0", ""), "it draws 3 images"},
        {"strips of different widths",
         eps("1 2 scale 1 1 8 [1 0 0 -2 0 2] <10> image 2 1 8 [1 0 0 -2 0 1] <2030> image\n", 1, 2),
         "it draws 2 images"},
        {"a strip beside another",
         eps("2 1 scale 1 1 8 [2 0 0 -1 0 1] <10> image 1 1 8 [2 0 0 -1 -1 1] <20> image\n", 2, 1),
         "it draws 2 images"},
        {"grey beside colour",
         eps("1 2 scale 1 1 8 [1 0 0 -2 0 2] <10> image 1 1 8 [1 0 0 -2 0 1] <203040> false 3 "
             "colorimage\n",
             1, 2),
         "it draws 2 images"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        Description d;
        Picture p;
        EXPECT_EQ(readBytes(r.text, d, p), r.reason);
    }
}

// A loop of more images than the evaluator keeps is refused as several images; one of as many
// as it keeps is one picture. Each strip is a row of 8 samples of its own data.
TEST(Strips, ALoopOfMoreStripsThanKeptIsRefused) {
    for (size_t count : {kMaxStripCalls, kMaxStripCalls + 1}) {
        SCOPED_TRACE(count);
        std::string n = std::to_string(count);
        std::string text =
            "8 " + n + " scale /y 0 def\n" + n + " { 8 1 8 [8 0 0 -" + n + " 0 " + n +
            " y sub] currentfile /ASCIIHexDecode filter image /y y 1 add def } " + "repeat\n";
        for (size_t i = 0; i < count; ++i) text += "0011223344556677>\n";
        ImageCall call;
        std::string problem =
            findImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, call);
        if (count == kMaxStripCalls) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(call.height, static_cast<int32_t>(count));
            EXPECT_EQ(call.strips.size(), count);
        } else {
            EXPECT_EQ(problem, "it draws " + n + " images");
        }
    }
}

// A program that draws one string of its own again and again keeps a copy of it with each call:
// the copies count against the evaluator's allowance of memory, which grows with the text, not
// with the loop's count. (A comment makes the text long enough for its steps to allow the loop.)
TEST(Strips, KeptCallsCountAgainstTheEvaluatorsMemory) {
    const std::string text =
        "%" + std::string(200000, ' ') +
        "\n/s 60000 string def 60000 4000 scale /y 0 def\n4000 { 60000 1 8 [60000 0 0 -4000 0 4000 "
        "y sub] s image /y y 1 add def } repeat\n";
    ImageCall call;
    EXPECT_EQ(findImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, call),
              "its program asks for more memory than the reader allows");
}

TEST(Strips, AStripWhoseDataEndEarlyEndsThePictureThere) {
    const struct {
        const char* what;
        std::string second;  // the second row's data
        const char* reason;
    } cases[] = {
        {"a short strip", "4455>", "the image data end at row 1 of 3"},
        {"an empty strip", ">", "the image data end at row 1 of 3"},
        {"damaged data", "44zz5566>", "(at row 1 of 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text =
            eps("4 3 scale /y 0 def\n3 { 4 1 8 [4 0 0 -3 0 3 y sub] currentfile "
                "/ASCIIHexDecode filter image /y y 1 add def } repeat\n00112233>\n" +
                    c.second + "\n8899aabb>\n",
                4, 3);
        Description description;
        Picture picture;
        std::string problem = readBytes(text, description, picture);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    }
}

// Each strip's source is opened when the rows before it are given and closed after its own: the
// decoder holds one strip's filters at a time, whatever the count.
TEST(Strips, TheDecoderHoldsOneStripAtATime) {
    std::string text =
        "64 4096 scale /y 0 def\n4096 { 64 1 8 [64 0 0 -4096 0 4096 y sub] "
        "currentfile /ASCII85Decode filter image /y y 1 add def } repeat\n";
    // Each row is 64 zero bytes: 16 ASCII85 groups of four, "z" each.
    for (int i = 0; i < 4096; ++i) text += std::string(16, 'z') + "~>\n";
    text = eps(text, 64, 4096);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    Description description;
    ASSERT_EQ(describeRasterBytes(bytes, text.size(), Limits(), description), "");
    ASSERT_EQ(description.call.strips.size(), 4096u);
    int64_t peak = 0;
    {
        Picture picture;
        allocation_counter::Watch watch;
        ASSERT_EQ(decodeImageCall(bytes, text.size(), description, Limits(), picture), "");
        peak = watch.peakBytes();
        EXPECT_EQ(picture.samples, std::vector<uint8_t>(64 * 4096, 0));
    }
    // The picture's 256 KB and a few rows and one filter of work.
    EXPECT_LE(peak, 64 * 4096 + (int64_t{64} << 10));
}

TEST(Strips, EachFailedAllocationOfTheDecodingGivesOutOfMemory) {
    const std::string text = rowLoop("1", "");
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    Description description;
    ASSERT_EQ(describeRasterBytes(bytes, text.size(), Limits(), description), "");
    ASSERT_EQ(description.call.strips.size(), 3u);
    bool completed = false;
    int64_t failures = 0;
    for (int64_t n = 1; n < 1000 && !completed; ++n) {
        Picture picture;
        allocation_counter::Watch watch(n);
        std::string problem = decodeImageCall(bytes, text.size(), description, Limits(), picture);
        if (watch.failed()) {
            // A strip's source opened as its rows begin says at which row.
            ASSERT_EQ(problem.rfind("out of memory", 0), 0u)
                << "allocation " << n << ": " << problem;
            failures++;
        } else {
            EXPECT_EQ(problem, "");
            completed = true;
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_GE(failures, 6);  // each strip's source and its filter at least
}

// --- tiff2ps's files ------------------------------------------------------------------------

const std::string kStrips = EPSFILT_SOURCE_DIR "/tests/epsraster/strips/";

// A picture as 8-bit samples, `channels` a pixel, top row first.
struct Samples {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> bytes;
};

// libtiff's own reading of the TIFF, turned upright as its RGBA reader turns it.
Samples readTiff(const std::string& path, int channels) {
    Samples out;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return out;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint32_t> rgba(static_cast<size_t>(width) * height);
    if (TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        out.width = static_cast<int>(width);
        out.height = static_cast<int>(height);
        out.channels = channels;
        for (uint32_t pixel : rgba) {
            out.bytes.push_back(static_cast<uint8_t>(TIFFGetR(pixel)));
            if (channels == 1) continue;
            out.bytes.push_back(static_cast<uint8_t>(TIFFGetG(pixel)));
            out.bytes.push_back(static_cast<uint8_t>(TIFFGetB(pixel)));
        }
    }
    TIFFClose(tiff);
    return out;
}

// The reader's picture as 8-bit samples: 1-bit pixels (1 white) as 0 and 255, Indexed ones
// looked up in their RGB table.
Samples pictureSamples(const Picture& picture) {
    const PictureFormat& f = picture.format;
    Samples out;
    out.width = f.width;
    out.height = f.height;
    bool indexed = f.model == PictureModel::Indexed && f.paletteBase == ColourSpace::Rgb;
    out.channels = f.model == PictureModel::Rgb || indexed ? 3 : 1;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* row = picture.samples.data() + static_cast<size_t>(y) * f.rowBytes;
        for (int x = 0; x < f.width; ++x) {
            if (f.model == PictureModel::Bilevel) {
                out.bytes.push_back((row[x / 8] >> (7 - x % 8) & 1) ? 255 : 0);
            } else if (indexed) {
                for (size_t c = 0; c < 3; ++c) {
                    size_t at = size_t{row[x]} * 3 + c;
                    out.bytes.push_back(at < f.palette.size() ? f.palette[at] : 0);
                }
            } else {
                for (int c = 0; c < out.channels; ++c)
                    out.bytes.push_back(row[x * out.channels + c]);
            }
        }
    }
    return out;
}

// Ghostscript's render at one device pixel a sample (tiff2ps draws one point a sample at the
// page's corner): pnmraw writes PBM, PGM or PPM, whichever holds the page's colours.
Samples ghostscriptRender(const std::string& path, int width, int height, int channels) {
    Samples out;
#ifdef EPSFILT_GHOSTSCRIPT
    std::string output = testing_support::scratchFolder() + "/strips-render.pnm";
    std::string command = std::string(EPSFILT_GHOSTSCRIPT) +
                          " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnmraw -r72 -g" +
                          std::to_string(width) + "x" + std::to_string(height) + " -sOutputFile='" +
                          output + "' '" + path + "' > /dev/null 2>&1";
    if (system(command.c_str()) != 0) return out;
    std::string bytes = testing_support::readFile(output);
    // The header: P, the kind, then numbers between white space and # comments.
    size_t at = 2;
    auto number = [&]() {
        while (at < bytes.size() &&
               (isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        int value = 0;
        while (at < bytes.size() && isdigit(static_cast<unsigned char>(bytes[at])))
            value = value * 10 + (bytes[at++] - '0');
        return value;
    };
    if (bytes.size() < 3 || bytes[0] != 'P') return out;
    char kind = bytes[1];
    int w = number(), h = number();
    if (kind != '4') number();  // the maximum value, 255
    ++at;                       // the one white space before the samples
    size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
    size_t need = kind == '4' ? rowBytes * h : static_cast<size_t>(w) * h * (kind == '6' ? 3 : 1);
    if (w <= 0 || h <= 0 || bytes.size() < at + need) return out;
    out.width = w;
    out.height = h;
    out.channels = channels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t pixel = static_cast<size_t>(y) * w + x;
            uint8_t rgb[3] = {0, 0, 0};
            if (kind == '4') {
                uint8_t byte = static_cast<uint8_t>(bytes[at + y * rowBytes + x / 8]);
                rgb[0] = rgb[1] = rgb[2] = (byte >> (7 - x % 8) & 1) ? 0 : 255;
            } else if (kind == '5') {
                rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(bytes[at + pixel]);
            } else {
                for (int c = 0; c < 3; ++c)
                    rgb[c] = static_cast<uint8_t>(bytes[at + pixel * 3 + c]);
            }
            for (int c = 0; c < channels; ++c) out.bytes.push_back(rgb[c]);
        }
    }
#else
    (void)path, (void)width, (void)height, (void)channels;
#endif
    return out;
}

void expectSame(const Samples& read, const Samples& oracle, const char* what, int tolerance = 0) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(oracle.bytes.empty());
    EXPECT_EQ(read.width, oracle.width);
    EXPECT_EQ(read.height, oracle.height);
    EXPECT_EQ(read.channels, oracle.channels);
    ASSERT_EQ(read.bytes.size(), oracle.bytes.size());
    for (size_t at = 0; at < read.bytes.size(); ++at) {
        if (abs(read.bytes[at] - oracle.bytes[at]) > tolerance) {
            ADD_FAILURE() << "first difference at sample " << at << ": " << int(read.bytes[at])
                          << " against " << int(oracle.bytes[at]);
            break;
        }
    }
}

TEST(Strips, Tiff2psFilesOfMultiStripTiffsGiveTheTiffsPictures) {
    const struct {
        const char* eps;
        const char* tiff;
        int channels;
        const char* form;  // level 1 draws one image: the control
        std::vector<std::string> filters;
        // tiff2ps writes a colour map's 16-bit entries v as v x 255 / 65535 cut down, libtiff
        // gives their high byte: Ghostscript draws what the file holds, libtiff one above.
        int tiffTolerance = 0;
    } fixtures[] = {
        {"tiff2ps-1-rgb.eps", "rgb.tif", 3, "colorimage", {}},
        {"tiff2ps-1-grey.eps", "grey.tif", 1, "image", {}},
        {"tiff2ps-1-bilevel.eps", "bilevel.tif", 1, "image", {}},
        {"tiff2ps-2-rgb.eps", "rgb.tif", 3, "dictionary image in 3 strips", {"ASCII85"}},
        {"tiff2ps-2-grey.eps", "grey.tif", 1, "dictionary image in 3 strips", {"ASCII85"}},
        {"tiff2ps-2-bilevel.eps", "bilevel.tif", 1, "dictionary image in 3 strips", {"ASCII85"}},
        {"tiff2ps-2-palette.eps", "palette.tif", 3, "dictionary image in 3 strips", {"ASCII85"}, 1},
        {"tiff2ps-3-rgb.eps", "rgb.tif", 3, "dictionary image in 3 strips", {"ASCII85"}},
        {"tiff2ps-3-grey.eps", "grey.tif", 1, "dictionary image in 3 strips", {"ASCII85"}},
        {"tiff2ps-3-bilevel.eps", "bilevel.tif", 1, "dictionary image in 3 strips", {"ASCII85"}},
        {"tiff2ps-3-rgb-lzw.eps",
         "rgb-lzw.tif",
         3,
         "dictionary image in 3 strips",
         {"ASCII85", "LZW"}},
        {"tiff2ps-3-grey-flate.eps",
         "grey-flate.tif",
         1,
         "dictionary image in 3 strips",
         {"ASCII85", "Flate"}},
        {"tiff2ps-3-bilevel-packbits.eps",
         "bilevel-packbits.tif",
         1,
         "dictionary image in 3 strips",
         {"ASCII85", "RunLength"}},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.eps);
        Description description;
        Picture picture;
        ASSERT_EQ(readRasterFile(kStrips + f.eps, Limits(), description, picture), "");
        EXPECT_EQ(description.form, f.form);
        EXPECT_EQ(description.filters, f.filters);
        Samples read = pictureSamples(picture);
        expectSame(read, readTiff(kStrips + f.tiff, f.channels), "against libtiff",
                   f.tiffTolerance);
#ifdef EPSFILT_GHOSTSCRIPT
        expectSame(read, ghostscriptRender(kStrips + f.eps, read.width, read.height, f.channels),
                   "against Ghostscript");
#endif
    }
}

}  // namespace
}  // namespace epsraster
