// The application side of the kernel stand-in: loading filter modules and the record routines
// behind describe, load and save.
#include "kernel/app.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/status.h"
#include "kernel/bitmap_private.h"

typedef int32_t(EPS_CALL* InfoEntry)(FileInfoRequest*);
typedef int32_t(EPS_CALL* LoadEntry)(LoadRequest*);
typedef int32_t(EPS_CALL* SaveEntry)(SaveRequest*);

struct KrnFilter {
    void* library;
    InfoEntry info;
    LoadEntry load;
    SaveEntry save;
};

namespace {

// The filter whose fltLoad is running on this thread: getFileInfo asks it for the description.
thread_local KrnFilter* loadingFilter = nullptr;

// Chosen by load_bench's KernelLoad (an 8000 x 8000 grey file from the page cache): 1 MiB
// loaded at 2.8 GB/s against 2.3 GB/s for 4 KiB to 64 KiB and 2.5 GB/s for 256 KiB, with 4 MiB
// no faster; fewer, larger reads cost less than the chunk's trip through the caches.
enum : int32_t { kDefaultReadChunkSize = 1024 * 1024 };

void* openLibrary(const char* path) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(path));
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* findEntry(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void closeLibrary(void* library) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

int32_t describeWith(KrnFilter* filter, const char* fileName, FileDescription* description) {
    if (filter == nullptr) return errNoFilter;
    if (description == nullptr) return errFormat;
    memset(description, 0, sizeof *description);
    int32_t handle = krnOpen(fileName, kOpenReadFlags, kOpenReadPermission);
    if (handle < 0) return errOpen;
    FileInfoRequest request;
    memset(&request, 0, sizeof request);
    request.handle = handle;
    request.description = description;
    int32_t status = filter->info(&request);
    krnClose(handle);
    return status;
}

int32_t EPS_CALL getFileInfo(const char* fileName, FileDescription* description) {
    if (loadingFilter == nullptr) return errFormat;
    return describeWith(loadingFilter, fileName, description);
}

struct LoadContext {
    const KrnLoadOptions* options;
};

int32_t rowBytes(const BitmapDescriptor* bitmap) {
    return static_cast<int32_t>((static_cast<int64_t>(bitmap->width) * bitmap->bitsPerPixel + 7) /
                                8);
}

// A bitmap at least as large as the processor's last cache (16 MiB here) is written once by a
// load and not read back during it: its rows go in with stores that bypass the caches, so that
// no line of it is first read from memory only to be overwritten, and the caches stay with the
// filter's buffers. Measured on an 8000 x 8000 load: some 9% less time than plain copies.
const int64_t kStreamingBitmapBytes = int64_t{16} << 20;

#if defined(__SSE2__)
void streamRow(uint8_t* out, const uint8_t* in, size_t bytes) {
    size_t head = (16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15;
    if (head > bytes) head = bytes;
    memcpy(out, in, head);
    size_t i = head;
    for (; i + 64 <= bytes; i += 64) {
        const auto* from = reinterpret_cast<const __m128i*>(in + i);
        auto* to = reinterpret_cast<__m128i*>(out + i);
        __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
        __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
        _mm_stream_si128(to, a);
        _mm_stream_si128(to + 1, b);
        _mm_stream_si128(to + 2, c);
        _mm_stream_si128(to + 3, d);
    }
    for (; i + 16 <= bytes; i += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    }
    memcpy(out + i, in + i, bytes - i);
}
#endif

int32_t EPS_CALL deliverRows(BitmapDescriptor* bitmap, uint8_t* rows, int32_t rowCount,
                             void* userValue) {
    if (bitmap == nullptr || (rows == nullptr && rowCount > 0)) return errFormat;
    auto* context = static_cast<LoadContext*>(userValue);
    BitmapStorage storage = readStorage(bitmap);
    // Storage that could not be had is the kernel running out of memory, not a damaged file.
    if ((storage.state & kStorageRefused) != 0) return errNoMemory;
    if (storage.pixels == nullptr && bitmap->height > 0) return errNoMemory;
    int32_t bytes = rowBytes(bitmap);
    if (bytes > storage.stride) bytes = storage.stride;
    const int32_t height = bitmap->height < storage.rows ? bitmap->height : storage.rows;
#if defined(__SSE2__)
    const bool streaming =
        static_cast<int64_t>(storage.stride) * bitmap->height >= kStreamingBitmapBytes;
#endif
    for (int32_t i = 0; i < rowCount; ++i) {
        if (storage.rowsDelivered >= height) {  // more rows than the image
#if defined(__SSE2__)
            if (streaming) _mm_sfence();
#endif
            return errFormat;
        }
        uint8_t* out = storage.pixels + static_cast<size_t>(storage.rowsDelivered) * storage.stride;
        const uint8_t* in = rows + static_cast<size_t>(i) * bytes;
#if defined(__SSE2__)
        if (streaming) {
            streamRow(out, in, static_cast<size_t>(bytes));
        } else {
            memcpy(out, in, static_cast<size_t>(bytes));
        }
#else
        memcpy(out, in, static_cast<size_t>(bytes));
#endif
        ++storage.rowsDelivered;
    }
#if defined(__SSE2__)
    if (streaming) _mm_sfence();  // the streamed rows are visible before the caller reads them
#endif
    writeStorage(bitmap, storage);
    noteRowsReached(storage, storage.rowsDelivered);
    if (context != nullptr && context->options != nullptr &&
        context->options->progress != nullptr) {
        context->options->progress(context->options->progressContext, storage.rowsDelivered,
                                   bitmap->height);
    }
    return fltSuccess;
}

int32_t luminance(int32_t red, int32_t green, int32_t blue) {
    return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

// The grey of every index of a palette depth: the colour table's entries by luminance, or,
// without a table, the index spread evenly from black to white.
void paletteGreys(const BitmapDescriptor* bitmap, uint8_t* greys) {
    int32_t bits = bitmap->bitsPerPixel;
    int32_t entries = 1 << bits;
    for (int32_t index = 0; index < entries; ++index) {
        if (bitmap->colourCount > 0) {
            if (index >= bitmap->colourCount) {
                greys[index] = 0;
                continue;
            }
            const RgbQuad& entry = bitmap->colourTable[index];
            greys[index] = static_cast<uint8_t>(luminance(entry.red, entry.green, entry.blue));
        } else {
            greys[index] = static_cast<uint8_t>(index * 255 / (entries - 1));
        }
    }
}

int32_t cmykGrey(const uint8_t* p) {
    int32_t white = 255 - p[3];
    return luminance((255 - p[0]) * white / 255, (255 - p[1]) * white / 255,
                     (255 - p[2]) * white / 255);
}

bool isGreyRamp(const uint8_t* greys) {
    for (int32_t index = 0; index < 256; ++index) {
        if (greys[index] != index) return false;
    }
    return true;
}

// Whether every row of the bitmap, as its record describes it, lies in its storage at a depth
// the kernel stores, so that the rows can be read whole.
bool shapeWithinStorage(const BitmapDescriptor* bitmap, const BitmapStorage& storage) {
    const int64_t stride = bitmapStride(bitmap->width, bitmap->bitsPerPixel);
    return storage.pixels != nullptr && stride >= 0 && stride <= storage.stride &&
           bitmap->height <= storage.rows;
}

// One row of the source as grey bytes, `width` of them.
void greyRow(const BitmapDescriptor* bitmap, const uint8_t* line, const uint8_t* greys,
             uint8_t* out) {
    int32_t width = bitmap->width;
    switch (bitmap->bitsPerPixel) {
        case 8:
            if (isGreyRamp(greys)) {  // the indices are the greys
                memcpy(out, line, static_cast<size_t>(width));
                return;
            }
            for (int32_t x = 0; x < width; ++x) out[x] = greys[line[x]];
            return;
        case 1:
        case 2:
        case 4: {
            int32_t bits = bitmap->bitsPerPixel;
            int32_t mask = (1 << bits) - 1;
            for (int32_t x = 0; x < width; ++x) {
                int32_t bit = x * bits;
                out[x] = greys[(line[bit / 8] >> (8 - bits - bit % 8)) & mask];
            }
            return;
        }
        case 24:
            for (int32_t x = 0; x < width; ++x, line += 3) {
                out[x] = static_cast<uint8_t>(luminance(line[0], line[1], line[2]));
            }
            return;
        case 32:
            for (int32_t x = 0; x < width; ++x, line += 4) {
                out[x] = static_cast<uint8_t>(cmykGrey(line));
            }
            return;
        default: memset(out, 0, static_cast<size_t>(width));
    }
}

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
    if (working == nullptr || rowBuffer == nullptr || finishToken == nullptr) return errFormat;
    *working = nullptr;
    *rowBuffer = nullptr;
    *finishToken = nullptr;
    // Only a bitmap with pixels to give, at a depth the copy converts, is saved.
    if (bitmap == nullptr || bitmap->width <= 0 || bitmap->height <= 0 ||
        !isSaveDepth(bitmap->bitsPerPixel) || !shapeWithinStorage(bitmap, readStorage(bitmap))) {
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
        return errFormat;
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

int32_t krnAppDefaultReadChunkSize(void) { return kDefaultReadChunkSize; }

KrnFilter* krnAppLoadFilter(const char* path) {
    if (path == nullptr) return nullptr;
    void* library = openLibrary(path);
    if (library == nullptr) return nullptr;
    auto* filter = static_cast<KrnFilter*>(calloc(1, sizeof(KrnFilter)));
    if (filter == nullptr) {
        closeLibrary(library);
        return nullptr;
    }
    filter->library = library;
    filter->info = reinterpret_cast<InfoEntry>(findEntry(library, "fltInfo"));
    filter->load = reinterpret_cast<LoadEntry>(findEntry(library, "fltLoad"));
    filter->save = reinterpret_cast<SaveEntry>(findEntry(library, "fltSave"));
    if (filter->info == nullptr) {
        krnAppUnloadFilter(filter);
        return nullptr;
    }
    return filter;
}

void krnAppUnloadFilter(KrnFilter* filter) {
    if (filter == nullptr) return;
    closeLibrary(filter->library);
    free(filter);
}

int32_t krnAppFilterHasLoad(const KrnFilter* filter) { return filter != nullptr && filter->load; }
int32_t krnAppFilterHasSave(const KrnFilter* filter) { return filter != nullptr && filter->save; }

int32_t krnAppDescribe(KrnFilter* filter, const char* fileName, FileDescription* description) {
    return describeWith(filter, fileName, description);
}

namespace {

// A load replaces what an earlier one left: the storage goes and the record starts again as a
// fresh one, but for the two-state option, which the caller sets and the filter keeps. Storage
// made by krnAppCreateBitmap and not loaded into yet is the caller's choice of shape and stays.
void releaseEarlierLoad(BitmapDescriptor* bitmap) {
    const BitmapStorage storage = readStorage(bitmap);
    const bool madeForThisLoad =
        (storage.state & kStorageMadeForLoad) != 0 && storage.rowsDelivered == 0;
    if (storage.magic != kBitmapStorageMagic || madeForThisLoad) return;
    const int32_t twoState = bitmap->twoStateOption;
    krnAppReleaseBitmap(bitmap);
    bitmap->twoStateOption = twoState;
}

}  // namespace

int32_t krnAppLoad(KrnFilter* filter, const char* fileName, const KrnLoadOptions* options,
                   BitmapDescriptor* bitmap) {
    if (filter == nullptr) return errNoFilter;
    if (filter->load == nullptr || bitmap == nullptr) return errFormat;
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
    KrnFilter* outer = loadingFilter;
    loadingFilter = filter;
    int32_t status = filter->load(&request);
    loadingFilter = outer;
    return status;
}

int32_t krnAppSave(KrnFilter* filter, const char* fileName, BitmapDescriptor* bitmap,
                   int32_t bitsPerPixel) {
    if (filter == nullptr) return errNoFilter;
    if (filter->save == nullptr || bitmap == nullptr) return errFormat;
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

int32_t krnAppCreateBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                           int32_t bitsPerPixel) {
    if (bitmap == nullptr) return errFormat;
    memset(bitmap, 0, sizeof *bitmap);
    if (krnInitBitmap(bitmap, width, height, bitsPerPixel) != 1) return errNoMemory;
    BitmapStorage storage = readStorage(bitmap);
    storage.state |= kStorageMadeForLoad;
    writeStorage(bitmap, storage);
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

int32_t krnAppGreyRow(const BitmapDescriptor* bitmap, int32_t row, uint8_t* out) {
    const uint8_t* line = krnAppBitmapRow(bitmap, row);
    if (line == nullptr || out == nullptr || !shapeWithinStorage(bitmap, readStorage(bitmap))) {
        return 0;
    }
    uint8_t greys[256];
    if (bitmap->bitsPerPixel <= 8) paletteGreys(bitmap, greys);
    greyRow(bitmap, line, greys, out);
    return 1;
}

int32_t krnAppGreyValue(const BitmapDescriptor* bitmap, int32_t row, int32_t x) {
    const uint8_t* line = krnAppBitmapRow(bitmap, row);
    if (line == nullptr || x < 0 || x >= bitmap->width ||
        !shapeWithinStorage(bitmap, readStorage(bitmap))) {
        return 0;
    }
    int32_t bits = bitmap->bitsPerPixel;
    if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
        uint8_t greys[256];
        paletteGreys(bitmap, greys);
        int32_t bit = x * bits;
        return greys[(line[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)];
    }
    if (bits == 24) return luminance(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
    if (bits == 32) return cmykGrey(line + static_cast<size_t>(x) * 4);
    return 0;
}

const char* krnAppStatusText(int32_t status) {
    switch (status) {
        case fltSuccess: return "done";
        case fltNotRecognized: return "not an EPS file this filter reads";
        case errNoMemory: return "out of memory";
        case errWrite: return "write failed (disk full?)";
        case errRead: return "the file ends early";
        case errFormat: return "unsupported or damaged image";
        case errOpen: return "cannot open the file";
        case errCreate: return "cannot create the output file";
        case errBitsPerPixel: return "only 8-bit grey output is supported";
        case errNoFilter: return "no filter module";
        default: return status > 0 ? "done" : "failed";
    }
}
