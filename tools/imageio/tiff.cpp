// TIFF through libtiff (see imageio.h). Reading goes a row of strips or a row of tiles at a time
// into the bitmap: grey, palette and RGB images of the usual depths are decoded from their own
// samples through the readers' common rules (raster_io.h), CMYK of 8 or 16 bits into a CMYK
// bitmap; any other kind libtiff knows (YCbCr, CIELab and the like) through its RGBA reader, a
// band of strips or tiles at a time. Every kind is turned upright as that reader turns it (its
// first row or column at the bottom or right flipped or mirrored; the four orientations that
// swap rows and columns taken as their unswapped kin). The data must be able to fill the
// picture before anything is sized from the header, and damaged data is refused, never filled
// in. libtiff's own messages are not shown: a failure is said in the command's words.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <tiffio.h>

#include <algorithm>

#include "host/sizes.h"
#include "host/status.h"
#include "host/tiff_bounds.h"
#include "imageio/raster_io.h"

namespace imageio {

namespace {

// host/tiff_bounds.h names the compressions by the numbers the files store, as libtiff does.
static_assert(kTiffNone == COMPRESSION_NONE && kTiffLzw == COMPRESSION_LZW &&
              kTiffOldJpeg == COMPRESSION_OJPEG && kTiffJpeg == COMPRESSION_JPEG &&
              kTiffAdobeDeflate == COMPRESSION_ADOBE_DEFLATE &&
              kTiffPackBits == COMPRESSION_PACKBITS && kTiffDeflate == COMPRESSION_DEFLATE);

// libtiff's texts are for programmers (function names, raw byte counts); they are not shown,
// and the command says instead what it was doing when a file failed.
int ignoreTiffMessage(TIFF*, void*, const char*, const char*, va_list) {
    return 1;  // handled: libtiff's process-wide handler is not called
}

void silentTiffHandler(const char*, const char*, va_list) {}

// What the warnings of a file being read said about its data. The JPEG library does not fail
// where a JPEG strip or tile ends early: it warns and makes up the rest of the rows.
struct TiffWarnings {
    bool dataEndedEarly = false;
};

bool containsIgnoringCase(const char* text, const char* part) {
    size_t length = strlen(part);
    for (; *text != '\0'; ++text) {
        if (strncasecmp(text, part, length) == 0) return true;
    }
    return false;
}

int noteTiffWarning(TIFF*, void* warnings, const char* module, const char* format, va_list list) {
    if (warnings != nullptr && module != nullptr && strcmp(module, "JPEGLib") == 0) {
        char text[256];
        vsnprintf(text, sizeof text, format, list);
        if (containsIgnoringCase(text, "premature end")) {
            static_cast<TiffWarnings*>(warnings)->dataEndedEarly = true;
        }
    }
    return 1;  // handled: libtiff's process-wide handler is not called
}

struct TiffCloser {
    void operator()(TIFF* tiff) const {
        if (tiff != nullptr) TIFFClose(tiff);
    }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Opens `path` with none of libtiff's messages reaching the terminal; what its warnings say of
// the data goes to `warnings` when given (it must outlive the file).
Tiff openTiff(const std::string& path, const char* mode, TiffWarnings* warnings = nullptr) {
    static const bool silenced = [] {  // messages libtiff gives outside any open file
        TIFFSetErrorHandler(silentTiffHandler);
        TIFFSetWarningHandler(silentTiffHandler);
        return true;
    }();
    (void)silenced;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, ignoreTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, noteTiffWarning, warnings);
    Tiff tiff(TIFFOpenExt(path.c_str(), mode, options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

const char kDamaged[] = "not a readable TIFF file";

// Largest tile accepted when it is larger than the whole image: 1024 x 1024 pixels, four times
// the 512 x 512 tiles of the largest common layouts.
constexpr uint64_t kMaxTilePixels = uint64_t{1} << 20;

std::string damaged(const std::string& why) { return std::string(kDamaged) + ": " + why; }

// The fields of the current directory the reader goes by.
struct TiffImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t bits = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t firstExtra = EXTRASAMPLE_UNSPECIFIED;  // the kind of the first extra sample
    bool hasExtras = false;
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    uint32_t rowsPerStrip = 0;
    bool grey() const {
        return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    }
};

std::string readTiffFields(TIFF* t, TiffImage& image) {
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &image.width) ||
        !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &image.height)) {
        return damaged("it gives no image size");
    }
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &image.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &image.bits);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &image.photometric)) {
        image.photometric = image.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &image.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &image.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &image.sampleFormat);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &image.orientation);
    uint16_t count = 0;
    const uint16_t* kinds = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 && kinds != nullptr) {
        image.hasExtras = true;
        image.firstExtra = kinds[0];
    }
    image.tiled = TIFFIsTiled(t) != 0;
    if (image.tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &image.tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &image.tileLength);
        if (image.tileWidth == 0 || image.tileLength == 0) return damaged("its tiles have no size");
        // Tiles may overhang a small image, but not by more than any writer rounds up to.
        uint64_t tile = uint64_t{image.tileWidth} * image.tileLength;
        if (tile > std::max<uint64_t>(uint64_t{image.width} * image.height, kMaxTilePixels)) {
            return damaged("its tiles are larger than the image");
        }
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &image.rowsPerStrip);
        image.rowsPerStrip =
            std::clamp<uint32_t>(image.rowsPerStrip, 1, std::max<uint32_t>(image.height, 1));
    }
    return {};
}

