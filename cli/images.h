// Raster files the command reads and writes besides EPS: PNG (libpng), TIFF (libtiff) and PNM
// (PBM/PGM/PPM, by hand). Reading gives a kernel bitmap in the shapes the filter's writer
// accepts: grey as 8-bit with a 256-entry grey table, colour as 24-bit R,G,B, bilevel as 1-bit
// with a black/white table. Writing takes any bitmap the filter delivers and keeps its colour
// model where the target can hold it: palette depths through their table (grey or black and
// white stay so), 24-bit samples as R,G,B in the order the file gave them, 32-bit samples as
// C,M,Y,K (kept in TIFF, converted to RGB for PNG and PNM). Every routine returns an empty
// string on success and a message otherwise; none throws.
#pragma once

#include <string>

#include "kernel/app.hpp"

namespace cli {

enum class FileKind { Eps, Png, Pnm, Pgm, Ppm, Tiff, Unknown };

// Largest image read from PNG, TIFF or PNM: 2^28 pixels is 768 MiB as 24-bit samples, far past
// any real picture, so a header asking for more is taken as damaged rather than trusted.
constexpr int64_t kMaxInputPixels = int64_t{1} << 28;

// The kind of an output file from its extension (case-insensitive); Unknown when none fits.
FileKind kindFromExtension(const std::string& path);
// The kind of an input file from its first bytes: PNG, PNM or TIFF signatures; Eps otherwise
// (the filter decides whether it really is one).
FileKind kindFromContent(const std::string& path);

std::string readRasterFile(const std::string& path, FileKind kind, krn::Bitmap& bitmap);
// Writes `bitmap` as a new file at `path` (the caller renames it into place).
std::string writeRasterFile(const krn::Bitmap& bitmap, FileKind kind, const std::string& path);

// How writeRasterFile lays out a PNM file for a bitmap: the header and the bytes of each row.
// PGM and PPM are always grey and colour; PNM keeps the bitmap's own model (P4, P5 or P6).
struct PnmLayout {
    std::string header;
    size_t rowBytes = 0;
    bool colour = false;
    bool bilevel = false;
};
PnmLayout pnmLayout(const krn::Bitmap& bitmap, FileKind kind);
// Row `y` of the picture, top first, as it goes into the file; `out` holds width * 3 + 4 bytes.
void pnmRow(const krn::Bitmap& bitmap, const PnmLayout& layout, int32_t y, uint8_t* out);

// CMYK to RGB the way the kernel's save working copy does it: each channel is (255 - C) scaled
// by (255 - K).
void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb);

}  // namespace cli
