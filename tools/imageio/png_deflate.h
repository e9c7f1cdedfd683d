// A PNG image's data (its IDAT chunks) made from its rows on several cores at once.
//
// The rows are filtered as libpng does by default: each row of 8-bit samples with the filter
// whose bytes, taken as signed, sum to the least (none, sub, up, average or Paeth, the first of
// equals), rows of fewer bits unfiltered. They are then cut into bands of about 256 KiB, each
// deflated on its own as a raw deflate stream that starts with the previous band's last 32 KiB
// as its dictionary (as if it had run on from there) and ends on a byte boundary (Z_SYNC_FLUSH,
// the last band Z_FINISH); the bands, joined in order behind a zlib header and followed by the
// Adler-32 of the whole (combined from the bands'), are one zlib stream, as any PNG reader
// expects. Only a few bands per thread are deflated or waiting to be written at any time, so
// the memory taken stays a few megabytes a thread, whatever the image's size.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>

namespace imageio {

struct PngRows {
    int32_t height = 0;
    size_t rowBytes = 0;        // bytes of one row's samples, before filtering
    int32_t bytesPerPixel = 1;  // the filters' step back to the same sample of the pixel before
    bool filtered = true;       // false: every row unfiltered (libpng's way below 8 bits)
    // Puts row `y` (from the top) into `out`, rowBytes bytes; called on several threads at once.
    std::function<void(int32_t y, uint8_t* out)> row;
};

// Rows a band holds for this image (at least one): about 256 KiB of them, or the rows that
// EPSFILT_PNG_BAND_ROWS sets (for tests, to give small images several bands).
int32_t pngBandRows(const PngRows& rows);
// Bands the image is cut into.
int32_t pngBandCount(const PngRows& rows);
// Threads worth deflating the image on: one a band, at most eight, since each thread holds a
// deflate stream and a few bands (some 0.6 MB in all).
int32_t pngThreadsWanted(const PngRows& rows);

// Writes the IDAT chunks of the image to `file`, deflating on up to `threads` threads (this one
// among them); returns a message on failure, empty on success. A failed write is left for the
// caller to find in the file's error flag.
std::string writePngData(const PngRows& rows, FILE* file, int32_t threads);

}  // namespace imageio
