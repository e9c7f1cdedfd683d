// The image layer's one reader interface: every reader the command has, raster EPS among them,
// describes a file as its read then decodes it, refuses alike what it cannot read, checks the
// pixel limit before it makes the image, and says when it read a file otherwise than whole.
// The files are written here, PNG by libpng and TIFF by libtiff, PNM and EPS as bytes; the
// pixels are checked against the picture they were made from.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/raster_eps.h"
#include "support/files.h"

using testing_support::writeScratchFile;

namespace {

constexpr int kWidth = 3;
constexpr int kHeight = 2;

// The picture every file holds, as R,G,B, top row first: no two samples alike, so that a
// swapped channel, row or column shows.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < kWidth * kHeight * 3; ++i) rgb.push_back(static_cast<uint8_t>(10 + i * 13));
    return rgb;
}

std::string pictureBytes() {
    std::vector<uint8_t> rgb = picture();
    return std::string(rgb.begin(), rgb.end());
}

std::string pngFile(const std::string& name) {
    const std::string path = writeScratchFile(name, "");
    FILE* file = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> rgb = picture();
    for (int y = 0; y < kHeight; ++y) png_write_row(png, rgb.data() + y * kWidth * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return path;
}

// `pages` directories of the picture; the second and later ones are not what a read gives.
std::string tiffFile(const std::string& name, int pages) {
    const std::string path = writeScratchFile(name, "");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    std::vector<uint8_t> rgb = picture();
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
        for (int y = 0; y < kHeight; ++y) TIFFWriteScanline(t, rgb.data() + y * kWidth * 3, y, 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return path;
}

std::string pnmFile(const std::string& name) {
    return writeScratchFile(name, "P6\n3 2\n255\n" + pictureBytes());
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A raster EPS file of the picture, its rows as hex read by readhexstring; `after` is what the
// page does after the image.
std::string epsText(const std::string& after = "") {
    const std::string samples = pictureBytes();
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 3 2\n%%EndComments\n"
           "gsave\n/buf 9 string def\n3 2 scale\n"
           "3 2 8 [3 0 0 -2 0 2] {currentfile buf readhexstring pop} bind false 3 colorimage\n" +
           hexOf(samples.substr(0, 9)) + "\n" + hexOf(samples.substr(9)) + "\n" + after +
           "grestore\nshowpage\n%%EOF\n";
}

std::string epsFile(const std::string& name) { return writeScratchFile(name, epsText()); }

// Row `y` of the picture, top first, of a 24-bit bitmap.
const uint8_t* topRow(const krn::Bitmap& bitmap, int32_t y) {
    bool bottomUp = bitmap.descriptor.rowOrder == static_cast<int32_t>(kRowOrderBottomUp);
    return bitmap.row(bottomUp ? bitmap.height() - 1 - y : y);
}

std::vector<uint8_t> samplesOf(const krn::Bitmap& bitmap) {
    std::vector<uint8_t> rgb;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        const uint8_t* row = topRow(bitmap, y);
        rgb.insert(rgb.end(), row, row + bitmap.width() * 3);
    }
    return rgb;
}

// Options for one test, put back as they were when it ends.
class ReadOptions {
public:
    explicit ReadOptions(const imageio::RasterReadOptions& options)
        : saved_(imageio::rasterReadOptions()) {
        imageio::setRasterReadOptions(options);
    }
    ~ReadOptions() { imageio::setRasterReadOptions(saved_); }

private:
    imageio::RasterReadOptions saved_;
};

struct ReaderCase {
    const char* type;  // what describe() calls the file
    std::string (*make)(const std::string& name);
};

const ReaderCase kReaders[] = {
    {"PNG", pngFile},
    {"PPM", pnmFile},
    {"TIFF", [](const std::string& name) { return tiffFile(name, 1); }},
    {"EPS", epsFile},
};

TEST(ImageReader, EveryReaderDescribesWhatItReadsAndGivesThePicture) {
    for (const ReaderCase& c : kReaders) {
        SCOPED_TRACE(c.type);
        const std::string path = c.make(std::string("picture-") + c.type);
        const imageio::FileKind kind = imageio::kindFromContent(path);
        std::unique_ptr<imageio::ImageReader> reader = imageio::readerFor(kind, path);
        imageio::ImageFacts facts;
        ASSERT_EQ(reader->describe(facts), "");
        EXPECT_EQ(facts.type, c.type);
        EXPECT_EQ(facts.width, kWidth);
        EXPECT_EQ(facts.height, kHeight);
        EXPECT_EQ(facts.bitsPerSample, 8);
        EXPECT_EQ(facts.colour, "RGB");
        EXPECT_EQ(facts.pages, 1);

        krn::Bitmap bitmap;
        std::string note = "left alone";
        ASSERT_EQ(reader->read(bitmap, note), "");
        EXPECT_EQ(note, "left alone");
        ASSERT_EQ(bitmap.bitsPerPixel(), 24);
        ASSERT_EQ(bitmap.width(), facts.width);
        ASSERT_EQ(bitmap.height(), facts.height);
        EXPECT_EQ(samplesOf(bitmap), picture());

        // A second reader of the same file, read without a description first, reads the same.
        krn::Bitmap again;
        ASSERT_EQ(imageio::readerFor(kind, path)->read(again, note), "");
        EXPECT_EQ(samplesOf(again), picture());
    }
}

TEST(ImageReader, EveryReaderChecksThePixelLimitBeforeMakingTheImage) {
    ReadOptions options({kWidth * kHeight - 1, -1, false});
    for (const ReaderCase& c : kReaders) {
        SCOPED_TRACE(c.type);
        const std::string path = c.make(std::string("limit-") + c.type);
        krn::Bitmap bitmap;
        std::string note;
        EXPECT_EQ(imageio::readerFor(imageio::kindFromContent(path), path)->read(bitmap, note),
                  "the image is larger than 5 pixels (--max-pixels N allows more)");
        EXPECT_FALSE(bitmap.hasStorage());
        EXPECT_EQ(note, "");
    }
}

TEST(ImageReader, KindsOnlyNamedAreRefusedByDescribeAndReadAlike) {
    const struct {
        const char* name;
        std::string head;
        const char* problem;
    } cases[] = {
        {"jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), "JPEG files are not supported"},
        {"gif", "GIF89a\x03\0\x02\0", "GIF files are not supported"},
        {"bmp", std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0", 14), "BMP files are not supported"},
        {"pam", "P7\nWIDTH 3\n", "PAM (P7) files are not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeScratchFile(c.name, c.head + std::string(64, '\0'));
        std::unique_ptr<imageio::ImageReader> reader =
            imageio::readerFor(imageio::kindFromContent(path), path);
        imageio::ImageFacts facts;
        EXPECT_EQ(reader->describe(facts), c.problem);
        krn::Bitmap bitmap;
        std::string note;
        EXPECT_EQ(reader->read(bitmap, note), c.problem);
        EXPECT_FALSE(bitmap.hasStorage());
    }
}

TEST(ImageReader, NotesAFileReadOtherwiseThanWholeUnlessThatWasAskedFor) {
    const std::string tiff = tiffFile("pages.tif", 3);
    const std::string epsi = EPSFILT_SOURCE_DIR "/tests/epsraster/previews/pbmtoepsi.epsi";
    const struct {
        const char* what;
        std::string path;
        imageio::RasterReadOptions options;
        const char* note;
    } cases[] = {
        {"the first page",
         tiff,
         {},
         "the file holds 3 pages; only the first is converted (--page N picks another)"},
        {"a page asked for", tiff, {imageio::kMaxInputPixels, 2, false}, ""},
        {"the preview for want of a picture", epsi, {}, "its preview, 13 x 7, not the picture"},
        {"the preview asked for", epsi, {imageio::kMaxInputPixels, -1, true}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadOptions options(c.options);
        std::unique_ptr<imageio::ImageReader> reader =
            imageio::readerFor(imageio::kindFromContent(c.path), c.path);
        krn::Bitmap bitmap;
        std::string note;
        ASSERT_EQ(reader->read(bitmap, note), "");
        EXPECT_TRUE(bitmap.hasStorage());
        EXPECT_EQ(note, c.note);
    }
    ReadOptions options({});
    imageio::ImageFacts facts;
    ASSERT_EQ(imageio::readerFor(imageio::FileKind::Eps, epsi)->describe(facts), "");
    EXPECT_EQ(facts.type, "EPSI");
    EXPECT_EQ(facts.width, 13);
    EXPECT_EQ(facts.height, 7);
    EXPECT_EQ(facts.colour, "grey");
}

// The placement alone of a page's first image does not look at what the page paints after it;
// a read after it must, and refuses a page that paints more than its image.
TEST(RasterEpsReader, ReadsThePageWholeAfterAPlacementOnlyDescription) {
    const std::string painted = writeScratchFile("painted.eps", epsText("0 0 1 1 rectfill\n"));
    imageio::RasterEpsReader reader(painted);
    ASSERT_EQ(reader.describePlacement(), "");
    EXPECT_EQ(reader.description().call.width, kWidth);
    EXPECT_FALSE(reader.description().placement.turned);
    krn::Bitmap bitmap;
    std::string note;
    EXPECT_EQ(reader.read(bitmap, note), "it paints vector art or text beside its image");
    EXPECT_FALSE(bitmap.hasStorage());
    imageio::ImageFacts facts;
    EXPECT_EQ(reader.describe(facts), "it paints vector art or text beside its image");

    imageio::RasterEpsReader plain(epsFile("plain.eps"));
    ASSERT_EQ(plain.describePlacement(), "");
    ASSERT_EQ(plain.read(bitmap, note), "");
    EXPECT_EQ(samplesOf(bitmap), picture());
}

}  // namespace
