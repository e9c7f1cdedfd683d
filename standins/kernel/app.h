// The application side of the imaging kernel stand-in: what a program needs to drive a filter
// module. Load a module from a path, describe a file with it, load a file into an in-memory
// bitmap, save a bitmap. The kernel implements the record routines (getFileInfo, deliverRows,
// prepareSave, getSaveRow, finishSave) itself. All functions are exported by DARAD60O with C
// names; kernel/app.hpp wraps them in owning C++ types.
//
// Bitmaps are BitmapDescriptor records whose pixel storage is made by krnInitBitmap and released
// by krnAppReleaseBitmap. Rows are stored top-down, each row padded to a multiple of 4 bytes,
// with the samples in the order the filter delivered them: 24-bit rows are R, G, B and 32-bit
// rows are C, M, Y, K, as the image operators give them.
//
// Records and their copies. A BitmapDescriptor names its pixel storage in its first 40 bytes:
// a copy of the record (by assignment or memcpy) names the same storage, so release exactly one
// of the copies with krnAppReleaseBitmap, and use none of the others after that. Start a record
// zeroed (memset) or from krnAppCreateBitmap; krnAppReleaseBitmap zeroes it again. A
// FileDescription and KrnLoadOptions hold no storage: copy and drop them freely. A KrnFilter is
// unloaded once. Texts the API returns are static or the thread's own; none is released.
//
// Threads. Every function may be called on several threads at once. One KrnFilter may serve
// describes, loads and saves on many threads together, or each thread may load its own; only
// unloading must wait until no call uses the filter. A bitmap is used by one thread at a time:
// two calls with the same BitmapDescriptor at once need the caller's own lock. Each thread has
// its own last system error.
//
// The header is C99 and C++; it needs <stdint.h> and the records of host/ alone.
#pragma once

#include <stdint.h>

#include "host/kernel_services.h"
#include "host/records.h"
#include "host/status.h"

typedef struct KrnFilter KrnFilter;  // a loaded filter module

// Statuses. Every call answers a status of host/status.h (1, fltSuccess, is success; 0,
// fltNotRecognized, is krnAppDescribe's "not a file this filter reads"; negative values are
// errors, and the filter's own are passed through unchanged) or one of the application API's
// own below, which no filter gives. krnAppStatusText says each in a few words.
enum {
    // The filter given is null, as krnAppLoadFilter returns it for a module that did not load.
    errNoFilter = -100,
    // Misuse: a null pointer where a file name or record belongs, or a bitmap record whose
    // shape no longer matches the storage the kernel made for it (changed by hand). The same
    // from the record routines when a filter calls them so.
    errBadArgument = -101,
    // krnAppCreateBitmap: a width or height below 1, or a depth the kernel does not store
    // (it stores 1, 2, 4, 8, 12, 16, 24 and 32 bits per pixel).
    errBitmapShape = -102,
    // krnAppLoad: the bitmap was made by krnAppCreateBitmap for this load, and the image has
    // another width, height or depth. Nothing is delivered into it.
    errShapeMismatch = -103,
    // krnAppLoad or krnAppSave with a filter module that has no fltLoad or no fltSave.
    errNoEntry = -104
};

// Called after each row a load delivers; `rowsDone` of `height`. May be null.
typedef void (*KrnProgressRoutine)(void* context, int32_t rowsDone, int32_t height);

typedef struct KrnLoadOptions {
    int32_t readChunkSize;  // 0 (or below): the kernel's default
    KrnProgressRoutine progress;
    void* progressContext;
} KrnLoadOptions;

// The read chunk size a load uses when the options leave it 0.
EPS_EXTERN_C KRN_API int32_t krnAppDefaultReadChunkSize(void);

// Loads a filter module (EPSFILT.DLL, libepsfilt.so, or the sibling) from a path. Null when the
// module cannot be loaded or lacks fltInfo (krnAppLastSystemErrorText then says why the system
// would not load it); fltLoad and fltSave may be missing. Unload it once, with
// krnAppUnloadFilter, after every call that uses it has returned.
EPS_EXTERN_C KRN_API KrnFilter* krnAppLoadFilter(const char* path);
EPS_EXTERN_C KRN_API void krnAppUnloadFilter(KrnFilter* filter);
EPS_EXTERN_C KRN_API int32_t krnAppFilterHasLoad(const KrnFilter* filter);
EPS_EXTERN_C KRN_API int32_t krnAppFilterHasSave(const KrnFilter* filter);

// Opens the file and runs the filter's fltInfo on it; returns that status: fltSuccess with the
// description filled in, fltNotRecognized, or the filter's error. `description` is zeroed
// first. errOpen when the file cannot be opened (krnAppLastSystemErrorText says why),
// errNoFilter without a filter, errBadArgument without a file name or a description.
EPS_EXTERN_C KRN_API int32_t krnAppDescribe(KrnFilter* filter, const char* fileName,
                                            FileDescription* description);

