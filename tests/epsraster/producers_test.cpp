// The EPS files common programs write (tests/epsraster/fixtures, made by make-fixtures.sh there),
// each read through the raster reader and compared with two oracles: Ghostscript's render at the
// image's own resolution, and the picture the file was made from. Ghostscript's bbox device
// gives where the image lies on the page; the render then maps one device pixel to each sample
// (pnmraw, which keeps samples exact, or pamcmyk32 for CMYK). Where Ghostscript rounds a sample
// by one, the source picture decides. The files that paint more than their image must be
// refused with the reason.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

#include <jpeglib.h>

#include <string>
#include <vector>

#include "epsraster/epsraster.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFixtures = EPSFILT_SOURCE_DIR "/tests/epsraster/fixtures/";

// A picture with 1 (grey), 3 (RGB) or 4 (CMYK) samples a pixel.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    Bytes samples;
};

Image readPng(const std::string& path, bool grey) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.channels = grey ? 1 : 3;
    image.samples.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.samples.data(), 0, nullptr)) return Image();
    return image;
}

Image readCmykTiff(const std::string& path) {
    Image image;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return image;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.channels = 4;
    image.samples.resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t row = 0; row < height; ++row) {
        TIFFReadScanline(tiff, image.samples.data() + static_cast<size_t>(row) * width * 4, row, 0);
    }
    TIFFClose(tiff);
    return image;
}

Image readJpeg(const std::string& path) {
    Image image;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return image;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    image.channels = 3;
    image.samples.resize(static_cast<size_t>(image.width) * image.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            image.samples.data() + static_cast<size_t>(info.output_scanline) * image.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    fclose(file);
    return image;
}

// The source picture, as the file should draw it: grey ones as grey, palettes expanded to RGB.
Image readSource(const std::string& name) {
    std::string path = kFixtures + "source/" + name;
    if (name == "cmyk.tif") return readCmykTiff(path);
    if (name == "photo.jpg") return readJpeg(path);
    bool grey = name.rfind("grey", 0) == 0 || name.rfind("bilevel", 0) == 0;
    return readPng(path, grey);
}

// The source turned a quarter counter-clockwise, as `pnmtops -turn` draws it.
Image turnedCounterClockwise(const Image& image) {
    Image turned = image;
    turned.width = image.height;
    turned.height = image.width;
    for (int y = 0; y < turned.height; ++y) {
        for (int x = 0; x < turned.width; ++x) {
            // The turned picture's row y, column x is the source's column W-1-y, row x.
            const uint8_t* from =
                image.samples.data() +
                (static_cast<size_t>(x) * image.width + (image.width - 1 - y)) * image.channels;
            uint8_t* to = turned.samples.data() +
                          (static_cast<size_t>(y) * turned.width + x) * turned.channels;
            for (int c = 0; c < image.channels; ++c) to[c] = from[c];
        }
    }
    return turned;
}

// The reader's picture as grey, RGB or CMYK samples: 1-bit pixels (1 white) as 0 and 255,
// Indexed ones looked up in their table.
Image pictureImage(const epsraster::Picture& picture) {
    const epsraster::PictureFormat& format = picture.format;
    Image image;
    image.width = format.width;
    image.height = format.height;
    epsraster::ColourSpace base = format.paletteBase;
    switch (format.model) {
        case epsraster::PictureModel::Bilevel:
        case epsraster::PictureModel::Grey: image.channels = 1; break;
        case epsraster::PictureModel::Rgb: image.channels = 3; break;
        case epsraster::PictureModel::Cmyk: image.channels = 4; break;
        case epsraster::PictureModel::Indexed:
            image.channels = base == epsraster::ColourSpace::Grey  ? 1
                             : base == epsraster::ColourSpace::Rgb ? 3
                                                                   : 4;
            break;
    }
    image.samples.resize(static_cast<size_t>(image.width) * image.height * image.channels);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = picture.samples.data() + static_cast<size_t>(y) * format.rowBytes;
        uint8_t* to = image.samples.data() + static_cast<size_t>(y) * image.width * image.channels;
        for (int x = 0; x < image.width; ++x) {
            switch (format.model) {
                case epsraster::PictureModel::Bilevel:
                    to[x] = (row[x / 8] >> (7 - x % 8) & 1) ? 255 : 0;
                    break;
                case epsraster::PictureModel::Indexed: {
                    size_t entry = static_cast<size_t>(row[x]) * image.channels;
                    for (int c = 0; c < image.channels; ++c) {
                        to[x * image.channels + c] =
                            entry + c < format.palette.size() ? format.palette[entry + c] : 0;
                    }
                    break;
                }
                default:
                    for (int c = 0; c < image.channels; ++c) {
                        to[x * image.channels + c] = row[x * image.channels + c];
                    }
            }
        }
    }
    return image;
}

