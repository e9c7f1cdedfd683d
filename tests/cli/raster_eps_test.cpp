// Raster EPS files through the command: the filter's files drawn the way PostScript draws them,
// the files it does not read read by the command's raster reader, each picture compared with
// Ghostscript's render of the same file at one device pixel a sample, and what `info` says.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "host/binary_eps.h"
#include "kernel/app.hpp"
#include "support/files.h"

using cli_testing::decodePng;
using cli_testing::decodePnm;
using cli_testing::Pixels;
using cli_testing::runEpsfilt;
using cli_testing::RunOptions;
using testing_support::readFile;
using testing_support::scratchFolder;
using testing_support::writeScratchFile;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// An EPS file whose bounding box is the picture's size, so that one point is one pixel at 72
// dots an inch.
std::string eps(int width, int height, const std::string& body) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\n" + body + "showpage\n%%EOF\n";
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        if (i % 32 == 31) text += '\n';
    }
    return text + "\n";
}

// Samples that differ from their neighbours, so that any swap, turn or shift shows.
std::vector<uint8_t> pattern(size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(i * 37 + i / 5 + 11));
    return bytes;
}

// Ghostscript's render of `path` as RGB samples, `width` x `height` device pixels; the pnmraw
// device writes PBM, PGM or PPM as the page needs.
Pixels render(const std::string& path, int width, int height) {
    const std::string page = scratchFolder() + "/drawn.pnm";
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnmraw -r72 -g" +
                                std::to_string(width) + "x" + std::to_string(height) +
                                " -sOutputFile='" + page + "' '" + path + "' 2>/dev/null";
    Pixels drawn;
    if (system(command.c_str()) != 0) return drawn;
    std::istringstream in(readFile(page));
    auto field = [&in](auto* value) {
        while ((in >> std::ws).peek() == '#')
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        in >> *value;
    };
    std::string magic;
    int w = 0, h = 0, maximum = 1;
    field(&magic);
    field(&w);
    field(&h);
    if (magic != "P4") field(&maximum);
    in.get();
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t rowBytes = magic == "P4" ? size_t(w + 7) / 8 : size_t(w) * (magic == "P6" ? 3 : 1);
    if (data.size() < rowBytes * size_t(h) || maximum != (magic == "P4" ? 1 : 255)) return drawn;
    drawn = Pixels{w, h, 3, {}};
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(data.data()) + rowBytes * size_t(y);
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) {
                uint8_t v = magic == "P4"   ? ((row[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255)
                            : magic == "P5" ? row[x]
                                            : row[3 * x + k];
                drawn.samples.push_back(v);
            }
        }
    }
    return drawn;
}

struct DrawnCase {
    const char* name;
    int width, height;  // of the page: the picture as drawn
    std::string body;
};

