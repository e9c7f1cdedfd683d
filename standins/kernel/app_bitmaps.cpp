// The application API's bitmaps: made, released, and their rows handed out.
#include <string.h>

#include "host/kernel_services.h"
#include "host/sizes.h"
#include "host/status.h"
#include "kernel/app.h"
#include "kernel/bitmap_storage.h"
#include "kernel/system_error.h"

int32_t krnAppCreateBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                           int32_t bitsPerPixel) {
    clearSystemError();
    if (bitmap == nullptr) return errBadArgument;
    memset(bitmap, 0, sizeof *bitmap);
    // A shape the kernel does not store is the caller's mistake, not a lack of memory; and a
    // bitmap without pixels is no image to load into or save.
    if (width <= 0 || height <= 0 || bitmapStride(width, bitsPerPixel) < 0) return errBitmapShape;
    if (krnInitBitmap(bitmap, width, height, bitsPerPixel) != 1) {
        krnAppReleaseBitmap(bitmap);
        return errNoMemory;
    }
    BitmapStorage storage = readStorage(bitmap);
    storage.state |= kStorageMadeForLoad;
    writeStorage(bitmap, storage);
    // The caller asked for every row, and a reader that fills them itself tells the kernel
    // nothing of its progress: the page helper may make every page ready from the start, while
    // the rows are being read.
    noteRowsReached(storage, height);
    return fltSuccess;
}

void krnAppReleaseBitmap(BitmapDescriptor* bitmap) {
    if (bitmap == nullptr) return;
    releasePixels(readStorage(bitmap));
    memset(bitmap, 0, sizeof *bitmap);
}

uint8_t* krnAppBitmapRow(const BitmapDescriptor* bitmap, int32_t row) {
    if (bitmap == nullptr) return nullptr;
    BitmapStorage storage = readStorage(bitmap);
    if (storage.pixels == nullptr || row < 0 || row >= bitmap->height || row >= storage.rows) {
        return nullptr;
    }
    // A row handed out is one the caller may write: the pages ahead of it may be made ready.
    noteRowsReached(storage, row + 1);
    return storage.pixels + static_cast<size_t>(row) * storage.stride;
}

int32_t krnAppBitmapStride(const BitmapDescriptor* bitmap) {
    return bitmap == nullptr ? 0 : readStorage(bitmap).stride;
}

int32_t krnAppRowsDelivered(const BitmapDescriptor* bitmap) {
    return bitmap == nullptr ? 0 : readStorage(bitmap).rowsDelivered;
}