int64_t fileSizeOf(const std::string& path) {
    File file(fopen(path.c_str(), "rb"));
    return file ? fileSize(file.get()) : -1;
}

// The strips and tiles must be able to hold the samples the header claims, or the bitmap and
// the band buffer would be made from a header alone, gigabytes from a hundred bytes: an
// uncompressed one must lie within the file and all of them together fit in it, and
// compressed ones together must give every sample by their compression's bound. Codes with
// no bound (the fax codes) are left to fail where their data end, the bitmap's memory being
// taken only as its rows are written.
std::string checkImageData(TIFF* t, const TiffImage& image, int64_t size) {
    if (size < 0) return {};
    uint32_t count = image.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    uint32_t planes = image.planar == PLANARCONFIG_SEPARATE ? image.samples : 1;
    uint32_t perPlane = std::max<uint32_t>(count / std::max<uint32_t>(planes, 1), 1);
    uint64_t claimed = 0, holds = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t need;
        if (image.tiled) {
            need = TIFFTileSize64(t);
        } else {
            uint64_t first = uint64_t{i % perPlane} * image.rowsPerStrip;
            uint64_t rows = first >= image.height
                                ? 0
                                : std::min<uint64_t>(image.rowsPerStrip, image.height - first);
            need = TIFFVStripSize64(t, static_cast<uint32_t>(rows));
        }
        uint64_t offset = TIFFGetStrileOffset(t, i);
        uint64_t there = offset > uint64_t(size) ? 0 : uint64_t(size) - offset;
        claimed = saturatingAdd(claimed, need);
        if (image.compression == COMPRESSION_NONE) {
            if (need > there) return damaged("its image data lie past the end of the file");
            continue;
        }
        // Old-style JPEG may keep its data anywhere in the file: the whole file counts once.
        if (image.compression != COMPRESSION_OJPEG) {
            uint64_t bytes = std::min<uint64_t>(TIFFGetStrileByteCount(t, i), there);
            holds = saturatingAdd(holds, tiffDecodedBound(image.compression, bytes));
        }
    }
    // Strips that share their bytes give no more than the file's bytes do: all of it once for
    // old-style JPEG, which may keep its data anywhere, and at most that for the others.
    holds = image.compression == COMPRESSION_OJPEG
                ? tiffDecodedBound(image.compression, uint64_t(size))
                : std::min(holds, tiffDecodedBound(image.compression, uint64_t(size)));
    // Uncompressed strips and tiles together hold no more than the file: ones that share their
    // bytes (a directory whose offsets libtiff had to ignore gives every tile offset 0) would
    // make a large picture of a few bytes over and over.
    if (image.compression == COMPRESSION_NONE) holds = uint64_t(size);
    if (claimed <= holds) return {};
    return damaged("it claims " + std::to_string(image.width) + " x " +
                   std::to_string(image.height) + " pixels but holds " + std::to_string(size) +
                   " bytes");
}