// 8 x 6 samples unless the case says otherwise.
std::vector<DrawnCase> drawnCases() {
    const std::string grey = hexOf(pattern(48));
    const std::string rgb = hexOf(pattern(144));
    const std::string picstr = "/picstr 8 string def\n";
    return {
        // The filter reads this one: its rows come as stored, and the matrix draws them
        // bottom-up.
        {"filter's file, rows bottom-up", 8, 6,
         picstr + "8 6 scale\n8 6 8 [8 0 0 6 0 0] {currentfile picstr readhexstring pop} image\n" +
             grey},
        {"filter's file, upright", 8, 6,
         picstr + "8 6 scale\n8 6 8 [8 0 0 -6 0 6] {currentfile picstr readhexstring pop} image\n" +
             grey},
        {"filter's file, mirrored", 8, 6,
         picstr +
             "8 6 scale\n8 6 8 [-8 0 0 -6 8 6] {currentfile picstr readhexstring pop} image\n" +
             grey},
        // Turned a quarter, as pnmtops turns landscape pictures: 8 x 6 samples on a 6 x 8 page.
        {"filter's file, turned", 6, 8,
         picstr +
             "6 0 translate 90 rotate 8 6 scale\n"
             "8 6 8 [8 0 0 -6 0 6] {currentfile picstr readhexstring pop} image\n" +
             grey},
        // 1- and 4-bit pixels the filter loads packed, moved bit by bit.
        {"filter's 1-bit file, turned", 6, 8,
         "/picstr 1 string def 6 0 translate 90 rotate 8 6 scale\n"
         "8 6 1 [8 0 0 -6 0 6] {currentfile picstr readhexstring pop} image\n" +
             hexOf(pattern(6))},
        {"filter's 4-bit file, mirrored and bottom-up", 8, 6,
         "/picstr 4 string def 8 6 scale\n8 6 4 [-8 0 0 6 8 0] "
         "{currentfile picstr readhexstring pop} image\n" +
             hexOf(pattern(24))},
        // Colour samples of 4 bits the filter describes but does not load.
        {"4-bit colour, read by the command", 8, 6,
         "/picstr 12 string def\n8 6 scale\n8 6 4 [8 0 0 -6 0 6] "
         "{currentfile picstr readhexstring pop} false 3 colorimage\n" +
             hexOf(pattern(72))},
        {"8-bit colour turned the other way", 6, 8,
         "/picstr 24 string def\n0 8 translate -90 rotate 8 6 scale\n8 6 8 [8 0 0 -6 0 6] "
         "{currentfile picstr readhexstring pop} false 3 colorimage\n" +
             rgb},
        {"dictionary image, Decode inverting 1-bit grey", 8, 6,
         "8 6 scale\n/DeviceGray setcolorspace\n<< /ImageType 1 /Width 8 /Height 6 "
         "/BitsPerComponent 1 /Decode [1 0] /ImageMatrix [8 0 0 -6 0 6] /DataSource "
         "currentfile /ASCIIHexDecode filter >> image\n" +
             hexOf(pattern(6)) + ">\n"},
        {"Indexed RGB", 8, 6,
         "8 6 scale\n[/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff 102030>] setcolorspace\n"
         "<< /ImageType 1 /Width 8 /Height 6 /BitsPerComponent 2 /Decode [0 3] "
         "/ImageMatrix [8 0 0 -6 0 6] /DataSource currentfile /ASCIIHexDecode filter >> image\n" +
             hexOf(pattern(12)) + ">\n"},
        {"imagemask", 8, 6,
         "/s 1 string def 8 6 scale\n8 6 true [8 0 0 -6 0 6] {currentfile s readhexstring pop} "
         "imagemask\n" +
             hexOf(pattern(6))},
    };
}

TEST(RasterEps, PicturesAreTheOnesGhostscriptDraws) {
    ASSERT_EQ(system("gs --version >/dev/null 2>&1"), 0) << "Ghostscript (gs) draws the files";
    for (const DrawnCase& c : drawnCases()) {
        SCOPED_TRACE(c.name);
        const std::string folder = scratchFolder();
        const std::string input = writeScratchFile("drawn.eps", eps(c.width, c.height, c.body));
        const std::string output = folder + "/out.ppm";
        auto run = runEpsfilt({"convert", input, output});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Pixels converted = decodePnm(output);
        Pixels drawn = render(input, c.width, c.height);
        ASSERT_EQ(drawn.width, c.width) << "Ghostscript drew nothing";
        EXPECT_EQ(converted.width, c.width);
        EXPECT_EQ(converted.height, c.height);
        EXPECT_TRUE(converted == drawn);
    }
}

