// How a filter's load sets up the kernel's bitmap before the first row, in this order: the mark
// and the storage, then (after the caller's colour table) the palette, then the image header and
// the fields beside it. The EPS loader and the sibling TIFF filter differ
// only in the colour table, the bit count and the source format they give.
#pragma once

#include <stdint.h>

#include "host/kernel_services.h"
#include "host/records.h"

// Marks the bitmap as a filter's and, unless its storage exists already, has the kernel make it
// for rows of this shape; what krnInitBitmap answers is not looked at.
inline void prepareBitmapStorage(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                                 int32_t bitsPerPixel) {
    bitmap->flags |= kFilterMark;
    if ((bitmap->flags & kBitmapStorageExists) == 0) {
        krnInitBitmap(bitmap, width, height, bitsPerPixel);
    }
}

// After the colour table is written: a table in use is made to take effect.
inline void refreshPaletteInUse(BitmapDescriptor* bitmap) {
    if (bitmap->colourCount > 0) krnRefreshPalette(bitmap);
}

// The header of a loaded bitmap: a plain 40-byte header with `bitCount` (its low 16 bits), no
// compression, resolution or colour counts; rows top-down; `sourceFormat`; the two-state option
// as it was on entry when that was 0 or 1, otherwise 0.
inline void setLoadedBitmapHeader(BitmapDescriptor* bitmap, int32_t bitCount, int32_t sourceFormat,
                                  int32_t twoStateOnEntry) {
    BitmapInfoHeader& header = bitmap->header;
    header.size = sizeof(BitmapInfoHeader);
    header.planes = 1;
    header.bitCount = static_cast<uint16_t>(bitCount & 0xFFFF);
    header.compression = 0;
    header.xResolution = 0;
    header.yResolution = 0;
    header.coloursUsed = 0;
    header.coloursImportant = 0;
    bitmap->rowOrder = kRowOrderTopDown;
    bitmap->sourceFormat = sourceFormat;
    bitmap->twoStateOption = twoStateOnEntry == 0 || twoStateOnEntry == 1 ? twoStateOnEntry : 0;
}