// ---- decoding the usual kinds from their samples --------------------------------------------

// How the decoder turns a row of the file's samples into a row putPixels takes.
struct TiffDecoding {
    RowFormat format;      // what putPixels gets
    bool unpack = false;   // 1, 2 or 4-bit grey to 8-bit samples first
    bool palette = false;  // indices through `table` to R,G,B
    bool cmyk = false;     // C,M,Y,K kept as they are, into a 32-bit bitmap
    uint8_t table[256][3] = {};
    int32_t bitmapBits = 8;
    bool flipX = false;  // from the Orientation tag, as libtiff's RGBA reader turns it
    bool flipY = false;
};

Alpha tiffAlpha(const TiffImage& image, int32_t colours) {
    if (image.samples <= colours) return Alpha::None;
    uint16_t kind = image.hasExtras ? image.firstExtra : EXTRASAMPLE_UNSPECIFIED;
    if (kind == EXTRASAMPLE_ASSOCALPHA) return Alpha::Premultiplied;
    if (kind == EXTRASAMPLE_UNASSALPHA) return Alpha::Straight;
    // A fourth sample of unstated meaning after R,G,B is taken as alpha, as libtiff takes it.
    return colours == 3 ? Alpha::Premultiplied : Alpha::None;
}

void setOrientation(const TiffImage& image, TiffDecoding& d) {
    switch (image.orientation) {
        case ORIENTATION_TOPRIGHT:
        case ORIENTATION_RIGHTTOP: d.flipX = true; break;
        case ORIENTATION_BOTRIGHT:
        case ORIENTATION_RIGHTBOT: d.flipX = d.flipY = true; break;
        case ORIENTATION_BOTLEFT:
        case ORIENTATION_LEFTBOT: d.flipY = true; break;
        default: break;
    }
}

// Palette entries are 16-bit and give their high byte, as libtiff's own tools take them; files
// whose entries all fit in 8 bits were written by programs that meant 8, and libtiff's own
// reader takes them so too.
bool readPalette(TIFF* t, const TiffImage& image, TiffDecoding& d) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr ||
        green == nullptr || blue == nullptr) {
        return false;
    }
    size_t entries = size_t{1} << image.bits;
    bool eightBit = true;
    for (size_t i = 0; i < entries; ++i) {
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    }
    for (size_t i = 0; i < entries; ++i) {
        const uint16_t entry[3] = {red[i], green[i], blue[i]};
        for (int c = 0; c < 3; ++c) {
            d.table[i][c] = static_cast<uint8_t>(eightBit ? entry[c] : entry[c] >> 8);
        }
    }
    return true;
}

// Whether the image is one the decoder reads from its samples, and how.
bool planTiffDecoding(TIFF* t, const TiffImage& image, TiffDecoding& d) {
    if (image.sampleFormat != SAMPLEFORMAT_UINT || image.compression == COMPRESSION_OJPEG) {
        return false;
    }
    if (image.planar != PLANARCONFIG_CONTIG && image.samples > 1) return false;
    uint16_t bits = image.bits;
    int32_t colours;
    if (image.grey()) {
        colours = 1;
        bool low = bits == 1 || bits == 2 || bits == 4;
        if (!(low && image.samples == 1) && bits != 8 && bits != 16) return false;
        d.unpack = low;
    } else if (image.photometric == PHOTOMETRIC_RGB) {
        colours = 3;
        if (bits != 8 && bits != 16) return false;
    } else if (image.photometric == PHOTOMETRIC_PALETTE) {
        colours = 1;
        if (image.samples != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return false;
        if (!readPalette(t, image, d)) return false;
        d.palette = true;
    } else if (image.photometric == PHOTOMETRIC_SEPARATED) {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inks);
        if (inks != INKSET_CMYK || image.samples != 4 || (bits != 8 && bits != 16)) return false;
        d.cmyk = true;
        d.format.samples = 4;
        d.format.colours = 4;
        d.format.bits = bits;
        d.bitmapBits = 32;
        setOrientation(image, d);
        return true;
    } else {
        return false;
    }
    if (image.samples < colours) return false;
    RowFormat& f = d.format;
    f.alpha = tiffAlpha(image, colours);
    f.bits = bits == 16 ? 16 : 8;
    f.minIsWhite = image.photometric == PHOTOMETRIC_MINISWHITE;
    f.colours = d.palette ? 3 : colours;
    f.samples = d.palette ? 3 : d.unpack ? 1 : image.samples;
    d.bitmapBits = f.colours == 3 ? 24 : bits == 1 && f.alpha == Alpha::None ? 1 : 8;
    setOrientation(image, d);
    return true;
}

