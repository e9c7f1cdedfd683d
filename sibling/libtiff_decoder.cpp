// libtiff over the kernel's file services: TIFFClientOpen with read, seek and size procedures
// that go through krnRead and krnSeek, so that every compression and layout libtiff reads works
// on whatever the kernel presents as the file. Plain grey, palette, RGB and CMYK pictures in
// strips are read scanline by scanline as stored; everything else goes through libtiff's RGBA
// conversion and is delivered as 24-bit RGB.
#include <string.h>
#include <tiffio.h>

#include "host/kernel_services.h"
#include "host/status.h"
#include "sibling/tiff_decoder.h"

namespace {

// The largest picture decoded through the RGBA conversion, which holds the whole image at 4
// bytes a pixel: the kernel makes no bitmap over 2 GiB, and a 24-bit one that size has about
// 715 million pixels.
const uint64_t kMaxRgbaBytes = uint64_t{1} << 32;
// libtiff's own limit for one allocation, so that a header cannot make it reserve absurd buffers.
const tmsize_t kMaxSingleAllocation = tmsize_t{256} << 20;

enum class Layout { scanlines, rgba };

struct LibTiff {
    int32_t handle;
    TIFF* tiff;
    Layout layout;
    int32_t width;
    size_t rowBytes;    // bytes of a delivered row
    uint8_t* scanline;  // one stored scanline (scanlines layout), made at the first row
    tmsize_t scanlineBytes;
    uint32_t* raster;   // the whole picture, top-down (rgba layout), made at the first row
    uint8_t* tileData;  // libtiff's buffer for one raw tile (uncompressed tiles, rgba layout)
    bool rasterFailed;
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

TIFF* openClient(LibTiff* state) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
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

// The depth at which a stripped, interleaved picture is delivered exactly as stored; 0 when it
// needs the RGBA conversion.
int32_t storedDepth(TIFF* tiff, uint16_t photometric, uint16_t samples, uint16_t bits) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (TIFFIsTiled(tiff) || (planar != PLANARCONFIG_CONTIG && samples > 1)) return 0;
    bool paletteDepth = bits == 1 || bits == 4 || bits == 8;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_PALETTE: return samples == 1 && paletteDepth ? bits : 0;
        case PHOTOMETRIC_RGB: return samples == 3 && bits == 8 ? 24 : 0;
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
            return samples == 4 && bits == 8 && inks == INKSET_CMYK ? 32 : 0;
        }
        default: return 0;
    }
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

    int32_t depth = storedDepth(tiff, photometric, samples, bits);
    state->layout = depth != 0 ? Layout::scanlines : Layout::rgba;
    if (depth == 0) {
        char message[1024];
        if (!TIFFRGBAImageOK(tiff, message)) return fltNotRecognized;
        if (uint64_t{width} * height * 4 > kMaxRgbaBytes) return fltNotRecognized;
        depth = 24;
    }
    picture->width = static_cast<int32_t>(width);
    picture->height = static_cast<int32_t>(height);
    picture->bitsPerPixel = depth;
    picture->colourCount = 0;
    if (state->layout == Layout::scanlines) {
        if (photometric == PHOTOMETRIC_PALETTE) {
            if (!readColourMap(tiff, depth, picture)) return fltNotRecognized;
        } else if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
            setGreyColours(picture, depth, photometric == PHOTOMETRIC_MINISWHITE);
        }
        tmsize_t scanline = TIFFScanlineSize(tiff);
        if (scanline <= 0 ||
            uint64_t(scanline) < (uint64_t{width} * static_cast<uint32_t>(depth) + 7) / 8) {
            return fltNotRecognized;
        }
        state->scanlineBytes = scanline;
    }
    strncpy(picture->compressionName, compressionName(compression), kTiffCompressionNameSize - 1);
    state->width = picture->width;
    state->rowBytes = static_cast<size_t>((uint64_t{width} * static_cast<uint32_t>(depth) + 7) / 8);
    return fltSuccess;
}

void closeLibTiff(void* opaque) {
    auto* state = static_cast<LibTiff*>(opaque);
    if (state == nullptr) return;
    if (state->tiff != nullptr) TIFFClose(state->tiff);  // before the tile buffer it may hold
    krnFree(state->scanline);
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

int32_t readRgbaRow(LibTiff* state, int32_t y, uint8_t* row) {
    if (state->raster == nullptr) {
        if (state->rasterFailed) return errRead;
        uint32_t width = 0, height = 0;
        TIFFGetField(state->tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(state->tiff, TIFFTAG_IMAGELENGTH, &height);
        if (setUpTileBuffer(state) != fltSuccess) return errNoMemory;
        state->raster = static_cast<uint32_t*>(
            siblingAllocate(uint64_t{width} * height * sizeof(uint32_t), false));
        if (state->raster == nullptr) return errNoMemory;
        // Stop at the first strip or tile that fails: going on would keep the failed one's
        // pixels from whatever the library's buffer held before, and report success.
        if (!TIFFReadRGBAImageOriented(state->tiff, width, height, state->raster,
                                       ORIENTATION_TOPLEFT, 1)) {
            krnFree(state->raster);
            state->raster = nullptr;
            state->rasterFailed = true;
            return errRead;
        }
    }
    const uint32_t* pixel = state->raster + size_t{static_cast<uint32_t>(y)} * state->width;
    for (int32_t x = 0; x < state->width; ++x, row += 3) {
        row[0] = static_cast<uint8_t>(TIFFGetR(pixel[x]));
        row[1] = static_cast<uint8_t>(TIFFGetG(pixel[x]));
        row[2] = static_cast<uint8_t>(TIFFGetB(pixel[x]));
    }
    return fltSuccess;
}

int32_t readLibTiffRow(void* opaque, int32_t y, uint8_t* row) {
    auto* state = static_cast<LibTiff*>(opaque);
    if (state->layout == Layout::rgba) return readRgbaRow(state, y, row);
    // Made here rather than when the file is described: a header alone can claim a scanline of
    // gigabytes, and describing must stay as small as the file. Past the library's own limit on
    // one allocation no row could be read anyway.
    if (state->scanline == nullptr) {
        if (state->scanlineBytes > kMaxSingleAllocation) return errNoMemory;
        state->scanline = static_cast<uint8_t*>(
            siblingAllocate(static_cast<uint64_t>(state->scanlineBytes), false));
        if (state->scanline == nullptr) return errNoMemory;
    }
    // Some decoders (the fax ones) leave the padding bits of a row's last byte unwritten; what
    // they leave must not be whatever the heap held.
    memset(state->scanline, 0, state->rowBytes);
    if (TIFFReadScanline(state->tiff, state->scanline, static_cast<uint32_t>(y), 0) != 1)
        return errRead;
    // The stored scanline is never shorter than the row (checked at open).
    memcpy(row, state->scanline, state->rowBytes);
    return fltSuccess;
}

const TiffDecoder decoder = {openLibTiff, readLibTiffRow, closeLibTiff};

}  // namespace

const TiffDecoder& libtiffDecoder() { return decoder; }