std::string ghostscript() {
#ifdef EPSFILT_GHOSTSCRIPT
    return EPSFILT_GHOSTSCRIPT;
#else
    return std::string();
#endif
}

// What a command writes to its standard output and error.
std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
    return output;
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// Where the file paints, in points, by Ghostscript's bbox device.
bool paintedBox(const std::string& path, double box[4]) {
    std::string output = commandOutput(
        ghostscript() + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + shellQuoted(path));
    size_t at = output.find("%%HiResBoundingBox:");
    if (at == std::string::npos) return false;
    return sscanf(output.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &box[0], &box[1],
                  &box[2], &box[3]) == 4;
}

// Reads a PBM, PGM or PPM (binary) or a CMYK PAM, as grey, RGB or CMYK samples.
Image readRender(const std::string& path, int wantChannels) {
    Image image;
    std::string bytes = testing_support::readFile(path);
    if (bytes.size() < 3 || bytes[0] != 'P') return image;
    char kind = bytes[1];
    size_t at = 2;
    if (kind == '7') {
        int width = 0, height = 0;
        size_t end = bytes.find("ENDHDR\n");
        if (end == std::string::npos) return image;
        std::string header = bytes.substr(0, end);
        sscanf(header.c_str() + header.find("WIDTH"), "WIDTH %d", &width);
        sscanf(header.c_str() + header.find("HEIGHT"), "HEIGHT %d", &height);
        image.width = width;
        image.height = height;
        image.channels = 4;
        image.samples.assign(bytes.begin() + static_cast<long>(end + 7), bytes.end());
        return image;
    }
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
        while (at < bytes.size() && isdigit(static_cast<unsigned char>(bytes[at]))) {
            value = value * 10 + (bytes[at++] - '0');
        }
        return value;
    };
    image.width = number();
    image.height = number();
    if (kind != '4') number();  // the maximum value, 255
    ++at;
    size_t pixels = static_cast<size_t>(image.width) * image.height;
    image.channels = wantChannels;
    image.samples.resize(pixels * wantChannels);
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        uint8_t rgb[3];
        if (kind == '4') {
            size_t rowBytes = (static_cast<size_t>(image.width) + 7) / 8;
            size_t y = pixel / image.width, x = pixel % image.width;
            uint8_t byte = static_cast<uint8_t>(bytes[at + y * rowBytes + x / 8]);
            rgb[0] = rgb[1] = rgb[2] = (byte >> (7 - x % 8) & 1) ? 0 : 255;
        } else if (kind == '5') {
            rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(bytes[at + pixel]);
        } else {
            for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(bytes[at + pixel * 3 + c]);
        }
        if (wantChannels == 1) {
            image.samples[pixel] = rgb[0];
        } else {
            for (int c = 0; c < 3; ++c) image.samples[pixel * 3 + c] = rgb[c];
        }
    }
    return image;
}

// Ghostscript's picture of the file at one device pixel a sample, in `channels` samples a pixel.
Image ghostscriptRender(const std::string& path, int width, int height, int channels) {
    double box[4];
    if (!paintedBox(path, box) || box[2] <= box[0] || box[3] <= box[1]) return Image();
    double xResolution = 72.0 * width / (box[2] - box[0]);
    double yResolution = 72.0 * height / (box[3] - box[1]);
    std::string output = testing_support::scratchFolder() + "/render.pnm";
    char options[256];
    snprintf(options, sizeof options, " -g%dx%d -r%.6fx%.6f -c '%.6f %.6f translate' -f ", width,
             height, xResolution, yResolution, -box[0], -box[1]);
    std::string device = channels == 4 ? "pamcmyk32" : "pnmraw";
    commandOutput(ghostscript() + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + device +
                  " -sOutputFile=" + shellQuoted(output) + options + shellQuoted(path));
    return readRender(output, channels);
}