// Turns `count` pixels of a row as the file holds them into samples putPixels takes.
const uint8_t* decodeTiffRow(const TiffDecoding& d, const TiffImage& image, const uint8_t* in,
                             int32_t count, std::vector<uint8_t>& work) {
    if (!d.unpack && !d.palette) return in;
    int32_t bits = image.bits;
    uint32_t top = (1u << bits) - 1;
    for (int32_t i = 0; i < count; ++i) {
        int32_t bit = i * bits;
        uint32_t v = bits == 8 ? in[i] : (in[bit / 8] >> (8 - bits - bit % 8)) & top;
        if (d.palette) {
            memcpy(&work[size_t(i) * 3], d.table[v], 3);
        } else {
            work[size_t(i)] = static_cast<uint8_t>(v * 255 / top);
        }
    }
    return work.data();
}

struct TiffRows {
    TIFF* t;
    const TiffImage& image;
    const TiffDecoding& d;
    krn::Bitmap& bitmap;
    std::vector<uint8_t> work;

    // Row `y` of the file, `count` pixels from column `x`, into the bitmap where they belong.
    void put(uint32_t y, uint32_t x, uint32_t count, const uint8_t* in) {
        if (d.cmyk) {
            putCmyk(y, x, count, in);
            return;
        }
        const uint8_t* samples = decodeTiffRow(d, image, in, static_cast<int32_t>(count), work);
        auto row = static_cast<int32_t>(d.flipY ? image.height - 1 - y : y);
        auto column = static_cast<int32_t>(d.flipX ? image.width - 1 - x : x);
        putPixels(bitmap, row, column, d.flipX ? -1 : 1, static_cast<int32_t>(count), samples,
                  d.format);
    }
    void putCmyk(uint32_t y, uint32_t x, uint32_t count, const uint8_t* in);
};

// C, M, Y, K samples as they are (16-bit ones rounded), mirrored where the file says.
void TiffRows::putCmyk(uint32_t y, uint32_t x, uint32_t count, const uint8_t* in) {
    uint8_t* out = bitmap.row(static_cast<int32_t>(d.flipY ? image.height - 1 - y : y));
    if (out == nullptr) return;
    if (!d.flipX && d.format.bits == 8) {
        memcpy(out + size_t{x} * 4, in, size_t{count} * 4);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t column = d.flipX ? image.width - 1 - (x + i) : x + i;
        uint8_t* pixel = out + size_t{column} * 4;
        for (size_t k = 0; k < 4; ++k) {
            if (d.format.bits == 8) {
                pixel[k] = in[size_t{i} * 4 + k];
            } else {
                uint16_t wide;  // in host order, as libtiff gives it
                memcpy(&wide, in + (size_t{i} * 4 + k) * 2, 2);
                pixel[k] = sampleFrom16(wide);
            }
        }
    }
}

std::string decodeTiffStrips(TiffRows& rows) {
    std::vector<uint8_t> line;
    if (!tryResize(line, static_cast<size_t>(TIFFScanlineSize64(rows.t)) + 1)) {
        return krn::statusText(errNoMemory);
    }
    for (uint32_t y = 0; y < rows.image.height; ++y) {
        if (TIFFReadScanline(rows.t, line.data(), y, 0) < 0) {
            return damaged("its image data are damaged at row " + std::to_string(y));
        }
        rows.put(y, 0, rows.image.width, line.data());
    }
    return {};
}

