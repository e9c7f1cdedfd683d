// libtiff over the kernel's file services: TIFFClientOpen with read, seek and size procedures
// that go through krnRead and krnSeek, so that every compression and layout libtiff reads works
// on whatever the kernel presents as the file. Interleaved grey, palette, RGB and CMYK pictures
// of unsigned samples, in strips or tiles, are turned into the bitmap's samples from their own
// (a scanline at a time, or a strip or a row of tiles at a time where the rows go upwards or
// come in tiles); everything else goes through libtiff's RGBA conversion and is delivered as
// 24-bit RGB over white.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <tiffio.h>

#include "host/kernel_services.h"
#include "host/sizes.h"
#include "host/status.h"
#include "host/tiff_bounds.h"
#include "sibling/tiff_decoder.h"

namespace {

// The largest picture decoded through the RGBA conversion, which holds the whole image at 4
// bytes a pixel: the kernel makes no bitmap over 2 GiB, and a 24-bit one that size has about
// 715 million pixels.
const uint64_t kMaxRgbaBytes = uint64_t{1} << 32;
// libtiff's own limit for one allocation, so that a header cannot make it reserve absurd buffers.
const tmsize_t kMaxSingleAllocation = tmsize_t{256} << 20;
// Largest tile taken when it is larger than the whole picture: 1024 x 1024 pixels, four times
// the 512 x 512 tiles of the largest common layouts.
const uint64_t kMaxTilePixels = uint64_t{1} << 20;

// Pictures libtiff gives as stored samples are turned into the bitmap's by the rules below;
// every other kind goes through libtiff's RGBA conversion.
enum class Layout { samples, rgba };
// stored: the row as the file holds it is the bitmap's (1, 4 or 8-bit grey or palette).
enum class Colour { stored, grey, rgb, cmyk };
enum class Alpha { none, straight, premultiplied };

struct SampleRule {
    Colour colour;
    int32_t samples;  // stored samples a pixel
    int32_t bits;     // bits a stored sample: 1, 4 or 8 when stored, else 8 or 16
    Alpha alpha;      // the sample after the colour, when not none
    bool minIsWhite;  // grey counting up from white (stored grey has a reversed table instead)
};

struct LibTiff {
    int32_t handle;
    TIFF* tiff;
    Layout layout;
    SampleRule rule;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;  // of a delivered row
    size_t rowBytes;       // bytes of a delivered row
    bool mirror;           // stored right to left
    bool flip;             // stored bottom to top
    bool tiled;
    bool byScanline;    // strips read a scanline at a time; otherwise a band at a time
    uint32_t bandRows;  // rows of a strip or of a row of tiles
    uint32_t tileWidth;
    size_t storedRowBytes;  // bytes of a stored row of the whole width
    tmsize_t scanlineBytes;
    uint8_t* stored;  // one scanline, or a band of stored rows; made at the first row
    uint32_t band;    // the band `stored` holds, or UINT32_MAX
    uint8_t* tile;    // one decoded tile
    tmsize_t tileBytes;
    uint32_t* raster;   // the whole picture, top-down (rgba layout), made at the first row
    uint8_t* tileData;  // libtiff's buffer for one raw tile (uncompressed tiles, rgba layout)
    bool rasterFailed;
    // The JPEG library does not fail where a JPEG strip or tile ends early: it warns and makes
    // up the rest of the rows, which are then refused.
    bool dataEndedEarly;
};

tmsize_t readProc(thandle_t client, void* buffer, tmsize_t size) {
    auto* state = static_cast<LibTiff*>(client);
    auto* out = static_cast<uint8_t*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        tmsize_t left = size - done;
        uint32_t chunk =
            left > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(left);
        int32_t got = krnRead(state->handle, out + done, chunk);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekProc(thandle_t client, toff_t offset, int whence) {
    auto* state = static_cast<LibTiff*>(client);
    auto signedOffset = static_cast<int64_t>(offset);  // SEEK_CUR may carry a negative step
    if (signedOffset > INT32_MAX || signedOffset < INT32_MIN) return static_cast<toff_t>(-1);
    int32_t origin = whence == SEEK_CUR ? kSeekCurrent : whence == SEEK_END ? kSeekEnd : kSeekStart;
    int32_t position = krnSeek(state->handle, static_cast<int32_t>(signedOffset), origin);
    return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

// The file's size: seek to the end and back.
toff_t sizeProc(thandle_t client) {
    auto* state = static_cast<LibTiff*>(client);
    int32_t here = krnSeek(state->handle, 0, kSeekCurrent);
    int32_t end = krnSeek(state->handle, 0, kSeekEnd);
    krnSeek(state->handle, here, kSeekStart);
    return end < 0 ? 0 : static_cast<toff_t>(end);
}

int closeProc(thandle_t) { return 0; }  // the entries close the handle themselves
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int quietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool containsIgnoringCase(const char* text, const char* part) {
    size_t length = strlen(part);
    for (; *text != '\0'; ++text) {
        if (strncasecmp(text, part, length) == 0) return true;
    }
    return false;
}

int noteWarning(TIFF*, void* client, const char* module, const char* format, va_list list) {
    if (module != nullptr && strcmp(module, "JPEGLib") == 0) {
        char text[256];
        vsnprintf(text, sizeof text, format, list);
        if (containsIgnoringCase(text, "premature end")) {
            static_cast<LibTiff*>(client)->dataEndedEarly = true;
        }
    }
    return 1;
}

TIFF* openClient(LibTiff* state) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, noteWarning, state);
    TIFF* tiff = TIFFClientOpenExt("preview", "rm", state, readProc, writeProc, seekProc, closeProc,
                                   sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

const char* compressionName(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return "None";
        case COMPRESSION_CCITTRLE: return "CCITT RLE";
        case COMPRESSION_CCITTFAX3: return "CCITT G3";
        case COMPRESSION_CCITTFAX4: return "CCITT G4";
        case COMPRESSION_LZW: return "LZW";
        case COMPRESSION_OJPEG:
        case COMPRESSION_JPEG: return "JPEG";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return "Deflate";
        case COMPRESSION_PACKBITS: return "PackBits";
        default: return "Other";
    }
}

// How the stored samples of a stripped or tiled, interleaved picture of unsigned samples become
// the bitmap's; false when the picture needs the RGBA conversion.
bool planSamples(TIFF* tiff, uint16_t photometric, uint16_t samples, uint16_t bits,
                 SampleRule* rule) {
    uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if ((planar != PLANARCONFIG_CONTIG && samples > 1) || format != SAMPLEFORMAT_UINT ||
        compression == COMPRESSION_OJPEG) {
        return false;
    }
    if (TIFFIsTiled(tiff)) {
        // Tiles are put side by side in whole bytes.
        uint32_t tileWidth = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        if (uint64_t{tileWidth} * samples * bits % 8 != 0) return false;
    }
    bool paletteDepth = samples == 1 && (bits == 1 || bits == 4 || bits == 8);
    bool wide = bits == 8 || bits == 16;
    int32_t colours;
    rule->samples = samples;
    rule->bits = bits;
    rule->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            if (!paletteDepth && !wide) return false;
            rule->colour = paletteDepth ? Colour::stored : Colour::grey;
            colours = 1;
            break;
        case PHOTOMETRIC_PALETTE:
            if (!paletteDepth) return false;
            rule->colour = Colour::stored;
            colours = 1;
            break;
        case PHOTOMETRIC_RGB:
            if (!wide || samples < 3) return false;
            rule->colour = Colour::rgb;
            colours = 3;
            break;
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
            if (!wide || samples != 4 || inks != INKSET_CMYK) return false;
            rule->colour = Colour::cmyk;
            colours = 4;
            break;
        }
        default: return false;
    }
    // The sample after the colour is alpha as its ExtraSamples kind says; one of unstated
    // meaning after R, G, B is taken as premultiplied alpha, as libtiff's RGBA reader takes it.
    rule->alpha = Alpha::none;
    uint16_t count = 0;
    const uint16_t* kinds = nullptr;
    if (samples > colours && rule->colour != Colour::cmyk) {
        uint16_t kind = EXTRASAMPLE_UNSPECIFIED;
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 &&
            kinds != nullptr) {
            kind = kinds[0];
        }
        rule->alpha = kind == EXTRASAMPLE_ASSOCALPHA   ? Alpha::premultiplied
                      : kind == EXTRASAMPLE_UNASSALPHA ? Alpha::straight
                      : colours == 3                   ? Alpha::premultiplied
                                                       : Alpha::none;
    }
    return true;
}

