// Pixels of the comment forms and the DisplayImage layouts, read from files that image programs
// and tests/epsraster/imagedata/make-imagedata.py wrote, against two oracles that are not the
// reader: the picture the file was made from, and Ghostscript's render of the file at one
// device pixel a sample.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "epsraster/comment_forms.h"
#include "epsraster/display_image.h"
#include "epsraster/epsraster.h"

namespace epsraster {
namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fixture(const std::string& folder, const std::string& name) {
    return std::string(EPSFILT_SOURCE_DIR) + "/tests/epsraster/" + folder + "/" + name;
}

// A netpbm picture (P4, P5, P6, or P7 with four samples), as samples of `channels` a pixel:
// bilevel and grey as one, RGB as three, CMYK as four.
struct Samples {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> bytes;
};

size_t skipSpaceAndComments(const std::string& file, size_t at) {
    while (at < file.size()) {
        if (isspace(static_cast<unsigned char>(file[at]))) {
            ++at;
        } else if (file[at] == '#') {
            while (at < file.size() && file[at] != '\n') ++at;
        } else {
            break;
        }
    }
    return at;
}

Samples readNetpbm(const std::string& path) {
    std::string file = readWhole(path);
    Samples s;
    if (file.size() < 3 || file[0] != 'P') return s;
    char kind = file[1];
    if (kind == '7') {
        size_t end = file.find("ENDHDR\n");
        if (end == std::string::npos) return s;
        sscanf(file.c_str(), "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d", &s.width, &s.height, &s.channels);
        s.bytes.assign(file.begin() + static_cast<long>(end + 7), file.end());
        return s;
    }
    size_t at = 2;
    int fields[3] = {0, 0, 255};
    for (int f = 0; f < (kind == '4' ? 2 : 3); ++f) {
        at = skipSpaceAndComments(file, at);
        fields[f] = atoi(file.c_str() + at);
        while (at < file.size() && isdigit(static_cast<unsigned char>(file[at]))) ++at;
    }
    ++at;
    s.width = fields[0];
    s.height = fields[1];
    if (kind == '4') {  // 1 black: as grey samples
        s.channels = 1;
        size_t rowBytes = (static_cast<size_t>(s.width) + 7) / 8;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                uint8_t byte = static_cast<uint8_t>(file[at + y * rowBytes + x / 8]);
                s.bytes.push_back(byte & (0x80 >> (x % 8)) ? 0 : 255);
            }
        return s;
    }
    s.channels = kind == '5' ? 1 : 3;
    s.bytes.assign(file.begin() + static_cast<long>(at), file.end());
    return s;
}

// The decoded picture as samples the oracles give: grey and bilevel one a pixel, Indexed
// looked up, RGB three, CMYK four.
Samples samplesOf(const Picture& picture) {
    const PictureFormat& f = picture.format;
    Samples s;
    s.width = f.width;
    s.height = f.height;
    bool rgbTable = f.model == PictureModel::Indexed && f.paletteBase == ColourSpace::Rgb;
    s.channels = f.model == PictureModel::Rgb || rgbTable ? 3
                 : f.model == PictureModel::Cmyk          ? 4
                                                          : 1;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* row = picture.samples.data() + static_cast<size_t>(y) * picture.rowBytes;
        for (int x = 0; x < f.width; ++x) {
            switch (f.model) {
                case PictureModel::Bilevel:
                    s.bytes.push_back(row[x / 8] & (0x80 >> (x % 8)) ? 255 : 0);
                    break;
                case PictureModel::Grey: s.bytes.push_back(row[x]); break;
                case PictureModel::Indexed:
                    for (int c = 0; c < s.channels; ++c)
                        s.bytes.push_back(f.palette[static_cast<size_t>(row[x]) * s.channels + c]);
                    break;
                case PictureModel::Rgb:
                    s.bytes.insert(s.bytes.end(), row + x * 3, row + x * 3 + 3);
                    break;
                case PictureModel::Cmyk:
                    s.bytes.insert(s.bytes.end(), row + x * 4, row + x * 4 + 4);
                    break;
            }
        }
    }
    return s;
}