std::string decodeTiffTiles(TiffRows& rows) {
    const TiffImage& image = rows.image;
    std::vector<uint8_t> tile;
    if (!tryResize(tile, static_cast<size_t>(TIFFTileSize64(rows.t)) + 1)) {
        return krn::statusText(errNoMemory);
    }
    auto tileRow = static_cast<size_t>(TIFFTileRowSize64(rows.t));
    for (uint32_t y = 0; y < image.height; y += image.tileLength) {
        for (uint32_t x = 0; x < image.width; x += image.tileWidth) {
            if (TIFFReadTile(rows.t, tile.data(), x, y, 0, 0) < 0) {
                return damaged("its image data are damaged in the tile at " + std::to_string(x) +
                               ", " + std::to_string(y));
            }
            uint32_t across = std::min(image.tileWidth, image.width - x);
            uint32_t down = std::min(image.tileLength, image.height - y);
            for (uint32_t r = 0; r < down; ++r) rows.put(y + r, x, across, &tile[r * tileRow]);
        }
    }
    return {};
}

// ---- every other kind, through libtiff's RGBA reader ----------------------------------------

int32_t rgbaBitmapBits(const TiffImage& image) {
    return !image.grey() || image.samples > 2 ? 24 : image.bits == 1 ? 1 : 8;
}

std::string photometricText(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_SEPARATED: return "CMYK";
        case PHOTOMETRIC_YCBCR: return "YCbCr";
        case PHOTOMETRIC_CIELAB: return "CIELab";
        case PHOTOMETRIC_ICCLAB: return "ICCLab";
        case PHOTOMETRIC_ITULAB: return "ITULab";
        case PHOTOMETRIC_LOGL: return "LogL";
        case PHOTOMETRIC_LOGLUV: return "LogLuv";
        case PHOTOMETRIC_MASK: return "transparency mask";
        default: return "photometric " + std::to_string(photometric);
    }
}

std::string unsupportedTiff(const TiffImage& image) {
    std::string colour = image.grey()                           ? "grey"
                         : image.photometric == PHOTOMETRIC_RGB ? "RGB"
                         : image.photometric == PHOTOMETRIC_PALETTE
                             ? "palette"
                             : photometricText(image.photometric);
    return "TIFF images of " + colour + " with " + std::to_string(image.bits) +
           "-bit samples are not supported";
}

std::string readTiffThroughRgba(TIFF* t, const TiffImage& image, krn::Bitmap& bitmap) {
    char ignored[1024];
    TIFFRGBAImage reader;
    // Stop at the first strip or tile that fails: going on would give its rows from whatever
    // the library's buffer held before, with success.
    if (!TIFFRGBAImageOK(t, ignored) || !TIFFRGBAImageBegin(&reader, t, 1, ignored)) {
        return unsupportedTiff(image);
    }
    reader.req_orientation = ORIENTATION_TOPLEFT;
    TiffDecoding d;
    setOrientation(image, d);
    // A band of whole strips or tiles, so that each is decoded once.
    uint32_t band = std::min(image.tiled ? image.tileLength : image.rowsPerStrip, image.height);
    std::string problem = createBitmap(bitmap, image.width, image.height, rgbaBitmapBits(image));
    // Not cleared: its memory is taken as libtiff decodes into it, so that data of a codec with
    // no bound (the header claiming more than the data hold) costs what is decoded.
    std::unique_ptr<uint32_t[]> raster;
    std::vector<uint8_t> samples;
    if (problem.empty()) {
        raster.reset(new (std::nothrow) uint32_t[size_t{image.width} * band]);
        if (!raster || !tryResize(samples, size_t{image.width} * 4)) {
            problem = krn::statusText(errNoMemory);
        }
    }
    RowFormat premultiplied{4, 3, Alpha::Premultiplied, 8, false, false};
    for (uint32_t y = 0; problem.empty() && y < image.height; y += band) {
        uint32_t down = std::min(band, image.height - y);
        reader.row_offset = static_cast<int>(y);
        reader.col_offset = 0;
        if (!TIFFRGBAImageGet(&reader, raster.get(), image.width, down)) {
            problem = damaged("its image data are damaged at row " + std::to_string(y));
            break;
        }
        for (uint32_t r = 0; r < down; ++r) {
            const uint32_t* in = &raster[size_t{r} * image.width];
            for (uint32_t x = 0; x < image.width; ++x) {
                uint8_t* p = &samples[size_t{x} * 4];
                p[0] = static_cast<uint8_t>(TIFFGetR(in[x]));
                p[1] = static_cast<uint8_t>(TIFFGetG(in[x]));
                p[2] = static_cast<uint8_t>(TIFFGetB(in[x]));
                p[3] = static_cast<uint8_t>(TIFFGetA(in[x]));
            }
            // The band's rows come bottom first when the file's rows go upwards.
            uint32_t row = d.flipY ? image.height - y - down + r : y + r;
            putPixels(bitmap, static_cast<int32_t>(row), 0, 1, static_cast<int32_t>(image.width),
                      samples.data(), premultiplied);
        }
    }
    TIFFRGBAImageEnd(&reader);
    if (!problem.empty()) bitmap = krn::Bitmap();
    return problem;
}