enum class Expect {
    Source,         // the source picture, sample for sample
    InvertedSource  // the producer wrote the samples inverted: PostScript draws the inverse
};

struct Fixture {
    const char* file;
    const char* source;
    Expect expect = Expect::Source;
    bool turned = false;           // pnmtops -turn
    int ghostscriptTolerance = 1;  // Ghostscript's own JPEG decoder rounds otherwise
    // A producer that compresses the source as a JPEG of its own: the source is matched on
    // average to this many levels, Ghostscript sample for sample within its tolerance.
    double sourceMeanError = 0;
};

// Counts the samples where `a` and `b` differ by more than `tolerance`.
size_t differing(const Image& a, const Image& b, int tolerance, size_t& first) {
    size_t count = 0;
    first = SIZE_MAX;
    for (size_t at = 0; at < a.samples.size() && at < b.samples.size(); ++at) {
        if (abs(a.samples[at] - b.samples[at]) > tolerance) {
            if (count++ == 0) first = at;
        }
    }
    return count;
}

void expectSameShape(const Image& a, const Image& b, const char* what) {
    EXPECT_EQ(a.width, b.width) << what;
    EXPECT_EQ(a.height, b.height) << what;
    EXPECT_EQ(a.channels, b.channels) << what;
    EXPECT_EQ(a.samples.size(), b.samples.size()) << what;
}

const Fixture kReadable[] = {
    {"imagemagick-eps2-rgb.eps", "rgb.png"},
    {"imagemagick-eps2-grey.eps", "grey.png"},
    {"imagemagick-eps2-palette.eps", "palette.png"},
    {"imagemagick-eps2-bilevel.eps", "bilevel.png"},
    {"imagemagick-eps2-cmyk.eps", "cmyk.tif", Expect::InvertedSource},
    {"imagemagick-eps3-rgb.eps", "rgb.png"},
    {"imagemagick-eps3-grey.eps", "grey.png"},
    {"imagemagick-eps3-palette.eps", "palette.png"},
    {"imagemagick-eps3-bilevel.eps", "bilevel.png"},
    {"imagemagick-eps3-cmyk.eps", "cmyk.tif"},
    {"imagemagick-eps2-lzw-rgb.eps", "rgb.png"},
    {"imagemagick-eps3-lzw-rgb.eps", "rgb.png"},
    {"imagemagick-eps3-rle-rgb.eps", "rgb.png"},
    {"imagemagick-eps3-none-rgb.eps", "rgb.png"},
    {"imagemagick-eps2-jpeg-rgb.eps", "rgb.png", Expect::Source, false, 3, 6},
    {"imagemagick-eps3-jpeg-rgb.eps", "rgb.png", Expect::Source, false, 3, 6},
    {"pnmtops-plain-rgb.eps", "rgb.png"},
    {"pnmtops-plain-grey.eps", "grey.png"},
    {"pnmtops-plain-pbm.eps", "bilevel.png"},
    {"pnmtops-level2-rgb.eps", "rgb.png"},
    {"pnmtops-psfilter-rle-rgb.eps", "rgb.png"},
    {"pnmtops-psfilter-flate-rgb.eps", "rgb.png"},
    {"pnmtops-psfilter-ascii85-rgb.eps", "rgb.png"},
    {"pnmtops-psfilter-flate-ascii85-rgb.eps", "rgb.png"},
    {"pnmtops-psfilter-flate-ascii85-grey.eps", "grey.png"},
    {"pnmtops-4bit-grey.eps", "grey16.png"},
    {"pnmtops-landscape-rgb.eps", "rgb.png", Expect::Source, true},
    {"tiff2ps-1-rgb.eps", "rgb.png"},
    {"tiff2ps-1-grey.eps", "grey.png"},
    {"tiff2ps-1-bilevel.eps", "bilevel.png"},
    {"tiff2ps-2-rgb.eps", "rgb.png"},
    {"tiff2ps-2-grey.eps", "grey.png"},
    {"tiff2ps-2-bilevel.eps", "bilevel.png"},
    {"tiff2ps-3-rgb.eps", "rgb.png"},
    {"tiff2ps-3-grey.eps", "grey.png"},
    {"tiff2ps-3-bilevel.eps", "bilevel.png"},
    {"pillow-grey.eps", "grey.png"},
    {"pillow-rgb.eps", "rgb.png"},
    {"pillow-cmyk.eps", "cmyk.tif"},
    {"gimp-level1-rgb.eps", "rgb.png"},
    {"gimp-level2-rgb.eps", "rgb.png"},
    {"pdftops-eps-rgb.eps", "rgb.png"},
    {"pdftops-eps-level3-rgb.eps", "rgb.png"},
    {"pdftocairo-eps-rgb.eps", "rgb.png"},
    {"cairo-png.eps", "rgb.png"},
    {"cairo-jpeg.eps", "photo.jpg", Expect::Source, false, 3},
    {"inkscape-bitmap-rgb.eps", "rgb.png"},
};