int32_t ruleDepth(const SampleRule& rule) {
    switch (rule.colour) {
        case Colour::stored: return rule.bits;
        case Colour::grey: return 8;
        case Colour::rgb: return 24;
        case Colour::cmyk: return 32;
    }
    return 0;
}

// Whether the file's strips or tiles can hold the samples its header claims: uncompressed ones
// must each lie within the file and all of them together fit in it, compressed ones together
// must be enough to give every sample by their compression's bound. A header alone can claim
// gigabytes in a hundred bytes, and the bitmap is made from it.
bool dataCanFillPicture(TIFF* tiff, uint64_t fileSize, uint32_t height) {
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    bool tiled = TIFFIsTiled(tiff) != 0;
    uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint32_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    uint32_t perPlane = count / (planes > 0 ? planes : 1);
    uint32_t rowsPerStrip = height;
    if (!tiled) TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
    if (count == 0 || perPlane == 0) return false;
    uint64_t claimed = 0, holds = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t rows = rowsPerStrip;
        if (!tiled) {
            uint64_t first = uint64_t{i % perPlane} * rowsPerStrip;
            rows = first >= height ? 0 : height - first < rowsPerStrip ? height - first : rows;
            if (rows == 0) continue;  // a strip past the picture holds nothing of it
        }
        uint64_t need =
            tiled ? TIFFTileSize64(tiff) : TIFFVStripSize64(tiff, static_cast<uint32_t>(rows));
        if (need == 0) return false;  // its size does not fit 64 bits
        uint64_t offset = TIFFGetStrileOffset(tiff, i);
        uint64_t there = offset >= fileSize ? 0 : fileSize - offset;
        if (compression == COMPRESSION_NONE && need > there) return false;
        uint64_t bytes = TIFFGetStrileByteCount(tiff, i);
        // Old-style JPEG may keep its data anywhere in the file: the whole file counts once.
        if (compression != COMPRESSION_OJPEG) {
            uint64_t bound = tiffDecodedBound(compression, bytes < there ? bytes : there);
            holds = saturatingAdd(holds, bound);
        }
        claimed = saturatingAdd(claimed, need);
    }
    // Uncompressed strips and tiles that share their bytes (a directory whose offsets libtiff
    // had to ignore gives every tile offset 0) would make a large picture of a few bytes.
    if (compression == COMPRESSION_NONE) return claimed <= fileSize;
    // Strips that share their bytes give no more than the file's bytes do: all of it once for
    // old-style JPEG, which may keep its data anywhere, and at most that for the others.
    uint64_t fileBound = tiffDecodedBound(compression, fileSize);
    if (compression == COMPRESSION_OJPEG || holds > fileBound) holds = fileBound;
    return claimed <= holds;
}

