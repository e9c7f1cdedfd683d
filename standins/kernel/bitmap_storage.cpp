// Bitmap pixel storage: krnInitBitmap and krnRefreshPalette, the storage's shape, and the page
// advice and helper that make a large bitmap's pages ready ahead of its rows.
#include "kernel/bitmap_storage.h"

#include <stdlib.h>

#include "host/kernel_services.h"
#include "host/sizes.h"
#include "host/status.h"
#include "kernel/app.h"
#include "kernel/faults.h"
#include "kernel/memory.h"
#include "kernel/platform.h"

namespace {

// The largest pixel storage the kernel makes, so that a file's header cannot ask for more
// memory than any image this kernel is meant for.
const uint64_t kMaxBitmapBytes = uint64_t{1} << 31;

// Pixel storage counts as an allocation, and fails as one when a test asks (or alone, when a
// test asks for the pixel storage to fail).
bool allocatePixels(BitmapStorage& storage, size_t bytes) {
    countAllocation();
    if (takeAllocationFault() || takePixelStorageFault()) return false;
    storage.pixels = static_cast<uint8_t*>(calloc(1, bytes));
    if (storage.pixels == nullptr) return false;
    platformAdviseLargePages(storage.pixels, bytes);
    storage.pageHelper = startPageHelper(storage.pixels, bytes);
    return true;
}

// The bitmap keeps no storage and remembers that it could not have any, so that rows delivered
// to it are refused as the kernel being out of memory.
int32_t refuseStorage(BitmapDescriptor* bitmap, BitmapStorage& storage) {
    storage = BitmapStorage{};
    storage.magic = kBitmapStorageMagic;
    storage.state = kStorageRefused;
    writeStorage(bitmap, storage);
    bitmap->flags &= ~kBitmapStorageExists;
    return errNoMemory;
}

}  // namespace

bool shapeWithinStorage(const BitmapDescriptor* bitmap, const BitmapStorage& storage) {
    const int64_t stride = bitmapStride(bitmap->width, bitmap->bitsPerPixel);
    return storage.pixels != nullptr && stride >= 0 && stride <= storage.stride &&
           bitmap->height <= storage.rows;
}

void noteRowsReached(const BitmapStorage& storage, int32_t rows) {
    auto* helper = static_cast<PageHelper*>(storage.pageHelper);
    if (helper == nullptr) return;
    notePagesReached(helper, static_cast<size_t>(rows) * static_cast<size_t>(storage.stride));
}

void releasePixels(const BitmapStorage& storage) {
    if (storage.pixels == nullptr) return;
    if (storage.pageHelper != nullptr) stopPageHelper(static_cast<PageHelper*>(storage.pageHelper));
    free(storage.pixels);
}

int32_t EPS_CALL krnInitBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel) {
    // The filter looks at no answer here; a program that calls the service itself learns what
    // was wrong, a shape apart from a lack of memory.
    if (bitmap == nullptr) return errBadArgument;
    const int64_t stride = bitmapStride(width, bitsPerPixel);
    if (stride < 0 || height < 0) return errBitmapShape;
    BitmapStorage storage = readStorage(bitmap);
    // A row's stride is kept, and handed to row copies, as 32 bits: one row of 2 GiB (or any
    // row past that, however few rows) must not wrap it round to a negative size. The bytes
    // are at most kMaxBitmapBytes, so they fit a size_t on every target.
    uint64_t bytes = 0;
    if (stride > INT32_MAX ||
        !productWithin(static_cast<uint64_t>(stride), static_cast<uint64_t>(height),
                       kMaxBitmapBytes, &bytes)) {
        releasePixels(storage);
        return refuseStorage(bitmap, storage);
    }
    releasePixels(storage);
    storage = BitmapStorage{};
    if (bytes > 0 && !allocatePixels(storage, static_cast<size_t>(bytes))) {
        return refuseStorage(bitmap, storage);
    }
    storage.stride = static_cast<int32_t>(stride);
    storage.rows = height;
    storage.magic = kBitmapStorageMagic;
    writeStorage(bitmap, storage);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->header.width = width;
    bitmap->header.height = height;
    bitmap->header.bitCount = static_cast<uint16_t>(bitsPerPixel);
    bitmap->header.imageSize = static_cast<uint32_t>(bytes);
    bitmap->flags |= kBitmapStorageExists;
    return 1;
}

int32_t EPS_CALL krnRefreshPalette(BitmapDescriptor* bitmap) {
    if (bitmap == nullptr || bitmap->colourCount < 0 ||
        bitmap->colourCount > static_cast<int32_t>(kColourTableEntries)) {
        return -1;
    }
    return 1;
}
