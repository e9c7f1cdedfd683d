// A load through the application API: krnAppLoad and the record routines it gives the filter
// (deliverRows, getFileInfo).
#include <stddef.h>
#include <string.h>

#include "host/sizes.h"
#include "host/status.h"
#include "kernel/app.h"
#include "kernel/bitmap_storage.h"
#include "kernel/filter.h"
#include "kernel/row_stream.h"
#include "kernel/system_error.h"

namespace {

// A load in progress on this thread: getFileInfo asks its filter for the description, and keeps
// what the description answered, so that the load can say why it was unavailable.
struct LoadInProgress {
    KrnFilter* filter;
    int32_t describeFailure;  // the last failing status of getFileInfo, or fltSuccess
};

thread_local LoadInProgress* currentLoad = nullptr;

// Chosen by load_bench's KernelLoad (an 8000 x 8000 grey file from the page cache): reads of
// 256 KiB to 4 MiB load it equally fast, and 64 KiB or less take a quarter to three fifths longer
// (bench/README.md, "The figures in the code's comments"); 1 MiB lies inside the fast sizes.
enum : int32_t { kDefaultReadChunkSize = 1024 * 1024 };

// A bitmap of 16 MiB or more, of the order of a processor's last cache (32 MiB on the machine of
// bench/README.md), is written once by a load and not read back during it: its rows go in with
// stores that bypass the caches, so that no line of it is first read from memory only to be
// overwritten, and the caches stay with the filter's buffers. On an 8000 x 8000 load plain
// copies took some 7% longer in the median round (bench/README.md, "The figures in the code's
// comments").
// A load whose caller follows its rows (one with a progress routine) gets plain copies instead:
// that caller may read each row as soon as it is reported (the command writes a PNM file that
// way while the load runs), and a row that went past the caches would come back from memory.
const int64_t kStreamingBitmapBytes = int64_t{16} << 20;

int32_t EPS_CALL getFileInfo(const char* fileName, FileDescription* description) {
    if (currentLoad == nullptr) return errFormat;
    const int32_t status = describeWithFilter(currentLoad->filter, fileName, description);
    if (status != fltSuccess) currentLoad->describeFailure = status;
    return status;
}

struct LoadContext {
    const KrnLoadOptions* options;
};

// Bytes of each delivered row that land in the storage: the row's samples as the record
// describes them, cut to the storage's stride. A record whose width (or depth) was made negative
// has none to give.
size_t deliveredRowBytes(const BitmapDescriptor* bitmap, int32_t stride) {
    const int64_t bytes = signedRowBytes(bitmap->width, bitmap->bitsPerPixel);
    // One unsigned comparison passes every row that fits: a negative count is not below it.
    if (static_cast<uint64_t>(bytes) <= static_cast<uint32_t>(stride)) {
        return static_cast<size_t>(bytes);
    }
    return bytes < 0 ? 0 : static_cast<size_t>(static_cast<uint32_t>(stride));
}

int32_t EPS_CALL deliverRows(BitmapDescriptor* bitmap, uint8_t* rows, int32_t rowCount,
                             void* userValue) {
    if (bitmap == nullptr || (rows == nullptr && rowCount > 0)) return errBadArgument;
    auto* context = static_cast<LoadContext*>(userValue);
    BitmapStorage storage = readStorage(bitmap);
    // Storage that could not be had is the kernel running out of memory, not a damaged file.
    if ((storage.state & kStorageRefused) != 0) return errNoMemory;
    if (storage.pixels == nullptr && bitmap->height > 0) return errNoMemory;
    const size_t bytes = deliveredRowBytes(bitmap, storage.stride);
    const int32_t height = bitmap->height < storage.rows ? bitmap->height : storage.rows;
    const bool followed =
        context != nullptr && context->options != nullptr && context->options->progress != nullptr;
    const bool streaming =
        !followed && static_cast<int64_t>(storage.stride) * bitmap->height >= kStreamingBitmapBytes;
    // The count is kept in a register through the copies: stored in the record's copy, whose
    // address the page note takes, it went to memory and back for every row.
    const int32_t rowsBefore = storage.rowsDelivered;
    int32_t delivered = rowsBefore;
    for (int32_t i = 0; i < rowCount; ++i) {
        if (delivered >= height) return errFormat;  // more rows than the image
        uint8_t* out = storage.pixels + static_cast<size_t>(delivered) * storage.stride;
        const uint8_t* in = rows + static_cast<size_t>(i) * bytes;
        if (streaming) {
            streamRow(out, in, bytes);
        } else {
            memcpy(out, in, bytes);
        }
        ++delivered;
    }
    // Only the count changed. Writing the whole record back, just after the count was stored
    // in it, made the processor wait for that store on every row (a wide read of a narrow
    // store), some 6 ns a row.
    memcpy(bitmap->kernelPrivate + offsetof(BitmapStorage, rowsDelivered), &delivered,
           sizeof delivered);
    if (rowsPassPageNote(storage, rowsBefore, delivered)) noteRowsReached(storage, delivered);
    if (followed) {
        context->options->progress(context->options->progressContext, delivered, bitmap->height);
    }
    return fltSuccess;
}

// Storage made by krnAppCreateBitmap and not loaded into yet: the caller's choice of shape.
bool madeForThisLoad(const BitmapStorage& storage) {
    return storage.magic == kBitmapStorageMagic && (storage.state & kStorageMadeForLoad) != 0 &&
           storage.rowsDelivered == 0;
}

// A load replaces what an earlier one left: the storage goes and the record starts again as a
// fresh one, but for the two-state option, which the caller sets and the filter keeps.
void releaseEarlierLoad(BitmapDescriptor* bitmap) {
    const BitmapStorage storage = readStorage(bitmap);
    if (storage.magic != kBitmapStorageMagic || madeForThisLoad(storage)) return;
    const int32_t twoState = bitmap->twoStateOption;
    krnAppReleaseBitmap(bitmap);
    bitmap->twoStateOption = twoState;
}

// A bitmap made for this load takes the image only in its own shape: the filter fills storage
// that exists as it finds it, so an image of another shape would come out as wrong pixels. The
// file is described first and the shapes compared before the filter runs. When no description
// can be had, the filter's load meets the same failure and says so itself.
int32_t checkShapeForLoad(KrnFilter* filter, const char* fileName, const BitmapDescriptor* bitmap) {
    const BitmapStorage storage = readStorage(bitmap);
    if (!madeForThisLoad(storage)) return fltSuccess;
    // The record changed by hand since its storage was made: its fields cannot be trusted.
    if (bitmapStride(bitmap->width, bitmap->bitsPerPixel) != storage.stride ||
        bitmap->height != storage.rows) {
        return errBadArgument;
    }
    FileDescription description;
    if (describeWithFilter(filter, fileName, &description) != fltSuccess) return fltSuccess;
    if (description.width != bitmap->width || description.height != bitmap->height ||
        description.bitsPerPixel != bitmap->bitsPerPixel) {
        return errShapeMismatch;
    }
    return fltSuccess;
}

}  // namespace

