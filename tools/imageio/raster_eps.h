// The command's own reader of raster EPS files (epsraster/) as the command uses it. The filter
// stays the reader of every file it recognises and loads; a PostScript file it does not read is
// read by the raster reader, which runs no PostScript. Either way the picture stands as
// PostScript draws it: the raster reader's placement of the image (rows bottom-up, mirrored or
// turned a quarter) is applied to the rows the filter delivers as stored.
#pragma once

#include <string>

#include "epsraster/epsraster.h"
#include "imageio/imageio.h"
#include "kernel/app.hpp"

namespace imageio {

// The raster reader behind the layer's interface. describe() gives the page's one image (type
// "EPS", or "EPSI" for the EPSI preview read in place of the picture); read() decodes it into
// a bitmap, 1-bit for black and white pictures, 8-bit grey, 8-bit with the image's own table for
// Indexed, 24-bit RGB, 32-bit CMYK, the pixel limit (--max-pixels) checked before any data are
// decoded, with a note when it gives the preview though the picture was asked for.
class RasterEpsReader final : public ImageReader {
public:
    explicit RasterEpsReader(std::string path) : path_(std::move(path)) {}

    std::string describe(ImageFacts& facts) override;
    // The program's first image call alone: how it stands and its layout, not what the page
    // does after it, for a file the filter reads. Empty or the reader's reason.
    std::string describePlacement();
    // What the last description found (of use when it succeeded).
    const epsraster::Description& description() const { return description_; }
    // Describes the whole page first when the last description was not of it.
    std::string read(krn::Bitmap& bitmap, std::string& note) override;

private:
    std::string describeWith(bool placementOnly);

    std::string path_;
    epsraster::Description description_;
    bool whole_ = false;  // description_ is of the whole page, for decoding
};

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