bool readColourMap(TIFF* tiff, int32_t bits, TiffPicture* picture) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // The library reports the map as present even when it could not allocate its copy of it.
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr ||
        green == nullptr || blue == nullptr) {
        return false;
    }
    int32_t entries = 1 << bits;
    uint32_t map[3][kColourTableEntries];
    for (int32_t k = 0; k < entries; ++k) {
        map[0][k] = red[k];
        map[1][k] = green[k];
        map[2][k] = blue[k];
    }
    setPaletteColours(picture, entries, map[0], map[1], map[2]);
    return true;
}

// An uncompressed tile is read whole into libtiff's raw buffer, and the library refuses the tile
// unless that buffer is exactly one tile long. Over a file it maps that holds, but a client file
// is read, not mapped, into a buffer the library rounds up to a multiple of 1 KiB, so every such
// tile of a size not a multiple of 1 KiB was refused. A buffer of exactly one tile, given to the
// library, restores the mapped behaviour. A tile larger than the library would allocate is left
// to fail there. 1, or errNoMemory.
int32_t setUpTileBuffer(LibTiff* state) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(state->tiff, TIFFTAG_COMPRESSION, &compression);
    if (state->tileData != nullptr || !TIFFIsTiled(state->tiff) ||
        compression != COMPRESSION_NONE) {
        return fltSuccess;
    }
    tmsize_t tileBytes = TIFFTileSize(state->tiff);
    if (tileBytes <= 0 || tileBytes > kMaxSingleAllocation) return fltSuccess;
    state->tileData =
        static_cast<uint8_t*>(siblingAllocate(static_cast<uint64_t>(tileBytes), false));
    if (state->tileData == nullptr) return errNoMemory;
    TIFFReadBufferSetup(state->tiff, state->tileData, tileBytes);
    return fltSuccess;
}