// Runs the filter's fltLoad into `bitmap` and returns its status. On a status other than 1 the
// rows delivered so far stay in the bitmap. A bitmap that holds an earlier load (or storage that
// could not be had) is released first, keeping only its two-state option, so the new image
// replaces the old. A bitmap fresh from krnAppCreateBitmap is loaded into as it is: an image of
// another width, height or depth is refused with errShapeMismatch before any row is delivered.
// A missing or unreadable file is errOpen, as krnAppDescribe says it. errNoFilter without a
// filter, errNoEntry when the filter has no fltLoad, errBadArgument without a file name or a
// bitmap. A bitmap whose pixel storage cannot be had ends the load with errNoMemory.
EPS_EXTERN_C KRN_API int32_t krnAppLoad(KrnFilter* filter, const char* fileName,
                                        const KrnLoadOptions* options, BitmapDescriptor* bitmap);

// Runs the filter's fltSave for `bitmap` at `bitsPerPixel`; returns its status. The kernel's
// save working copy refuses (errFormat) a bitmap without storage or whose depth is not 1, 2, 4,
// 8, 24 or 32, and (errBadArgument) one whose record was changed so that it no longer matches
// its storage. errNoFilter without a filter, errNoEntry when the filter has no fltSave,
// errBadArgument without a file name or a bitmap.
EPS_EXTERN_C KRN_API int32_t krnAppSave(KrnFilter* filter, const char* fileName,
                                        BitmapDescriptor* bitmap, int32_t bitsPerPixel);

// Makes a bitmap of the given shape with zeroed pixels (through krnInitBitmap). Palette depths
// get no colour table; set it and colourCount as needed. Returns 1; errBitmapShape for a width
// or height below 1 or a depth the kernel does not store; errNoMemory when the storage cannot be
// had (more than the kernel's limit of 2 GiB a bitmap, or more than the system gives);
// errBadArgument without a bitmap. On failure the record holds no storage.
EPS_EXTERN_C KRN_API int32_t krnAppCreateBitmap(BitmapDescriptor* bitmap, int32_t width,
                                                int32_t height, int32_t bitsPerPixel);
// Releases the pixel storage and zeroes the record; null is ignored.
EPS_EXTERN_C KRN_API void krnAppReleaseBitmap(BitmapDescriptor* bitmap);
// Row `row` (top-down) of the bitmap's storage, or null when there is no such row.
EPS_EXTERN_C KRN_API uint8_t* krnAppBitmapRow(const BitmapDescriptor* bitmap, int32_t row);
// Bytes from one stored row to the next (rows padded to 4 bytes); 0 without storage.
EPS_EXTERN_C KRN_API int32_t krnAppBitmapStride(const BitmapDescriptor* bitmap);
// Rows delivered into the bitmap by the last load.
EPS_EXTERN_C KRN_API int32_t krnAppRowsDelivered(const BitmapDescriptor* bitmap);

// The grey value (0-255) the kernel's save working copy gives pixel `x` of `row`: palette
// entries and RGB through luminance, CMYK through RGB first.
EPS_EXTERN_C KRN_API int32_t krnAppGreyValue(const BitmapDescriptor* bitmap, int32_t row,
                                             int32_t x);

// The grey values of a whole row, as krnAppGreyValue gives them pixel by pixel, into `out`
// (`width` bytes). Returns 1, or 0 when there is no such row.
EPS_EXTERN_C KRN_API int32_t krnAppGreyRow(const BitmapDescriptor* bitmap, int32_t row,
                                           uint8_t* out);

// The two steps of that conversion on their own, for programs that keep colour:
// CMYK to R, G, B (`cmyk` 4 bytes, `rgb` 3): each channel is (255 - C) scaled by (255 - K).
EPS_EXTERN_C KRN_API void krnAppCmykToRgb(const uint8_t* cmyk, uint8_t* rgb);
// The palette index of pixel `x` of a stored row of 1, 2, 4 or 8-bit pixels (the leftmost pixel
// in the high bits of a byte); -1 for another depth, a negative `x` or no row.
EPS_EXTERN_C KRN_API int32_t krnAppPaletteIndex(const uint8_t* row, int32_t x,
                                                int32_t bitsPerPixel);

// A short English text for a status: "done" for any positive status, "failed" for one the kernel
// does not know. The text is static: never released, never changed.
EPS_EXTERN_C KRN_API const char* krnAppStatusText(int32_t status);
// 1 when the status is one krnAppStatusText names (the filter's statuses, the API's own, and any
// positive status, a success); 0 for any other, such as an error code of another module.
EPS_EXTERN_C KRN_API int32_t krnAppStatusIsKnown(int32_t status);

// The system's error number (errno; on Windows, for a module that did not load, GetLastError's
// code) behind the last failure of a system call that the kernel made on this thread, and the
// system's text for it ("No such file or directory"; for a module that did not load, the module
// loader's own message). Each of krnAppLoadFilter,
// krnAppDescribe, krnAppLoad, krnAppSave and krnAppCreateBitmap starts afresh, so after one of
// them fails these say why, when a system call was the cause; 0 and "" when none was. The text
// belongs to the thread and stays until its next such call; it is never released.
EPS_EXTERN_C KRN_API int32_t krnAppLastSystemError(void);
EPS_EXTERN_C KRN_API const char* krnAppLastSystemErrorText(void);
