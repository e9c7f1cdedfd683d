// What the kernel keeps in the first 40 bytes of a BitmapDescriptor (bytes the filter never
// touches): the pixel storage and its shape.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/records.h"

struct BitmapStorage {
    uint8_t* pixels;
    int32_t stride;         // bytes from one row to the next, a multiple of 4
    int32_t rowsDelivered;  // rows a load has put into the storage
    uint32_t magic;         // kBitmapStorageMagic while `pixels` is the kernel's
};

enum : uint32_t { kBitmapStorageMagic = 0x4B524E42u };

static_assert(sizeof(BitmapStorage) <= sizeof(BitmapDescriptor::kernelPrivate),
              "the kernel's bitmap bookkeeping fits the bytes reserved for it");

inline BitmapStorage readStorage(const BitmapDescriptor* bitmap) {
    BitmapStorage storage;
    memcpy(&storage, bitmap->kernelPrivate, sizeof storage);
    if (storage.magic != kBitmapStorageMagic) memset(&storage, 0, sizeof storage);
    return storage;
}

inline void writeStorage(BitmapDescriptor* bitmap, const BitmapStorage& storage) {
    memcpy(bitmap->kernelPrivate, &storage, sizeof storage);
}

// Bytes of one row padded to 4, or -1 when the shape is not one the kernel stores.
int64_t bitmapStride(int32_t width, int32_t bitsPerPixel);

// Frees pixel storage made by krnInitBitmap, after anything the kernel still does to its pages
// has stopped; null is ignored.
void releasePixels(uint8_t* pixels);
