// The command's image input and output, apart from the command itself: PNG (libpng), TIFF
// (libtiff) and PNM (PBM/PGM/PPM, by hand) read and written, and raster EPS files read by the
// command's own reader (epsraster/, adapted in imageio/raster_eps.h). Every reader stands behind
// one interface, ImageReader: describe a file (its size, samples and colour, read from its
// header without decoding), then read its rows into a kernel bitmap. The command picks a reader
// by the kind of the file (readerFor) and writes through writeRasterFile and writeRasterStream.
//
// Reading gives a kernel bitmap in the shapes the filter's writer accepts: grey as 8-bit with a
// 256-entry grey table, colour as 24-bit R,G,B, bilevel as 1-bit with a black/white table, CMYK
// as 32-bit C,M,Y,K, an EPS Indexed image as 8-bit with its own table. Every reader follows the
// same rules (imageio/raster_io.h): 16-bit samples rounded to 8, alpha composited over white.
// Sizes a header claims are checked against the file before the bitmap is made wherever the data
// are not compressed, and against a pixel limit always. Writing takes any bitmap the filter
// delivers and keeps its colour model where the target can hold it: palette depths through their
// table (grey or black and white stay so), 24-bit samples as R,G,B in the order the file gave
// them, 32-bit samples as C,M,Y,K (kept in TIFF, converted to RGB for PNG and PNM). Every
// routine returns an empty string on success and a message otherwise; none throws.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "kernel/app.hpp"

namespace imageio {

// Jpeg, Gif, Bmp and Pam are recognised only to say that they are not read.
enum class FileKind { Eps, Png, Pnm, Pbm, Pgm, Ppm, Tiff, Jpeg, Gif, Bmp, Pam, Unknown };

// Largest image read from PNG, TIFF or PNM unless --max-pixels says otherwise: 2^28 pixels is
// 768 MiB as 24-bit samples, far past any real picture, so a header asking for more is taken as
// damaged rather than trusted.
constexpr int64_t kMaxInputPixels = int64_t{1} << 28;

// What the readers take from the command line; set once before any file is read.
struct RasterReadOptions {
    int64_t maxPixels = kMaxInputPixels;
    int32_t page = -1;     // the TIFF page (directory) to read from 0, or -1 for the first
    bool preview = false;  // an EPS file's preview rather than its picture (--preview)
};
void setRasterReadOptions(const RasterReadOptions& options);
const RasterReadOptions& rasterReadOptions();

// The kind of an output file from its extension (case-insensitive); Unknown when none fits.
FileKind kindFromExtension(const std::string& path);
// The kind of an input file from its first bytes: PNG, PNM or TIFF signatures; Eps otherwise
// (the filter decides whether it really is one).
FileKind kindFromContent(const std::string& path);
// The same from the first `count` bytes of a file (16 are enough for every signature).
FileKind kindFromBytes(const unsigned char* head, size_t count);

// What a reader tells of a file before it decodes a sample.
struct ImageFacts {
    std::string type;  // "PNG", "PBM", "PGM", "PPM", "TIFF", "EPS" or "EPSI" (an EPSI preview)
    int64_t width = 0;
    int64_t height = 0;
    int32_t bitsPerSample = 0;
    std::string colour;  // "bilevel", "grey", "grey+alpha", "RGB", "RGBA", "palette", ...
    int32_t pages = 1;
};

// One reader of one file. Either call may come first, and each may be made more than once.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    // Reads what the file says of its image, decoding nothing; a message when it cannot (as a
    // read would say it).
    virtual std::string describe(ImageFacts& facts) = 0;
    // Decodes the image into `bitmap`, checking its size against the pixel limit before any
    // data. `note` is set to what the command should say of a file read otherwise than whole
    // ("the file holds 3 pages; ...", "its preview, 72 x 48, not the picture") and is left
    // alone otherwise. On failure the bitmap holds nothing.
    virtual std::string read(krn::Bitmap& bitmap, std::string& note) = 0;
};

// The reader of `path` as a file of `kind`: the PNG, PNM, TIFF or raster EPS reader, or for
// the kinds the command does not read one that refuses with the reason ("JPEG files are not
// supported").
std::unique_ptr<ImageReader> readerFor(FileKind kind, const std::string& path);

// "PNG image (read by the command), 640 x 480, 8-bit RGBA", with ", 3 pages" for more than one.
std::string factsText(const ImageFacts& description);
// The members `epsfilt info --json` gives after "file" and "status": reader, kind, width,
// height, bitsPerSample, colour and pages, each preceded by ", ".
std::string factsJson(const ImageFacts& description);
// "JPEG files are not supported" and the like for a kind the command recognises but does not
// read; empty for the others.
std::string unsupportedKindProblem(FileKind kind);
// The message a reader gives for an image past the pixel limit (--max-pixels), or empty when it
// is within.
std::string pixelLimitProblem(int64_t width, int64_t height);

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Writes `bitmap` as a new file at `path` (the caller renames it into place).
std::string writeRasterFile(const krn::Bitmap& bitmap, FileKind kind, const std::string& path);
// PNG or PNM (the types that need no seeking) into an open stream, which is closed.
std::string writeRasterStream(const krn::Bitmap& bitmap, FileKind kind, File& file);

// The grey of each index of a palette bitmap, worked out once for all the rows of a file (the
// kernel's grey row works the whole table out again for every row, which a narrow image pays
// for on each of its many rows). `palette` is false for other depths, and for a bitmap whose
// rows the kernel would not convert; greyRow (raster_io.h) then takes each row from the kernel.
struct GreyTable {
    uint8_t greys[256] = {};
    bool palette = false;
    bool indicesAreGreys = false;  // 8 bits whose table is black to white: each row as it is
};

// How writeRasterFile lays out a PNM file for a bitmap: the header and the bytes of each row.
// PBM, PGM and PPM are always bilevel, grey and colour; PNM keeps the bitmap's own model (P4, P5
// or P6). PBM of a bitmap that is not black and white takes its grey (luminance for colour) and
// makes black what is below 128.
struct PnmLayout {
    std::string header;
    size_t rowBytes = 0;
    bool colour = false;
    bool bilevel = false;
    bool threshold = false;  // bilevel from grey
    GreyTable greys;         // for grey rows, worked out once
};
PnmLayout pnmLayout(const krn::Bitmap& bitmap, FileKind kind);
// The bytes pnmRow may use for a row of `bitmap`, whatever the layout: a colour row and 4 more.
size_t pnmRowBufferBytes(const krn::Bitmap& bitmap);
// Row `y` of the picture, top first, as it goes into the file; `out` holds pnmRowBufferBytes.
void pnmRow(const krn::Bitmap& bitmap, const PnmLayout& layout, int32_t y, uint8_t* out);

}  // namespace imageio
