// The fixed-layout records the kernel hands to the filter (and the filter to the sibling).
//
// The kernel owns every record. Fields named `unused…` are never read or written by the filter;
// they exist so that later fields keep their offsets. On 32-bit targets every offset is the one
// of the binary contract and is checked below; on 64-bit targets pointer fields are native and
// the records take their natural layout. BitmapDescriptor holds only 32-bit fields and has the
// same offsets everywhere; its first 40 bytes belong to the kernel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/abi.h"

// Typedefs give every record its bare name in C as in C++.
typedef struct BitmapDescriptor BitmapDescriptor;
typedef struct FileDescription FileDescription;
typedef struct FileInfoRequest FileInfoRequest;
typedef struct LoadRequest LoadRequest;
typedef struct SaveRequest SaveRequest;
typedef struct BitmapInfoHeader BitmapInfoHeader;
typedef struct RgbQuad RgbQuad;

typedef int32_t(EPS_CALL* DeliverRowsRoutine)(BitmapDescriptor* bitmap, uint8_t* rows,
                                              int32_t rowCount, void* userValue);
typedef int32_t(EPS_CALL* GetFileInfoRoutine)(const char* fileName, FileDescription* description);
typedef int32_t(EPS_CALL* PrepareSaveRoutine)(BitmapDescriptor* bitmap, BitmapDescriptor** working,
                                              int32_t bitsPerPixel, uint32_t* flags,
                                              uint8_t** rowBuffer, int32_t one, int32_t valueA,
                                              int32_t valueB, void** finishToken);
typedef int32_t(EPS_CALL* FinishSaveRoutine)(BitmapDescriptor* bitmap, BitmapDescriptor** working,
                                             uint32_t* flags, uint8_t** rowBuffer,
                                             void** finishToken);
typedef int32_t(EPS_CALL* GetSaveRowRoutine)(BitmapDescriptor* bitmap, BitmapDescriptor* working,
                                             uint8_t* rowBuffer, int32_t row, int32_t one,
                                             uint32_t flags, int32_t valueA, int32_t valueB);

// Size the filter reserves for a description it provides itself.
enum { kFileDescriptionSize = 92, kCompressionNameSize = 52 };

struct FileDescription {
    int32_t formatCode;  // formatEpsImage or formatEpsPreview when written by this filter
    uint8_t unused4[16];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t unused32[4];
    int32_t imageSize;  // rows padded to 4 bytes, times height
    char compressionName[kCompressionNameSize];
};

struct FileInfoRequest {
    uint8_t unused0[4];
    int32_t handle;  // an open kernel file handle, positioned anywhere
    FileDescription* description;
};

struct LoadRequest {
    const char* fileName;
    BitmapDescriptor* bitmap;
    DeliverRowsRoutine deliverRows;  // one row per call; 1 means go on
    void* userValue;
    uint8_t unused16[504];
    GetFileInfoRoutine getFileInfo;
    uint8_t unused524[4];
    int32_t readChunkSize;  // bytes read from the file at a time while decoding hex data
};

struct SaveRequest {
    const char* fileName;
    BitmapDescriptor* bitmap;
    int32_t bitsPerPixel;  // only 8 is accepted
    uint8_t unused12[4];
    uint32_t flags;
    int32_t valueA;  // forwarded to prepareSave and getSaveRow
    int32_t valueB;
    uint8_t unused28[512];
    PrepareSaveRoutine prepareSave;
    FinishSaveRoutine finishSave;
    GetSaveRowRoutine getSaveRow;
};

struct BitmapInfoHeader {  // laid out as the Windows BITMAPINFOHEADER
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xResolution;
    int32_t yResolution;
    uint32_t coloursUsed;
    uint32_t coloursImportant;
};

struct RgbQuad {  // laid out as the Windows RGBQUAD
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;  // never written by the filter
};

// Bits of BitmapDescriptor.flags and SaveRequest.flags.
enum {
    kBitmapStorageExists = 0x1,  // BitmapDescriptor only: the bitmap's storage is already made
    // A filter's mark: set on the bitmap a load fills (before its storage is asked for) and on a
    // save's flags before prepareSave. What it means is the kernel's; the filter only sets it.
    kFilterMark = 0x800
};