// Tiles may overhang a small picture, but not by more than any writer rounds up to: past that a
// tile's buffer would be sized from the header alone.
bool tilesFitPicture(TIFF* tiff, uint32_t width, uint32_t height) {
    if (!TIFFIsTiled(tiff)) return true;
    uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    uint64_t tile = uint64_t{tileWidth} * tileLength;
    uint64_t picture = uint64_t{width} * height;
    return tile > 0 && tile <= (picture > kMaxTilePixels ? picture : kMaxTilePixels);
}

// Where the picture's stored rows go when it is shown, as libtiff's RGBA reader turns it: an
// orientation whose first row is at the bottom is flipped, one whose first column is at the
// right is mirrored (the four that swap rows and columns are taken as their unswapped kin).
void setOrientation(TIFF* tiff, LibTiff* state) {
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    state->mirror = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
                    orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
    state->flip = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
                  orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
}

// Sets up reading stored samples a scanline or a band of strips or tiles at a time. 1 or 0.
int32_t planStoredRows(LibTiff* state, uint32_t height) {
    TIFF* tiff = state->tiff;
    const SampleRule& rule = state->rule;
    // At most 128 bits a pixel (readPicture refused more).
    const uint32_t pixelBits =
        static_cast<uint32_t>(rule.samples) * static_cast<uint32_t>(rule.bits);
    if (!checkedNarrow(packedRowBytes(static_cast<uint32_t>(state->width), pixelBits),
                       &state->storedRowBytes)) {
        return fltNotRecognized;
    }
    // Stored rows are taken to follow one another without padding, as libtiff lays them out.
    tmsize_t scanline = TIFFScanlineSize(tiff);
    if (scanline <= 0 || uint64_t(scanline) != state->storedRowBytes) return fltNotRecognized;
    state->scanlineBytes = scanline;
    state->tiled = TIFFIsTiled(tiff) != 0;
    state->band = UINT32_MAX;
    if (state->tiled) {
        uint32_t tileLength = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &state->tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
        state->tileBytes = TIFFTileSize(tiff);
        if (state->tileWidth == 0 || tileLength == 0 || state->tileBytes <= 0 ||
            uint64_t(TIFFTileRowSize64(tiff)) * tileLength > uint64_t(state->tileBytes)) {
            return fltNotRecognized;
        }
        state->bandRows = tileLength < height ? tileLength : height;
    } else {
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        state->bandRows = rowsPerStrip == 0 || rowsPerStrip > height ? height : rowsPerStrip;
        // Rows that go top-down are read one at a time; the others a strip at a time, from the
        // last strip up, each decoded once.
        state->byScanline = !state->flip;
    }
    return fltSuccess;
}

