// A save through the application API: krnAppSave and the record routines it gives the filter
// (prepareSave, getSaveRow, finishSave), which turn the source into 8-bit grey row by row.
#include <stdlib.h>
#include <string.h>

#include "host/status.h"
#include "kernel/app.h"
#include "kernel/bitmap_storage.h"
#include "kernel/filter.h"
#include "kernel/grey.h"
#include "kernel/system_error.h"

namespace {

// The save working copy: an 8-bit grey bitmap of the same shape. Its rows are made when the
// writer asks for them, straight from the source into the row buffer, so a save costs no
// image-sized allocation and no second pass over the pixels.
struct SaveWorkingCopy {
    BitmapDescriptor working;  // first, so that the writer's pointer leads back to the rest
    uint8_t greys[256];        // the source's palette as greys, for depths of 8 bits or fewer
};

// The depths the working copy turns into grey.
bool isSaveDepth(int32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

int32_t EPS_CALL prepareSave(BitmapDescriptor* bitmap, BitmapDescriptor** working, int32_t,
                             uint32_t*, uint8_t** rowBuffer, int32_t, int32_t, int32_t,
                             void** finishToken) {
    if (working == nullptr || rowBuffer == nullptr || finishToken == nullptr) {
        return errBadArgument;
    }
    *working = nullptr;
    *rowBuffer = nullptr;
    *finishToken = nullptr;
    if (bitmap == nullptr) return errBadArgument;
    const BitmapStorage storage = readStorage(bitmap);
    // Storage the kernel made, under a record changed by hand to another shape, is misuse; a
    // bitmap with no pixels to give, or at a depth the copy does not convert, is not saved.
    if (storage.pixels != nullptr && (bitmap->height < 0 || !shapeWithinStorage(bitmap, storage))) {
        return errBadArgument;
    }
    if (bitmap->width <= 0 || bitmap->height <= 0 || !isSaveDepth(bitmap->bitsPerPixel) ||
        !shapeWithinStorage(bitmap, storage)) {
        return errFormat;
    }
    auto* copy = static_cast<SaveWorkingCopy*>(calloc(1, sizeof(SaveWorkingCopy)));
    if (copy == nullptr) return errNoMemory;
    copy->working.width = bitmap->width;
    copy->working.height = bitmap->height;
    copy->working.bitsPerPixel = 8;
    if (bitmap->bitsPerPixel <= 8) paletteGreys(bitmap, copy->greys);
    *rowBuffer = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(bitmap->width) + 16));
    if (*rowBuffer == nullptr) {
        free(copy);
        return errNoMemory;
    }
    *working = &copy->working;
    return fltSuccess;
}

int32_t EPS_CALL finishSave(BitmapDescriptor*, BitmapDescriptor** working, uint32_t*,
                            uint8_t** rowBuffer, void**) {
    if (working != nullptr) {
        free(*working);  // the SaveWorkingCopy it heads
        *working = nullptr;
    }
    if (rowBuffer != nullptr) {
        free(*rowBuffer);
        *rowBuffer = nullptr;
    }
    return fltSuccess;
}

int32_t EPS_CALL getSaveRow(BitmapDescriptor* bitmap, BitmapDescriptor* working, uint8_t* rowBuffer,
                            int32_t row, int32_t, uint32_t, int32_t, int32_t) {
    if (bitmap == nullptr || working == nullptr || rowBuffer == nullptr || row < 0 ||
        row >= working->height) {
        return errBadArgument;
    }
    const auto* copy = reinterpret_cast<const SaveWorkingCopy*>(working);
    const uint8_t* line = krnAppBitmapRow(bitmap, row);
    if (line == nullptr) {  // a source without storage saves as black
        memset(rowBuffer, 0, static_cast<size_t>(working->width));
        return fltSuccess;
    }
    greyRow(bitmap, line, copy->greys, rowBuffer);
    return fltSuccess;
}

}  // namespace

int32_t krnAppSave(KrnFilter* filter, const char* fileName, BitmapDescriptor* bitmap,
                   int32_t bitsPerPixel) {
    clearSystemError();
    if (filter == nullptr) return errNoFilter;
    if (fileName == nullptr || bitmap == nullptr) return errBadArgument;
    if (filter->save == nullptr) return errNoEntry;
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.bitsPerPixel = bitsPerPixel;
    request.prepareSave = prepareSave;
    request.finishSave = finishSave;
    request.getSaveRow = getSaveRow;
    return filter->save(&request);
}