int32_t krnAppDefaultReadChunkSize(void) { return kDefaultReadChunkSize; }

int32_t krnAppLoad(KrnFilter* filter, const char* fileName, const KrnLoadOptions* options,
                   BitmapDescriptor* bitmap) {
    clearSystemError();
    if (filter == nullptr) return errNoFilter;
    if (fileName == nullptr || bitmap == nullptr) return errBadArgument;
    if (filter->load == nullptr) return errNoEntry;
    const int32_t shape = checkShapeForLoad(filter, fileName, bitmap);
    if (shape != fltSuccess) return shape;
    releaseEarlierLoad(bitmap);
    LoadContext context = {options};
    LoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.deliverRows = deliverRows;
    request.userValue = &context;
    request.getFileInfo = getFileInfo;
    request.readChunkSize = options != nullptr && options->readChunkSize > 0
                                ? options->readChunkSize
                                : kDefaultReadChunkSize;
    LoadInProgress load = {filter, fltSuccess};
    LoadInProgress* outer = currentLoad;
    currentLoad = &load;
    int32_t status = filter->load(&request);
    // Rows stored past the caches are made visible to every thread once, when the load is
    // done: no one reads them before (a load with a progress routine stores no row that way),
    // and a fence after every row cost a 64-pixel-wide image some 100 ns a row.
    finishStreamedRows();
    currentLoad = outer;
    // A filter whose description was unavailable can only say errFormat; the kernel knows why
    // (a missing file is errOpen, as a describe of it says).
    if (status == errFormat && load.describeFailure < 0 && load.describeFailure != errFormat) {
        return load.describeFailure;
    }
    return status;
}