// 1 when libtiff can give the picture's rows, 0 otherwise.
int32_t readPicture(LibTiff* state, TiffPicture* picture) {
    TIFF* tiff = state->tiff;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
        return fltNotRecognized;
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return fltNotRecognized;
    // A row buffer is a row of whole pixels, and a header may claim thousands of samples a pixel
    // in a few bytes: past 128 bits a pixel (8 samples of 16 bits, CMYK and alpha with room to
    // spare) no picture is meant, and a row or a tile would take gigabytes before any data.
    if (uint32_t{samples} * bits > 128) return fltNotRecognized;
    // A codec the library lacks decodes nothing: the bitmap would be made for no rows.
    if (!TIFFIsCODECConfigured(compression)) return fltNotRecognized;
    if (!tilesFitPicture(tiff, width, height)) return fltNotRecognized;
    if (!dataCanFillPicture(tiff, sizeProc(state), height)) return fltNotRecognized;

    state->width = static_cast<int32_t>(width);
    state->height = static_cast<int32_t>(height);
    setOrientation(tiff, state);
    state->layout = planSamples(tiff, photometric, samples, bits, &state->rule) ? Layout::samples
                                                                                : Layout::rgba;
    int32_t depth;
    picture->colourCount = 0;
    if (state->layout == Layout::rgba) {
        char message[1024];
        if (!TIFFRGBAImageOK(tiff, message)) return fltNotRecognized;
        uint64_t rgbaBytes = 0;
        if (!productWithin(packedRowBytes(width, 32), height, kMaxRgbaBytes, &rgbaBytes)) {
            return fltNotRecognized;
        }
        depth = 24;
    } else {
        depth = ruleDepth(state->rule);
        if (photometric == PHOTOMETRIC_PALETTE) {
            if (!readColourMap(tiff, depth, picture)) return fltNotRecognized;
        } else if (state->rule.colour == Colour::stored) {
            setGreyColours(picture, depth, photometric == PHOTOMETRIC_MINISWHITE);
        } else if (state->rule.colour == Colour::grey) {
            setGreyColours(picture, 8, false);  // min-is-white is turned in the samples
        }
        if (planStoredRows(state, height) != fltSuccess) return fltNotRecognized;
    }
    picture->width = state->width;
    picture->height = state->height;
    picture->bitsPerPixel = depth;
    strncpy(picture->compressionName, compressionName(compression), kTiffCompressionNameSize - 1);
    state->bitsPerPixel = depth;
    if (!checkedNarrow(packedRowBytes(width, static_cast<uint32_t>(depth)), &state->rowBytes)) {
        return fltNotRecognized;
    }
    return fltSuccess;
}

void closeLibTiff(void* opaque) {
    auto* state = static_cast<LibTiff*>(opaque);
    if (state == nullptr) return;
    if (state->tiff != nullptr) TIFFClose(state->tiff);  // before the tile buffer it may hold
    krnFree(state->stored);
    krnFree(state->tile);
    krnFree(state->raster);
    krnFree(state->tileData);
    krnFree(state);
}

int32_t openLibTiff(int32_t handle, void** opaque, TiffPicture* picture) {
    *opaque = nullptr;
    auto* state = static_cast<LibTiff*>(siblingAllocate(sizeof(LibTiff), true));
    if (state == nullptr) return errNoMemory;
    state->handle = handle;
    krnSeek(handle, 0, kSeekStart);
    state->tiff = openClient(state);
    int32_t status = state->tiff != nullptr ? readPicture(state, picture) : fltNotRecognized;
    if (status != fltSuccess) {
        closeLibTiff(state);
        return status;
    }
    *opaque = state;
    return fltSuccess;
}

