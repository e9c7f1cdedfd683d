// What the kernel keeps in the first 40 bytes of a BitmapDescriptor (bytes the filter never
// touches): the pixel storage and its shape.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/records.h"
#include "kernel/platform.h"

struct BitmapStorage {
    uint8_t* pixels;
    int32_t stride;         // bytes from one row to the next, a multiple of 4
    int32_t rowsDelivered;  // rows a load has put into the storage
    uint32_t magic;         // kBitmapStorageMagic while `pixels` is the kernel's
    int32_t rows;           // rows the storage holds, whatever the record's height says
    uint32_t state;         // kStorageRefused, kStorageMadeForLoad
    void* pageHelper;       // what faults the pages in ahead of the rows; null for none
};

enum : uint32_t {
    kStorageRefused = 0x1,     // krnInitBitmap could not have the storage the shape needs
    kStorageMadeForLoad = 0x2  // made by krnAppCreateBitmap for a load to fill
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

// The functions below are in kernel/bitmap_storage.cpp, beside krnInitBitmap.

// Whether every row of the bitmap, as its record describes it, lies in its storage at a depth
// the kernel stores, so that the rows can be read whole.
bool shapeWithinStorage(const BitmapDescriptor* bitmap, const BitmapStorage& storage);

// Frees the pixel storage made by krnInitBitmap, after anything the kernel still does to its
// pages has stopped; storage without pixels is ignored.
void releasePixels(const BitmapStorage& storage);

// Rows up to `rows` (from the top) of the storage are being written: its page helper may run
// ahead of them by a bounded distance.
void noteRowsReached(const BitmapStorage& storage, int32_t rows);

// Whether rows delivered from `before` up to `after` have anything to tell the page helper:
// they pass a multiple of kPageNoteBytes, or reach the storage's last row. Rows of 64 bytes
// pass one every 4096 rows; the calls in between would only be turned away.
inline bool rowsPassPageNote(const BitmapStorage& storage, int32_t before, int32_t after) {
    if (storage.pageHelper == nullptr) return false;
    const auto stride = static_cast<size_t>(storage.stride);
    return after >= storage.rows || static_cast<size_t>(before) * stride / kPageNoteBytes !=
                                        static_cast<size_t>(after) * stride / kPageNoteBytes;
}
