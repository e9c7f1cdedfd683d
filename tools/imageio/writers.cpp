// The writers behind writeRasterFile and writeRasterStream (see imageio.h): PNG, PNM and TIFF
// by the kind of the file.
#include "imageio/imageio.h"
#include "imageio/raster_io.h"

namespace imageio {

// Rejects an unsupported pixel model, then hands the bitmap to the writer for the kind; that
// writer's string is returned unchanged, in the same channel as the refusals here.
std::string writeRasterFile(const krn::Bitmap& bitmap, FileKind kind, const std::string& path) {
    // Tested before the switch, so a bad depth is reported ahead of a bad kind and no writer is
    // called with the path.
    if (modelOf(bitmap) == Model::Unsupported) {
        return "cannot write a " + std::to_string(bitmap.bitsPerPixel()) + "-bit image";
    }
    switch (kind) {
        case FileKind::Png: return writePng(bitmap, path);
        case FileKind::Tiff: return writeTiff(bitmap, path);
        case FileKind::Pnm:
        case FileKind::Pbm:
        case FileKind::Pgm:
        // The four PNM kinds share one writer, so the kind is passed along.
        case FileKind::Ppm: return writePnm(bitmap, kind, path);
        default: return "no writer for this file type";
    }
}

std::string writeRasterStream(const krn::Bitmap& bitmap, FileKind kind, File& file) {
    if (modelOf(bitmap) == Model::Unsupported) {
        return "cannot write a " + std::to_string(bitmap.bitsPerPixel()) + "-bit image";
    }
    switch (kind) {
        case FileKind::Png: return writePng(bitmap, file);
        case FileKind::Pnm:
        case FileKind::Pbm:
        case FileKind::Pgm:
        case FileKind::Ppm: return writePnm(bitmap, kind, file);
        // TIFF lands here too: only the path overload has a case for it.
        default: return "no writer for this file type";
    }
}

}  // namespace imageio