// A colour over white, the colour of the page: straight alpha a gives (c x a + 127) / 255 +
// 255 - a, premultiplied c + 255 - a (at most 255, for a damaged file's colour above its alpha).
uint8_t overWhite(uint32_t c, uint32_t a, Alpha alpha) {
    if (alpha == Alpha::straight) return static_cast<uint8_t>((c * a + 127) / 255 + 255 - a);
    if (alpha == Alpha::premultiplied) {
        uint32_t v = c + 255 - a;
        return static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    return static_cast<uint8_t>(c);
}

int32_t readRgbaRow(LibTiff* state, int32_t y, uint8_t* row) {
    if (state->raster == nullptr) {
        if (state->rasterFailed) return errRead;
        uint32_t width = static_cast<uint32_t>(state->width);
        uint32_t height = static_cast<uint32_t>(state->height);
        if (setUpTileBuffer(state) != fltSuccess) return errNoMemory;
        state->raster = static_cast<uint32_t*>(
            siblingAllocate(uint64_t{width} * height * sizeof(uint32_t), false));
        if (state->raster == nullptr) return errNoMemory;
        // Stop at the first strip or tile that fails: going on would keep the failed one's
        // pixels from whatever the library's buffer held before, and report success.
        if (!TIFFReadRGBAImageOriented(state->tiff, width, height, state->raster,
                                       ORIENTATION_TOPLEFT, 1) ||
            state->dataEndedEarly) {
            krnFree(state->raster);
            state->raster = nullptr;
            state->rasterFailed = true;
            return errRead;
        }
    }
    // The library gives colour premultiplied by its alpha.
    const uint32_t* pixel = state->raster + size_t{static_cast<uint32_t>(y)} * state->width;
    for (int32_t x = 0; x < state->width; ++x, row += 3) {
        uint32_t a = TIFFGetA(pixel[x]);
        row[0] = overWhite(TIFFGetR(pixel[x]), a, Alpha::premultiplied);
        row[1] = overWhite(TIFFGetG(pixel[x]), a, Alpha::premultiplied);
        row[2] = overWhite(TIFFGetB(pixel[x]), a, Alpha::premultiplied);
    }
    return fltSuccess;
}

// Sample `i` of a stored row as 8 bits: 16-bit samples (in host order, as libtiff gives them)
// rounded as round(v x 255 / 65535).
inline uint32_t sampleAt(const uint8_t* stored, size_t i, int32_t bits) {
    if (bits == 8) return stored[i];
    uint16_t wide;
    memcpy(&wide, stored + 2 * i, 2);
    return (uint32_t{wide} * 255 + 32767) / 65535;
}

// One stored row into the bitmap's samples, left to right as stored.
void convertRow(const LibTiff* state, const uint8_t* stored, uint8_t* row) {
    const SampleRule& rule = state->rule;
    int32_t colours = rule.colour == Colour::grey ? 1 : rule.colour == Colour::rgb ? 3 : 4;
    if (rule.colour == Colour::stored ||
        (rule.bits == 8 && rule.samples == colours && !rule.minIsWhite)) {
        memcpy(row, stored, state->rowBytes);
        return;
    }
    auto samples = static_cast<size_t>(rule.samples);
    for (int32_t x = 0; x < state->width; ++x, row += colours) {
        size_t first = static_cast<size_t>(x) * samples;
        uint32_t alpha =
            rule.alpha == Alpha::none ? 255 : sampleAt(stored, first + size_t(colours), rule.bits);
        for (int32_t c = 0; c < colours; ++c) {
            uint32_t v = sampleAt(stored, first + size_t(c), rule.bits);
            if (rule.minIsWhite) v = 255 - v;
            row[c] = overWhite(v, alpha, rule.alpha);
        }
    }
}

// Decodes band `band` of stored rows into `stored`: a strip, or a row of tiles put side by side.
int32_t readBand(LibTiff* state, uint32_t band) {
    TIFF* tiff = state->tiff;
    uint32_t top = band * state->bandRows;
    uint32_t rows = static_cast<uint32_t>(state->height) - top;
    if (rows > state->bandRows) rows = state->bandRows;
    if (!state->tiled) {
        auto bytes = static_cast<tmsize_t>(size_t{rows} * state->storedRowBytes);
        if (TIFFReadEncodedStrip(tiff, band, state->stored, bytes) != bytes) return errRead;
        state->band = band;
        return fltSuccess;
    }
    auto tileRowBytes = static_cast<size_t>(TIFFTileRowSize64(tiff));
    uint64_t tileStep = uint64_t{state->tileWidth} * static_cast<uint32_t>(state->rule.samples) *
                        static_cast<uint32_t>(state->rule.bits) / 8;
    for (uint32_t x = 0; x < static_cast<uint32_t>(state->width); x += state->tileWidth) {
        uint32_t index = TIFFComputeTile(tiff, x, top, 0, 0);
        if (TIFFReadEncodedTile(tiff, index, state->tile, state->tileBytes) != state->tileBytes)
            return errRead;
        size_t at = static_cast<size_t>(uint64_t{x / state->tileWidth} * tileStep);
        size_t bytes =
            state->storedRowBytes - at < tileRowBytes ? state->storedRowBytes - at : tileRowBytes;
        for (uint32_t r = 0; r < rows; ++r) {
            memcpy(state->stored + size_t{r} * state->storedRowBytes + at,
                   state->tile + size_t{r} * tileRowBytes, bytes);
        }
    }
    state->band = band;
    return fltSuccess;
}

// The buffers for stored rows, made at the first row rather than when the file is described:
// a header alone can claim rows of gigabytes, and describing must stay as small as the file.
int32_t makeStoredBuffers(LibTiff* state) {
    uint64_t bytes = state->byScanline ? uint64_t(state->scanlineBytes)
                                       : uint64_t{state->bandRows} * state->storedRowBytes;
    if (state->byScanline && state->scanlineBytes > kMaxSingleAllocation) return errNoMemory;
    state->stored = static_cast<uint8_t*>(siblingAllocate(bytes, false));
    if (state->stored == nullptr) return errNoMemory;
    if (state->tiled) {
        state->tile =
            static_cast<uint8_t*>(siblingAllocate(static_cast<uint64_t>(state->tileBytes), false));
        if (state->tile == nullptr) return errNoMemory;
    }
    return fltSuccess;
}

int32_t readLibTiffRow(void* opaque, int32_t y, uint8_t* row) {
    auto* state = static_cast<LibTiff*>(opaque);
    if (state->layout == Layout::rgba) return readRgbaRow(state, y, row);
    if (state->stored == nullptr) {
        int32_t status = makeStoredBuffers(state);
        if (status != fltSuccess) return status;
    }
    auto fileRow = static_cast<uint32_t>(state->flip ? state->height - 1 - y : y);
    const uint8_t* stored;
    if (state->byScanline) {
        // Some decoders (the fax ones) leave the padding bits of a row's last byte unwritten;
        // what they leave must not be whatever the heap held.
        memset(state->stored, 0, state->storedRowBytes);
        if (TIFFReadScanline(state->tiff, state->stored, fileRow, 0) != 1 ||
            state->dataEndedEarly) {
            return errRead;
        }
        stored = state->stored;
    } else {
        uint32_t band = fileRow / state->bandRows;
        if (band != state->band) {
            memset(state->stored, 0, size_t{state->bandRows} * state->storedRowBytes);
            state->band = UINT32_MAX;
            if (readBand(state, band) != fltSuccess || state->dataEndedEarly) return errRead;
        }
        stored = state->stored + size_t{fileRow % state->bandRows} * state->storedRowBytes;
    }
    convertRow(state, stored, row);
    if (state->mirror) mirrorRow(row, state->width, state->bitsPerPixel);
    return fltSuccess;
}

const TiffDecoder decoder = {openLibTiff, readLibTiffRow, closeLibTiff};

}  // namespace

const TiffDecoder& libtiffDecoder() { return decoder; }