// Values of BitmapDescriptor.rowOrder.
enum {
    kRowOrderTopDown = 0,  // what a load sets: the first row delivered is the image's top
    kRowOrderBottomUp = 2  // rows held bottom-up: the writer emits the last row first
};

// Entries of BitmapDescriptor.colourTable.
enum { kColourTableEntries = 256 };

struct BitmapDescriptor {
    uint8_t kernelPrivate[40];  // the kernel's own bookkeeping; never touched by the filter
    int32_t sourceFormat;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t unused56[20];
    uint32_t flags;
    int32_t colourCount;
    BitmapInfoHeader header;
    RgbQuad colourTable[kColourTableEntries];
    uint8_t unused1148[24];
    int32_t rowOrder;  // kRowOrderTopDown or kRowOrderBottomUp
    int32_t twoStateOption;
};

EPS_STATIC_ASSERT(sizeof(FileDescription) == kFileDescriptionSize, "FileDescription is 92 bytes");
EPS_STATIC_ASSERT(offsetof(FileDescription, width) == 20, "layout");
EPS_STATIC_ASSERT(offsetof(FileDescription, height) == 24, "layout");
EPS_STATIC_ASSERT(offsetof(FileDescription, bitsPerPixel) == 28, "layout");
EPS_STATIC_ASSERT(offsetof(FileDescription, imageSize) == 36, "layout");
EPS_STATIC_ASSERT(offsetof(FileDescription, compressionName) == 40, "layout");

EPS_STATIC_ASSERT(sizeof(BitmapInfoHeader) == 40, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, sourceFormat) == 40, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, width) == 44, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, height) == 48, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, bitsPerPixel) == 52, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, flags) == 76, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, colourCount) == 80, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, header) == 84, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, header) + offsetof(BitmapInfoHeader, planes) == 96,
                  "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, header) + offsetof(BitmapInfoHeader, bitCount) == 98,
                  "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, header) +
                          offsetof(BitmapInfoHeader, coloursImportant) ==
                      120,
                  "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, colourTable) == 124, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, rowOrder) == 1172, "layout");
EPS_STATIC_ASSERT(offsetof(BitmapDescriptor, twoStateOption) == 1176, "layout");
EPS_STATIC_ASSERT(sizeof(BitmapDescriptor) == 1180, "layout");

#if UINTPTR_MAX == 0xFFFFFFFFu
EPS_STATIC_ASSERT(sizeof(FileInfoRequest) == 12, "layout");
EPS_STATIC_ASSERT(offsetof(FileInfoRequest, handle) == 4, "layout");
EPS_STATIC_ASSERT(offsetof(FileInfoRequest, description) == 8, "layout");

EPS_STATIC_ASSERT(offsetof(LoadRequest, fileName) == 0, "layout");
EPS_STATIC_ASSERT(offsetof(LoadRequest, bitmap) == 4, "layout");
EPS_STATIC_ASSERT(offsetof(LoadRequest, deliverRows) == 8, "layout");
EPS_STATIC_ASSERT(offsetof(LoadRequest, userValue) == 12, "layout");
EPS_STATIC_ASSERT(offsetof(LoadRequest, getFileInfo) == 520, "layout");
EPS_STATIC_ASSERT(offsetof(LoadRequest, readChunkSize) == 528, "layout");

EPS_STATIC_ASSERT(offsetof(SaveRequest, fileName) == 0, "layout");
EPS_STATIC_ASSERT(offsetof(SaveRequest, bitmap) == 4, "layout");
EPS_STATIC_ASSERT(offsetof(SaveRequest, bitsPerPixel) == 8, "layout");
EPS_STATIC_ASSERT(offsetof(SaveRequest, flags) == 16, "layout");
EPS_STATIC_ASSERT(offsetof(SaveRequest, valueA) == 20, "layout");
EPS_STATIC_ASSERT(offsetof(SaveRequest, valueB) == 24, "layout");
EPS_STATIC_ASSERT(offsetof(SaveRequest, prepareSave) == 540, "layout");
EPS_STATIC_ASSERT(offsetof(SaveRequest, finishSave) == 544, "layout");
EPS_STATIC_ASSERT(offsetof(SaveRequest, getSaveRow) == 548, "layout");
#endif