std::string tiffColourText(const TiffImage& image) {
    bool alpha = image.samples > (image.photometric == PHOTOMETRIC_RGB ? 3 : 1);
    if (image.grey()) {
        if (image.bits == 1 && image.samples == 1) return "bilevel";
        return alpha ? "grey+alpha" : "grey";
    }
    if (image.photometric == PHOTOMETRIC_RGB) return alpha ? "RGBA" : "RGB";
    if (image.photometric == PHOTOMETRIC_PALETTE) return "palette";
    return photometricText(image.photometric);
}

// Opens `path` at the page the options ask for; fills `pages` with the number it holds.
std::string openTiffPage(const std::string& path, int32_t page, Tiff& tiff, uint32_t& pages,
                         TiffWarnings* warnings = nullptr) {
    tiff = openTiff(path, "r", warnings);
    if (!tiff) return damaged("its header or first directory is damaged");
    pages = TIFFNumberOfDirectories(tiff.get());
    if (page > 0) {
        if (static_cast<uint32_t>(page) >= pages) {
            return "there is no page " + std::to_string(page) + ": the file holds " +
                   std::to_string(pages) + (pages == 1 ? " page" : " pages") + ", counted from 0";
        }
        if (!TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page))) {
            return damaged("the directory of page " + std::to_string(page) + " is damaged");
        }
    }
    return {};
}

}  // namespace

// A row buffer is a row of whole pixels, and a header may claim thousands of samples a pixel
// in a few bytes: past 128 bits a pixel (8 samples of 16 bits, CMYK and alpha with room to
// spare) no picture is meant, and the rows would take gigabytes before any data is read.
std::string sampleSizeProblem(const TiffImage& image) {
    if (uint32_t{image.samples} * image.bits <= 128) return {};
    return damaged("its pixels hold more samples than the command reads");
}

std::string readTiff(const std::string& path, krn::Bitmap& bitmap, std::string& note) {
    TiffWarnings warnings;
    Tiff tiff;
    uint32_t pages = 0;
    int32_t page = rasterReadOptions().page;
    std::string problem = openTiffPage(path, page, tiff, pages, &warnings);
    if (!problem.empty()) return problem;
    TIFF* t = tiff.get();
    TiffImage image;
    problem = readTiffFields(t, image);
    if (problem.empty()) problem = pixelLimitProblem(image.width, image.height);
    if (problem.empty()) problem = sampleSizeProblem(image);
    if (problem.empty()) problem = checkImageData(t, image, fileSizeOf(path));
    if (!problem.empty()) return problem;
    auto decoding = std::make_unique<TiffDecoding>();
    if (planTiffDecoding(t, image, *decoding)) {
        problem = createBitmap(bitmap, image.width, image.height, decoding->bitmapBits);
        if (!problem.empty()) return problem;
        TiffRows rows{t, image, *decoding, bitmap, {}};
        // Room for a row of unpacked samples, for the kinds that need it.
        bool unpacked = decoding->unpack || decoding->palette;
        if (unpacked && !tryResize(rows.work, size_t{image.width} * 3)) {
            problem = krn::statusText(errNoMemory);
        } else {
            problem = image.tiled ? decodeTiffTiles(rows) : decodeTiffStrips(rows);
        }
        if (!problem.empty()) bitmap = krn::Bitmap();
    } else {
        problem = readTiffThroughRgba(t, image, bitmap);
    }
    if (problem.empty() && warnings.dataEndedEarly) {
        problem = damaged("its compressed image data end early");
        bitmap = krn::Bitmap();
    }
    if (problem.empty() && pages > 1 && page < 0) {
        note = "the file holds " + std::to_string(pages) +
               " pages; only the first is converted (--page N picks another)";
    }
    return problem;
}