// Where an output type has the image's own colours, they are kept; 16-bit samples follow the
// command's rounding, which decides where the interpreter's device rounds otherwise.
TEST(RasterEps, ColoursStayWhatTheImageHolds) {
    const std::string folder = scratchFolder();
    // 1-bit grey stays 1-bit (PNM keeps a picture's own kind), 16-bit grey stays grey in PNG.
    const std::string bilevel = writeScratchFile(
        "bilevel.eps", eps(8, 2, "8 2 scale 8 2 1 [8 0 0 -2 0 2] {<a55a>} image\n"));
    ASSERT_EQ(runEpsfilt({"convert", bilevel, folder + "/bilevel.pnm"}).exitCode, 0);
    EXPECT_EQ(readFile(folder + "/bilevel.pnm"), std::string("P4\n8 2\n\x5a\xa5", 9));
    const std::string grey16 = writeScratchFile(
        "grey16.eps", eps(3, 1,
                          "/s 6 string def 3 1 scale 3 1 16 [3 0 0 -1 0 1] {currentfile s "
                          "readhexstring pop} image\n0000 8000 0101\n"));
    auto run = runEpsfilt({"convert", grey16, folder + "/grey16.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Pixels grey = decodePng(folder + "/grey16.png");
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.samples, (std::vector<uint8_t>{0, 128, 1}));
    // CMYK is kept in TIFF, and turned to RGB for PNG by the command's one formula.
    const std::vector<uint8_t> cmyk = {0, 0, 0, 0, 255, 0, 0, 0, 10, 20, 30, 40};
    const std::string cmykEps = writeScratchFile(
        "cmyk.eps",
        eps(3, 1,
            "/s 12 string def 3 1 scale 3 1 8 [3 0 0 -1 0 1] {currentfile s readhexstring "
            "pop} false 4 colorimage\n" +
                hexOf(cmyk)));
    run = runEpsfilt({"convert", cmykEps, folder + "/cmyk.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    TIFF* tiff = TIFFOpen((folder + "/cmyk.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint16_t photometric = 0, samples = 0;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(samples, 4);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    ASSERT_EQ(TIFFReadScanline(tiff, row.data(), 0, 0), 1);
    TIFFClose(tiff);
    EXPECT_EQ(row, cmyk);
    run = runEpsfilt({"convert", cmykEps, folder + "/cmyk.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<uint8_t> rgb(9);
    for (size_t i = 0; i < 3; ++i) krn::cmykToRgb(&cmyk[i * 4], &rgb[i * 3]);
    EXPECT_EQ(decodePng(folder + "/cmyk.png").samples, rgb);
}

// The CMYK samples of a TIFF file, one strip or several, as stored.
std::vector<uint8_t> tiffSamples(const std::string& path, uint16_t& photometric) {
    std::vector<uint8_t> samples;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return samples;
    uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    for (uint32_t y = 0; y < height && TIFFReadScanline(tiff, row.data(), y, 0) == 1; ++y) {
        samples.insert(samples.end(), row.begin(), row.end());
    }
    TIFFClose(tiff);
    return samples;
}

// A TIFF file's picture as R, G, B through libtiff's own reader, and its photometric.
Pixels tiffRgb(const std::string& path, uint16_t& photometric) {
    Pixels pixels;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return pixels;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint32_t> raster(size_t(width) * height);
    if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        pixels = Pixels{int(width), int(height), 3, {}};
        for (uint32_t v : raster) {
            pixels.samples.push_back(uint8_t(TIFFGetR(v)));
            pixels.samples.push_back(uint8_t(TIFFGetG(v)));
            pixels.samples.push_back(uint8_t(TIFFGetB(v)));
        }
    }
    TIFFClose(tiff);
    return pixels;
}

// Whether a PNG file keeps its colours in a palette.
bool pngHasPalette(const std::string& path) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    bool palette = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    png_image_free(&image);
    return palette;
}

// `picture` turned a quarter to the left, as `90 rotate` draws it.
Pixels turnedLeft(const Pixels& picture) {
    Pixels turned{picture.height, picture.width, picture.channels, {}};
    for (int y = 0; y < turned.height; ++y) {
        for (int x = 0; x < turned.width; ++x) {
            size_t from = (size_t(x) * picture.width + size_t(picture.width - 1 - y)) *
                          size_t(picture.channels);
            for (int k = 0; k < picture.channels; ++k) {
                turned.samples.push_back(picture.samples[from + size_t(k)]);
            }
        }
    }
    return turned;
}

// Files the programs wrote, checked in with the script that makes them: the picture is the
// source picture they were made from (as PostScript draws it: pnmtops turns landscape pictures),
// or for CMYK, whose samples a TIFF keeps, what Ghostscript draws on a CMYK device.
TEST(RasterEps, ProducersFilesGiveTheirSourcePictures) {
    const std::string fixtures = std::string(EPSFILT_SOURCE_DIR) + "/tests/epsraster/fixtures/";
    const struct {
        const char* file;
        const char* source;  // in fixtures/source
        const char* output;  // the type written
        bool turned;
        int channels;  // of the PNG or PNM written: grey stays grey
    } cases[] = {
        {"pnmtops-landscape-rgb.eps", "rgb.png", "ppm", true, 3},
        {"pnmtops-psfilter-flate-rgb.eps", "rgb.png", "ppm", false, 3},
        {"pillow-grey.eps", "grey.png", "png", false, 1},
        {"tiff2ps-3-grey.eps", "grey.png", "png", false, 1},
        {"imagemagick-eps3-palette.eps", "palette.png", "png", false, 3},
        {"pdftops-eps-rgb.eps", "rgb.png", "png", false, 3},
        {"cairo-png.eps", "rgb.png", "png", false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string output = scratchFolder() + "/out." + c.output;
        auto run = runEpsfilt({"convert", fixtures + c.file, output});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Pixels source = decodePng(fixtures + "source/" + c.source);
        if (c.turned) source = turnedLeft(source);
        Pixels picture = std::string(c.output) == "png" ? decodePng(output) : decodePnm(output);
        EXPECT_EQ(picture.channels, c.channels);
        EXPECT_TRUE(picture == source);
        // An Indexed image keeps its table where the output type has one.
        bool indexed = std::string(c.file).find("palette") != std::string::npos;
        if (std::string(c.output) == "png") {
            EXPECT_EQ(pngHasPalette(output), indexed);
        }
    }
    // The Indexed image's table is the TIFF's colour map too.
    const std::string paletteTiff = scratchFolder() + "/palette.tif";
    auto paletteRun =
        runEpsfilt({"convert", fixtures + "imagemagick-eps3-palette.eps", paletteTiff});
    ASSERT_EQ(paletteRun.exitCode, 0) << paletteRun.err;
    uint16_t photometric = 0;
    EXPECT_TRUE(tiffRgb(paletteTiff, photometric) == decodePng(fixtures + "source/palette.png"));
    EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
    ASSERT_EQ(system("gs --version >/dev/null 2>&1"), 0) << "Ghostscript (gs) draws the files";
    for (const char* file :
         {"imagemagick-eps2-cmyk.eps", "imagemagick-eps3-cmyk.eps", "pillow-cmyk.eps"}) {
        SCOPED_TRACE(file);
        const std::string folder = scratchFolder();
        auto run = runEpsfilt({"convert", fixtures + file, folder + "/out.tif"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string command =
            "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiff32nc -r72 "
            "-dEPSCrop -sOutputFile='" +
            folder + "/drawn.tif' '" + fixtures + file + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        uint16_t kept = 0, drawnPhotometric = 0;
        std::vector<uint8_t> converted = tiffSamples(folder + "/out.tif", kept);
        EXPECT_EQ(kept, PHOTOMETRIC_SEPARATED);
        EXPECT_EQ(converted.size(), 23u * 17 * 4);
        EXPECT_TRUE(converted == tiffSamples(folder + "/drawn.tif", drawnPhotometric));
    }
}

// A file the filter reads whose rows PostScript draws bottom-up is placed even where its PNM
// output would be written while it loads; a binary EPS file without a preview has its
// PostScript section read by the command.
TEST(RasterEps, PlacementAndSectionsHoldOnEveryPath) {
    const std::string grey = hexOf(pattern(48));
    const std::string body =
        "/picstr 8 string def 8 6 scale\n8 6 8 [8 0 0 6 0 0] "
        "{currentfile picstr readhexstring pop} image\n" +
        grey;
    const std::string input = writeScratchFile("bottom-up.eps", eps(8, 6, body));
    const std::string folder = scratchFolder();
    RunOptions streamed;
    streamed.environment = {"EPSFILT_STREAM_FROM_BYTES=0"};
    auto run = runEpsfilt({"convert", input, folder + "/streamed.pgm"}, streamed);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Pixels picture = decodePnm(folder + "/streamed.pgm");
    ASSERT_EQ(picture.height, 6);
    std::vector<uint8_t> stored = pattern(48);
    for (int y = 0; y < 6; ++y) {
        std::vector<uint8_t> row(stored.begin() + (5 - y) * 8, stored.begin() + (6 - y) * 8);
        EXPECT_EQ(std::vector<uint8_t>(picture.samples.begin() + y * 8,
                                       picture.samples.begin() + (y + 1) * 8),
                  row)
            << "row " << y;
    }
    // The same text as the PostScript section of a binary EPS file with no preview.
    const std::string text = eps(8, 6, body);
    std::string binary(kBinaryEpsMagic, kBinaryEpsMagicBytes);
    for (uint32_t value : {30u, uint32_t(text.size()), 0u, 0u, 0u, 0u}) {
        for (int i = 0; i < 4; ++i) binary += char(value >> (8 * i));
    }
    binary += "\xFF\xFF" + text;
    const std::string sectioned = writeScratchFile("binary.eps", binary);
    run = runEpsfilt({"convert", sectioned, folder + "/binary.pgm"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(decodePnm(folder + "/binary.pgm") == picture);
    auto info = runEpsfilt({"info", sectioned});
    EXPECT_EQ(info.out,
              sectioned + ": EPS image (read by the command): image, hex, 8 x 6, 8-bit grey\n");
}

// `info` of a file the filter reads says how PostScript draws it when not as stored: its
// conversion stands so.
TEST(RasterEps, InfoSaysHowTheFiltersImageIsDrawn) {
    const std::string grey = hexOf(pattern(48));
    const struct {
        const char* transform;
        const char* matrix;
        const char* drawn;  // what info adds; empty: upright
    } cases[] = {
        {"8 6 scale", "[8 0 0 -6 0 6]", ""},
        {"8 6 scale", "[8 0 0 6 0 0]", "bottom-up"},
        {"8 6 scale", "[-8 0 0 -6 8 6]", "mirrored"},
        {"8 6 scale", "[-8 0 0 6 8 0]", "upside down"},
        {"6 0 translate 90 rotate 8 6 scale", "[8 0 0 -6 0 6]", "turned left, 6 x 8"},
        {"0 8 translate -90 rotate 8 6 scale", "[8 0 0 -6 0 6]", "turned right, 6 x 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.matrix);
        const std::string input = writeScratchFile(
            "drawn.eps",
            eps(8, 6,
                std::string("/picstr 8 string def ") + c.transform + "\n8 6 8 " + c.matrix +
                    " {currentfile picstr readhexstring pop} image\n" + grey));
        auto text = runEpsfilt({"info", input});
        std::string drawn = *c.drawn == '\0' ? "" : std::string(", drawn ") + c.drawn;
        EXPECT_EQ(text.out, input + ": EPS image, 8 x 6, 8 bits per pixel, image size 48 bytes" +
                                drawn + "\n");
        auto json = runEpsfilt({"info", "--json", input});
        EXPECT_EQ(json.out.find("\"drawn\": \"" + std::string(c.drawn) + "\"") != std::string::npos,
                  *c.drawn != '\0')
            << json.out;
    }
}

TEST(RasterEps, InfoNamesTheReaderAndTheForm) {
    const std::string input = writeScratchFile(
        "dict.eps",
        eps(4, 2,
            "4 2 scale /DeviceRGB setcolorspace\n<< /ImageType 1 "
            "/Width 4 /Height 2 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [4 "
            "0 0 -2 0 2] /DataSource currentfile /ASCIIHexDecode "
            "filter >> image\n" +
                hexOf(pattern(24)) + ">\n"));
    auto text = runEpsfilt({"info", input});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, input +
                            ": EPS image (read by the command): dictionary image, ASCIIHex, 4 x "
                            "2, 8-bit RGB\n");
    auto json = runEpsfilt({"info", "--json", input});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out, "{\"file\": \"" + input +
                            "\", \"status\": 1, \"reader\": \"command\", \"kind\": \"EPS "
                            "image\", \"form\": \"dictionary image\", \"filters\": "
                            "[\"ASCIIHex\"], \"data\": \"filtered\", \"width\": 4, \"height\": "
                            "2, \"bitsPerSample\": 8, \"colour\": \"RGB\"}\n");
    // A file the filter reads says so.
    const std::string filters = std::string(EPSFILT_SOURCE_DIR) + "/examples/writer.eps";
    json = runEpsfilt({"info", "--json", filters});
    EXPECT_NE(json.out.find("\"status\": 1, \"reader\": \"filter\", "), std::string::npos)
        << json.out;
}

TEST(RasterEps, RefusalsSayWhy) {
    const std::string image = "2 2 scale 2 2 8 [2 0 0 -2 0 2] {<00ff80c0>} image\n";
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"vector art beside the image", image + "0 0 moveto 1 1 lineto stroke\n",
         "PostScript that only an interpreter can render: it paints vector art or text beside "
         "its image"},
        {"no image", "0 0 moveto 1 1 lineto stroke\n",
         "PostScript that only an interpreter can render: it holds no raster image: it paints "
         "vector art or text"},
        {"data ending early",
         // The filter's end marker ends the data: readhexstring would go on into the trailer.
         "2 2 scale << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] "
         "/ImageMatrix [2 0 0 -2 0 2] /DataSource currentfile /ASCIIHexDecode filter >> "
         "image\n00ff80>\n",
         "the image data end at row 1 of 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = scratchFolder();
        const std::string input = writeScratchFile("refused.eps", eps(2, 2, c.body));
        auto run = runEpsfilt({"convert", input, folder + "/out.png"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "epsfilt: " + input + ": " + c.message + "\n");
        EXPECT_FALSE(testing_support::fileExists(folder + "/out.png"));
    }
}

// ImageMagick's and GraphicsMagick's eps3: with -compress jpeg -type Bilevel declare 1-bit
// samples over 8-bit JPEG data: `info` refuses them as `convert` does, from the JPEG's frame
// header, and a JPEG that matches its image is still described.
TEST(RasterEps, JpegDataThatCannotGiveTheSamplesAreRefusedByInfoToo) {
    const std::string fixtures = std::string(EPSFILT_SOURCE_DIR) + "/tests/epsraster/fixtures/";
    const std::string reason =
        "PostScript that only an interpreter can render: the JPEG data (23 x 17, 1 components) "
        "hold more samples than the image";
    for (const char* file : {"refused-imagemagick-eps3-jpeg-bilevel.eps",
                             "refused-graphicsmagick-eps3-jpeg-bilevel.eps"}) {
        SCOPED_TRACE(file);
        const std::string input = fixtures + file;
        auto info = runEpsfilt({"info", input});
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.out, "");
        EXPECT_EQ(info.err, "epsfilt: " + input + ": " + reason + "\n");
        const std::string output = scratchFolder() + "/out.png";
        auto convert = runEpsfilt({"convert", input, output});
        EXPECT_EQ(convert.exitCode, 1);
        EXPECT_EQ(convert.err, "epsfilt: " + input + ": " + reason + "\n");
        EXPECT_FALSE(testing_support::fileExists(output));
    }
    const std::string matching = fixtures + "imagemagick-eps3-jpeg-rgb.eps";
    auto info = runEpsfilt({"info", matching});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, matching +
                            ": EPS image (read by the command): dictionary image, DCT, 23 x 17, "
                            "8-bit RGB\n");
}

TEST(RasterEps, LimitsComeBeforeTheData) {
    // 30000 x 30000 RGB samples claimed, none given: the pixel limit refuses it first, and past
    // the limit the bitmap's memory cannot be had under a small address space.
    const std::string input = writeScratchFile(
        "huge.eps", eps(300, 300,
                        "/s 3 string def 300 300 scale 30000 30000 8 [30000 0 0 -30000 0 30000] "
                        "{currentfile s readhexstring pop} false 3 colorimage\n00\n"));
    const std::string output = scratchFolder() + "/out.png";
    auto run = runEpsfilt({"convert", input, output});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "epsfilt: " + input +
                           ": the image is larger than 268435456 pixels (--max-pixels N allows "
                           "more)\n");
    if (kSanitized) return;  // the sanitizers' own memory does not fit a small address space
    RunOptions limited;
    limited.addressSpaceLimit = 384L << 20;
    run = runEpsfilt({"convert", "--max-pixels", "1000000000", input, output}, limited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "epsfilt: " + input + ": out of memory\n");
}

}  // namespace