TEST(Producers, TheirRasterFilesGiveThePicturePostScriptDraws) {
    bool haveGhostscript = !ghostscript().empty();
    for (const Fixture& fixture : kReadable) {
        SCOPED_TRACE(fixture.file);
        epsraster::Description description;
        epsraster::Picture picture;
        std::string problem = epsraster::readRasterFile(kFixtures + fixture.file,
                                                        epsraster::Limits(), description, picture);
        if (!problem.empty()) {
            ADD_FAILURE() << "refused: " << problem;
            continue;
        }
        Image read = pictureImage(picture);
        Image source = readSource(fixture.source);
        ASSERT_FALSE(source.samples.empty()) << fixture.source;
        if (fixture.turned) source = turnedCounterClockwise(source);
        if (fixture.expect == Expect::InvertedSource) {
            for (uint8_t& sample : source.samples) sample = static_cast<uint8_t>(255 - sample);
        }
        expectSameShape(read, source, "against the source");
        size_t first;
        if (fixture.sourceMeanError > 0) {
            double error = 0;
            for (size_t at = 0; at < read.samples.size() && at < source.samples.size(); ++at) {
                error += abs(read.samples[at] - source.samples[at]);
            }
            EXPECT_LE(error / static_cast<double>(source.samples.size()), fixture.sourceMeanError);
        } else {
            EXPECT_EQ(differing(read, source, 0, first), 0u) << "first at sample " << first;
        }

        if (!haveGhostscript) continue;
        Image render =
            ghostscriptRender(kFixtures + fixture.file, read.width, read.height, read.channels);
        expectSameShape(read, render, "against Ghostscript");
        // Where Ghostscript is off by its rounding, the source has decided above.
        EXPECT_EQ(differing(read, render, fixture.ghostscriptTolerance, first), 0u)
            << "first at sample " << first;
    }
    if (!haveGhostscript) GTEST_SKIP() << "no Ghostscript: compared with the sources only";
}

TEST(Producers, FilesThatPaintMoreThanTheirImageAreRefused) {
    const struct {
        const char* file;
        const char* reason;
    } refused[] = {
        {"refused-cairo-text.eps", "it paints vector art or text beside its image"},
        {"refused-cairo-rectangle.eps", "it paints vector art or text beside its image"},
        {"refused-inkscape-rectangle.eps", "it paints vector art or text beside its image"},
        {"refused-cairo-two-images.eps", "it draws 2 images"},
        {"refused-pdftocairo-landscape.eps", "its image is clipped to part of it"},
        {"refused-matplotlib.eps", "it holds no raster image"},
        {"refused-gnuplot.eps", "it holds no raster image"},
        {"refused-computed-parameters.eps", "its image's parameters are computed by the program"},
        {"pnmtops-rle-procedure-rgb.eps", "its image's data are computed by the program"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.file);
        epsraster::Description description;
        epsraster::Picture picture;
        std::string problem = epsraster::readRasterFile(kFixtures + r.file, epsraster::Limits(),
                                                        description, picture);
        EXPECT_NE(problem.find(r.reason), std::string::npos) << "the reader said: " << problem;
        EXPECT_TRUE(picture.samples.empty());
    }
}

}  // namespace
