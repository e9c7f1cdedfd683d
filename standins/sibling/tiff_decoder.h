// The sibling TIFF filter (ZIRAZ60I.DLL): it answers fltInfo and fltLoad on the same records as
// the EPS filter, for TIFF files. It does all file access through krnOpen, krnRead, krnSeek and
// krnClose, so that inside a binary EPS load it sees exactly the TIFF section the EPS filter's
// redirect routines present, position 0 being the section's first byte.
//
// The entries are written once over a decoder: the native build decodes with libtiff (every
// compression and layout it reads), the Windows build with a small reader of uncompressed strip
// TIFFs. A decoder delivers rows top-down in the bitmap's sample layout: 1-bit rows packed with
// the first pixel in the high bit, 4-bit rows with the first pixel in the high nibble, 8-bit rows
// one index per byte, 24-bit rows as R, G, B and 32-bit rows as C, M, Y, K. A picture comes out
// as the same TIFF read on its own by the command does: turned upright as its Orientation says
// (as libtiff's RGBA reader turns it: mirrored and flipped, never transposed), 16-bit samples
// rounded to 8 as round(v x 255 / 65535), alpha composited over white, 16-bit colour maps by
// their high byte.
//
// All memory of the sibling and its decoders comes from krnAlloc and goes back through krnFree,
// so that the kernel counts it and its allocation faults reach it. libtiff's own allocations
// inside the library cannot be redirected: the library takes no allocator from its client.
#pragma once

#include <stdint.h>

#include "host/records.h"

enum : int32_t {
    kTiffFormatCode = 1,  // what the sibling writes into a description's format code
};

enum : uint32_t { kTiffCompressionNameSize = 24 };

// What a decoder learns from a TIFF's header.
struct TiffPicture {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;  // 1, 4, 8, 24 or 32
    int32_t colourCount;   // colour-table entries for palette depths, 0 otherwise
    RgbQuad colours[kColourTableEntries];
    bool invertRows;  // the rows read are delivered with every bit inverted (see setGreyColours)
    char compressionName[kTiffCompressionNameSize];
};

struct TiffDecoder {
    // Reads the TIFF at position 0 of `handle` (seeking there first). Returns 1 with `*state`
    // set, 0 for a file this decoder does not read, or errNoMemory.
    int32_t (*open)(int32_t handle, void** state, TiffPicture* picture);
    // Fills `row` with row `y` of the picture as it is shown (turned upright); rows are asked for
    // in order, top-down. Returns 1, errRead when the file's data for the row is missing or
    // damaged, or errNoMemory.
    int32_t (*readRow)(void* state, int32_t y, uint8_t* row);
    void (*close)(void* state);
};

// The uncompressed baseline strip reader (both byte orders, 1/4/8-bit grey or palette, 8-bit RGB,
// any orientation).
const TiffDecoder& baselineTiffDecoder();
#if defined(EPSFILT_SIBLING_LIBTIFF)
// libtiff through TIFFClientOpen over the kernel's file services.
const TiffDecoder& libtiffDecoder();
#endif

// Grey colour table for `bits` per sample: entry k is k scaled to 0..255, reversed for a
// white-is-zero picture. Sets colourCount. A 1-bit white-is-zero picture instead keeps the
// black-is-zero table and has its rows inverted on delivery: every 1-bit grey picture then reaches
// the bitmap in the one form (0 black, 1 white) that callers keep as 1 bit.
void setGreyColours(TiffPicture* picture, int32_t bits, bool whiteIsZero);

// Colour table of a palette picture from its colour map, `entries` values per channel: like
// libtiff's RGBA reader, a map whose values are all below 256 holds 8-bit values already, any
// other holds 16-bit values and gives their high byte. Sets colourCount.
void setPaletteColours(TiffPicture* picture, int32_t entries, const uint32_t* red,
                       const uint32_t* green, const uint32_t* blue);

// Reverses the order of the `width` pixels of a row of `bitsPerPixel` (1, 4, 8, 24 or 32), for
// a picture stored right to left.
void mirrorRow(uint8_t* row, int32_t width, int32_t bitsPerPixel);

// `bytes` from krnAlloc, cleared when asked; null when the kernel has none to give or the size is
// beyond what one kernel allocation can be asked for.
void* siblingAllocate(uint64_t bytes, bool zeroed);

// The entries' work with a given decoder.
int32_t describeTiff(const TiffDecoder& decoder, FileInfoRequest* request);
int32_t loadTiff(const TiffDecoder& decoder, LoadRequest* request);
