// What the command's PNG, PNM and TIFF readers and writers share (see imageio.h): file handles,
// the bitmap a decoded image goes into, and the one set of rules that turns every reader's
// samples into that bitmap's, so that a picture comes out the same whichever file it came in.
//
// The rules: samples of 16 bits become 8 as round(v x 255 / 65535), computed exactly as
// (v x 255 + 32767) / 65535; samples of fewer bits are scaled to 0..255. Alpha is composited
// over white, the colour of the page an EPS file is printed on: a straight sample c with alpha
// a gives (c x a + 127) / 255 + 255 - a, a premultiplied one c + 255 - a (at most 255). Both
// happen on 8-bit values, 16-bit samples and alpha being reduced first.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "kernel/app.hpp"

namespace imageio {

inline std::string systemError(const std::string& what) { return what + ": " + strerror(errno); }

// Opens `path` for writing from its start as fopen("wb") does, but truncates only a file that
// holds something: the writers' files are most often the empty ones just made for them, and
// truncating those changes nothing, yet makes some file systems write the file out to the disk
// when it is closed. Null with errno set when it cannot be opened.
FILE* openForWriting(const std::string& path);

// Raster files are read and written a row at a time; a buffer of this size turns the rows of a
// large image into a few large system calls instead of two for every row.
constexpr size_t kRasterFileBuffer = size_t{1} << 20;

// `buffer` must outlive the file.
inline void bufferRasterFile(FILE* file, std::vector<char>& buffer) {
    buffer.resize(kRasterFileBuffer);
    setvbuf(file, buffer.data(), _IOFBF, buffer.size());
}

// Sizes `buffer` to `count` elements; false when the memory cannot be had. Buffers whose size
// a file decides are made so, the failure being a message rather than an exception.
template <typename T>
bool tryResize(std::vector<T>& buffer, size_t count) {
    try {
        buffer.resize(count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The size of an open file in bytes, or -1 when it has none (a pipe).
int64_t fileSize(FILE* file);

// Makes the bitmap for a decoded image, with the table its depth calls for (black and white for
// 1 bit, the grey ramp for 8), after checking the size against the pixel limit. Returns a
// message, or empty on success.
std::string createBitmap(krn::Bitmap& bitmap, int64_t width, int64_t height, int32_t bits);

inline uint8_t sampleFrom16(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }

enum class Alpha { None, Straight, Premultiplied };

// How the samples of a decoded row are laid out: `samples` to a pixel, the first `colours` of
// them (1 grey, 3 R,G,B) the colour, the next one the alpha when `alpha` is not None, any
// others ignored; 8 or 16 bits each (16 in host order unless `bigEndian`).
struct RowFormat {
    int32_t samples = 1;
    int32_t colours = 1;
    Alpha alpha = Alpha::None;
    int32_t bits = 8;
    bool bigEndian = false;
    bool minIsWhite = false;  // grey samples count up from white (the colour only, not alpha)
};

// Puts `count` pixels of `in` into row `y` of the bitmap (1-bit, 8-bit grey or 24-bit RGB, as
// createBitmap made it), the first at column `x` and each next `step` columns on (negative to
// go right to left). Grey samples fill all three channels of an RGB bitmap; in a 1-bit bitmap a
// pixel is white from 128 up.
void putPixels(krn::Bitmap& bitmap, int32_t y, int32_t x, int32_t step, int32_t count,
               const uint8_t* in, const RowFormat& format);

// ---- writing ----

// How a bitmap's samples are best written out.
enum class Model { Bilevel, Grey, Rgb, Cmyk, Unsupported };
Model modelOf(const krn::Bitmap& bitmap);

// Row `y` of the picture, top first (whatever order the bitmap keeps its rows in): as stored,
// as 8-bit grey, as R,G,B, and as 1-bit with 1 meaning white and the padding bits cleared.
const uint8_t* sourceRow(const krn::Bitmap& bitmap, int32_t y);
void greyRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out);
void rgbRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out);
void bilevelRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out);

// The grey table of a bitmap (see GreyTable in imageio.h).
GreyTable greyTableOf(const krn::Bitmap& bitmap);
// greyRow with the bitmap's table at hand: the same bytes, without the table's cost.
void greyRow(const krn::Bitmap& bitmap, const GreyTable& table, int32_t y, uint8_t* out);

// Closes a written file and reports the first error a write or the close met.
std::string closeWritten(File& file);

std::string writePng(const krn::Bitmap& bitmap, const std::string& path);
std::string writePnm(const krn::Bitmap& bitmap, FileKind kind, const std::string& path);
// The same into an open stream (standard output, a pipe), which they close.
std::string writePng(const krn::Bitmap& bitmap, File& file);
std::string writePnm(const krn::Bitmap& bitmap, FileKind kind, File& file);
std::string writeTiff(const krn::Bitmap& bitmap, const std::string& path);

// ---- reading ----

// The readers, and what `epsfilt info` says about each kind of file.
std::string readPng(const std::string& path, krn::Bitmap& bitmap);
std::string readPnm(const std::string& path, krn::Bitmap& bitmap);
// `note` is set to what the command should say of a file read in part (a file of several pages).
std::string readTiff(const std::string& path, krn::Bitmap& bitmap, std::string& note);
std::string describePng(const std::string& path, ImageFacts& description);
std::string describePnm(const std::string& path, ImageFacts& description);
std::string describeTiff(const std::string& path, ImageFacts& description);

}  // namespace imageio
