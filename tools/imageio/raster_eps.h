// The command's own reader of raster EPS files (epsraster/) as the command uses it. The filter
// stays the reader of every file it recognises and loads; a PostScript file it does not read is
// read by the raster reader, which runs no PostScript. Either way the picture stands as
// PostScript draws it: the raster reader's placement of the image (rows bottom-up, mirrored or
// turned a quarter) is applied to the rows the filter delivers as stored.
#pragma once

#include <string>

#include "epsraster/epsraster.h"
#include "kernel/app.hpp"

namespace imageio {

// Describes the raster image of `path` without decoding it; empty or the reader's reason.
// With `placementOnly`, only the program's first image call is described (how it stands, its
// layout), not what the page does after it: for a file the filter reads.
std::string describeRasterEps(const std::string& path, epsraster::Description& description,
                              bool placementOnly = false);
// What the command says of a preview given in place of the picture:
// "its preview, 72 x 48, not the picture".
std::string previewNote(int32_t width, int32_t height);
// Whether the raster reader read the file's EPSI preview rather than its picture.
bool isPreview(const epsraster::Description& description);
// What a refusal by the raster reader says: only an interpreter can render such a file.
std::string rasterEpsRefusal(const std::string& reason);
// "EPS image (read by the command): dictionary image, ASCII85 and Flate, 640 x 480, 8-bit RGB".
std::string rasterEpsText(const epsraster::Description& description);
// The members `epsfilt info --json` gives after "file" and "status", each after ", ": reader,
// kind, form, filters, data, width, height, bitsPerSample, colour.
std::string rasterEpsJson(const epsraster::Description& description);

// Decodes the raster image of `path`, as describeRasterEps described it, into `bitmap`: 1-bit
// for black and white pictures, 8-bit grey, 8-bit with the image's own table for Indexed, 24-bit
// RGB, 32-bit CMYK. The pixel limit is the readers' (--max-pixels), checked before any data are
// decoded.
std::string readRasterEps(const std::string& path, const epsraster::Description& description,
                          krn::Bitmap& bitmap);

// Whether the filter reads the layout the raster reader found in a file the filter recognises:
// hex samples of `image` or `colorimage` read by readhexstring, with no filters and no Decode
// array. For any other layout (filtered or binary data, a dictionary image) the filter would read
// the data as hex digits they are not, so the raster reader reads the file instead.
bool filterReadsLayout(const epsraster::Description& description);
// Whether the filter's rows, `width` x `height` as stored, are drawn just so by the image the
// raster reader described (a description of another size is not the same image).
bool drawnAsStored(const epsraster::Description& description, int32_t width, int32_t height);
// How a picture drawn otherwise than stored stands, for `info`: "bottom-up", "mirrored",
// "upside down", or "turned left, 6 x 8" with the size drawn (`width` x `height` being the
// stored size); empty when drawn as stored.
std::string drawnText(const epsraster::Placement& placement, int32_t width, int32_t height);
// `bitmap` turned and mirrored as `placement` says. Empty or the reason ("out of memory").
std::string placeBitmap(krn::Bitmap& bitmap, const epsraster::Placement& placement);

}  // namespace imageio