std::string describeTiff(const std::string& path, ImageFacts& description) {
    Tiff tiff;
    uint32_t pages = 0;
    std::string problem = openTiffPage(path, rasterReadOptions().page, tiff, pages);
    TiffImage image;
    if (problem.empty()) problem = readTiffFields(tiff.get(), image);
    if (problem.empty()) problem = sampleSizeProblem(image);
    if (problem.empty()) problem = checkImageData(tiff.get(), image, fileSizeOf(path));
    if (!problem.empty()) return problem;
    description.type = "TIFF";
    description.width = image.width;
    description.height = image.height;
    description.bitsPerSample = image.bits;
    description.colour = tiffColourText(image);
    description.pages = static_cast<int32_t>(pages);
    return {};
}

namespace {

// An 8-bit bitmap with a colour table that is not grey (an Indexed image) keeps its table as
// the TIFF's colour map; indices past the table are black, as its RGB rows make them.
static bool writesColourMap(const krn::Bitmap& bitmap, Model model) {
    int32_t count = bitmap.descriptor.colourCount;
    return model == Model::Rgb && bitmap.bitsPerPixel() == 8 && count > 0 &&
           count <= static_cast<int32_t>(kColourTableEntries);
}

static void setColourMap(TIFF* t, const krn::Bitmap& bitmap) {
    uint16_t red[kColourTableEntries] = {}, green[kColourTableEntries] = {},
             blue[kColourTableEntries] = {};
    for (int32_t i = 0; i < bitmap.descriptor.colourCount; ++i) {
        const RgbQuad& e = bitmap.descriptor.colourTable[i];
        red[i] = static_cast<uint16_t>(e.red * 257);  // 16 bits an entry
        green[i] = static_cast<uint16_t>(e.green * 257);
        blue[i] = static_cast<uint16_t>(e.blue * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, red, green, blue);
}

}  // namespace

std::string writeTiff(const krn::Bitmap& bitmap, const std::string& path) {
    Model model = modelOf(bitmap);
    const bool colourMap = writesColourMap(bitmap, model);
    Tiff tiff(openTiff(path, "w"));
    if (!tiff) return systemError("cannot create the file");
    uint16_t samples = model == Model::Cmyk ? 4 : model == Model::Rgb && !colourMap ? 3 : 1;
    uint16_t photometric = colourMap              ? PHOTOMETRIC_PALETTE
                           : model == Model::Cmyk ? PHOTOMETRIC_SEPARATED
                           : model == Model::Rgb  ? PHOTOMETRIC_RGB
                                                  : PHOTOMETRIC_MINISBLACK;
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap.height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(model == Model::Bilevel ? 1 : 8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (model == Model::Cmyk) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (colourMap) setColourMap(t, bitmap);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row;
    if (!tryResize(
            row,
            static_cast<size_t>(packedRowBytes(static_cast<uint32_t>(bitmap.width()), 32)) + 4)) {
        return krn::statusText(errNoMemory);
    }
    const GreyTable greys = model == Model::Grey ? greyTableOf(bitmap) : GreyTable{};
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        if (colourMap)
            memcpy(row.data(), sourceRow(bitmap, y), static_cast<size_t>(bitmap.width()));
        else if (model == Model::Bilevel)
            bilevelRow(bitmap, y, row.data());
        else if (model == Model::Grey)
            greyRow(bitmap, greys, y, row.data());
        else if (model == Model::Rgb)
            rgbRow(bitmap, y, row.data());
        else
            memcpy(row.data(), sourceRow(bitmap, y), static_cast<size_t>(bitmap.width()) * 4);
        if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) {
            return systemError("cannot write the TIFF file");
        }
    }
    if (!TIFFFlush(t)) return systemError("cannot write the TIFF file");
    return {};
}

}  // namespace imageio