// Grey samples as RGB, to compare with a render in colour.
Samples asRgb(const Samples& s) {
    if (s.channels != 1) return s;
    Samples rgb = s;
    rgb.channels = 3;
    rgb.bytes.clear();
    for (uint8_t v : s.bytes) rgb.bytes.insert(rgb.bytes.end(), 3, v);
    return rgb;
}

// Ghostscript's render of `path` at one device pixel a sample, on a device of `device`'s kind.
Samples render(const std::string& path, const std::string& device, int width, int height) {
    char out[] = "/tmp/epsraster-render-XXXXXX";
    int descriptor = mkstemp(out);
    if (descriptor < 0) return Samples{};
    close(descriptor);
    std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + device + " -r72 -g" +
                          std::to_string(width) + "x" + std::to_string(height) +
                          " -sOutputFile=" + out + " '" + path + "' >/dev/null 2>&1";
    Samples s;
    if (system(command.c_str()) == 0) s = readNetpbm(out);
    unlink(out);
    return s;
}

void expectSame(const Samples& got, const Samples& want, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.bytes, want.bytes);
}

enum class Reader { ImageData, DisplayImage };

Picture decodeWith(Reader reader, const std::string& path, Description& description) {
    std::string text = readWhole(path);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    ImageCall call;
    std::string problem;
    CommentForm found =
        reader == Reader::ImageData
            ? findImageData(bytes, text.size(), 0, call, problem)
            : findDisplayImage(bytes, text.size(), 0, int64_t{1} << 28, call, problem);
    Picture picture;
    EXPECT_EQ(found, CommentForm::Found) << problem;
    if (found != CommentForm::Found) return picture;
    std::string failed = describeImageCall(call, description);
    EXPECT_EQ(failed, "");
    if (!failed.empty()) return picture;
    EXPECT_EQ(decodeImageCall(bytes, text.size(), description, Limits{}, picture), "");
    return picture;
}

TEST(CommentPixels, ImageDataInEveryModeEncodingAndLayout) {
    const char* const names[] = {
        "grey-binary-pad0-pixel",
        "grey-binary-pad1-pixel",
        "grey-binary-pad1-line",
        "grey-hex-pad0-pixel",
        "grey-hex-pad1-line",
        "grey-ascii85-pad1-pixel",
        "grey-jpeg",
        "grey-jpeg85",
        "rgb-binary-pad0-pixel",
        "rgb-binary-pad0-line",
        "rgb-binary-pad1-line",
        "rgb-hex-pad1-pixel",
        "rgb-hex-pad0-line",
        "rgb-ascii85-pad0-line",
        "rgb-ascii85-pad1-pixel",
        "rgb-jpeg",
        "rgb-jpeg85",
        "cmyk-binary-pad0-pixel",
        "cmyk-binary-pad1-line",
        "cmyk-hex-pad0-line",
        "cmyk-ascii85-pad1-pixel",
        "cmyk-jpeg",
        "cmyk-jpeg85",
        "bitmap-binary",
        "bitmap-hex",
        "pillow-l",
        "pillow-rgb",
        "pillow-cmyk",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string path = fixture("imagedata", std::string(name) + ".eps");
        Description description;
        Picture picture = decodeWith(Reader::ImageData, path, description);
        Samples got = samplesOf(picture);
        Samples want = readNetpbm(fixture("imagedata", std::string(name) + ".expected.pnm"));
        expectSame(got, want, "the picture the samples hold");
        // Ghostscript draws the same picture from the file's plain image (its grey device rounds
        // some values differently, its colour one does not).
        if (want.channels == 4) {
            expectSame(render(path, "pamcmyk32", want.width, want.height), want,
                       "Ghostscript's render");
        } else {
            expectSame(asRgb(render(path, "ppmraw", want.width, want.height)), asRgb(want),
                       "Ghostscript's render");
        }
    }
}

// Every file the two programs wrote (tests/epsraster/layouts/make-layouts.sh), the picture it
// was made from (empty: a CMYK file, which Ghostscript alone decides), and whether it is one of
// their DisplayImage layouts, which the layout reader reads by itself.
struct LayoutCase {
    const char* file;
    const char* source;
    bool displayImage;
};

const LayoutCase kLayoutFiles[] = {
    {"im1-rgb.eps", "rgb.ppm", true},
    {"im1-rgb-rle.eps", "rgb.ppm", true},
    {"im1-rgb.ps", "rgb.ppm", true},
    {"im1-palette.eps", "palette.ppm", true},
    {"im1-palette-rle.eps", "palette.ppm", true},
    {"im1-grey.eps", "grey.pgm", true},
    {"im1-bilevel.eps", "bilevel.pgm", true},
    {"gm1-rgb.eps", "rgb.ppm", true},
    {"gm1-palette.eps", "palette.ppm", true},
    {"im3-rgb.eps", "rgb.ppm", true},
    {"im3-rgb-rle.eps", "rgb.ppm", true},
    {"im3-rgb-flate.eps", "rgb.ppm", true},
    {"im3-rgb-lzw.eps", "rgb.ppm", true},
    {"im3-palette.eps", "palette.ppm", true},
    {"im3-palette-rle.eps", "palette.ppm", true},
    {"im3-grey.eps", "grey.pgm", true},
    {"gm3-rgb.eps", "rgb.ppm", true},
    {"gm3-rgb-rle.eps", "rgb.ppm", true},
    {"gm3-rgb-flate.eps", "rgb.ppm", true},
    {"gm3-palette.eps", "palette.ppm", true},
    {"gm3-grey.eps", "grey.pgm", true},
    {"im3-cmyk.eps", "", true},
    {"gm2-rgb.eps", "rgb.ppm", false},
    {"gm2-palette.eps", "palette.ppm", false},
    {"gm2-grey.eps", "grey.pgm", false},
    {"im-rgb.epsi", "rgb.ppm", true},
    {"im-grey.epsi", "grey.pgm", true},
};

// The picture against its source and Ghostscript's render (CMYK against the render alone).
void expectLayoutPicture(const LayoutCase& c, const std::string& path, const Samples& got) {
    if (got.channels == 4) {
        expectSame(got, render(path, "pamcmyk32", got.width, got.height), "Ghostscript's render");
        return;
    }
    expectSame(got, readNetpbm(fixture("layouts", c.source)), "the source picture");
    expectSame(asRgb(got), asRgb(render(path, "ppmraw", got.width, got.height)),
               "Ghostscript's render");
}

TEST(CommentPixels, DisplayImageLayoutsGiveTheSourcePicture) {
    for (const LayoutCase& c : kLayoutFiles) {
        if (!c.displayImage) continue;
        SCOPED_TRACE(c.file);
        std::string path = fixture("layouts", c.file);
        Description description;
        expectLayoutPicture(c, path,
                            samplesOf(decodeWith(Reader::DisplayImage, path, description)));
    }
}

// Read as the command reads them, through whichever form gives the picture first (the
// program's own image where the evaluator follows it, else the layout), every file the two
// programs wrote gives the picture it was made from and Ghostscript's render.
TEST(CommentPixels, LayoutFilesReadWholeGiveTheSourcePicture) {
    for (const LayoutCase& c : kLayoutFiles) {
        SCOPED_TRACE(c.file);
        std::string path = fixture("layouts", c.file);
        Description description;
        Picture picture;
        ASSERT_EQ(readRasterFile(path, Limits{}, description, picture), "");
        EXPECT_NE(description.source, PictureSource::Preview) << "a picture, not its preview";
        expectLayoutPicture(c, path, samplesOf(picture));
    }
}

}  // namespace
}  // namespace epsraster
