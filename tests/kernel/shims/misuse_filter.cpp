// A filter module for the kernel's tests that calls the kernel's record routines the way a
// faulty filter might: with null pointers where records or buffers belong. The file name the
// kernel passes chooses the call; the entry returns what the routine answered, so the test sees
// each answer as the status of a load or a save.
#include <stdint.h>
#include <string.h>

#include "host/kernel_services.h"
#include "host/records.h"
#include "host/status.h"

#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

bool is(const char* fileName, const char* name) {
    return fileName != nullptr && strcmp(fileName, name) == 0;
}

int32_t loadProbe(LoadRequest* request) {
    uint8_t row[64] = {7, 8, 9, 10};
    const char* name = request->fileName;
    if (is(name, "deliver-null-bitmap")) {
        return request->deliverRows(nullptr, row, 1, request->userValue);
    }
    if (is(name, "deliver-null-rows")) {
        return request->deliverRows(request->bitmap, nullptr, 1, request->userValue);
    }
    if (is(name, "deliver-null-user-value")) {
        return request->deliverRows(request->bitmap, row, 1, nullptr);
    }
    if (is(name, "info-null-description")) return request->getFileInfo("x.eps", nullptr);
    if (is(name, "deliver-widened")) {
        // Storage for 4 x 3 at 8 bits (rows of 4 bytes), then the record widened to 8 pixels:
        // rows 0 and 1 of 8 bytes each, row 2 never delivered.
        BitmapDescriptor* bitmap = request->bitmap;
        if (krnInitBitmap(bitmap, 4, 3, 8) != 1) return errNoMemory;
        bitmap->width = 8;
        for (int value = 1; value <= 2; ++value) {
            uint8_t wide[8];
            memset(wide, value, sizeof wide);
            const int32_t status = request->deliverRows(bitmap, wide, 1, request->userValue);
            if (status != fltSuccess) return status;
        }
        bitmap->width = 4;
        return fltSuccess;
    }
    if (is(name, "deliver-negative-width")) {
        // Storage for 4 x 3 at 8 bits, then the record given a width below zero for one row.
        BitmapDescriptor* bitmap = request->bitmap;
        if (krnInitBitmap(bitmap, 4, 3, 8) != 1) return errNoMemory;
        bitmap->width = -100;
        const int32_t status = request->deliverRows(bitmap, row, 1, request->userValue);
        bitmap->width = 4;
        return status;
    }
    return errFormat;
}

int32_t saveProbe(SaveRequest* request) {
    BitmapDescriptor* working = nullptr;
    uint8_t* rowBuffer = nullptr;
    void* token = nullptr;
    const char* name = request->fileName;
    if (is(name, "prepare-null-bitmap")) {
        return request->prepareSave(nullptr, &working, 8, &request->flags, &rowBuffer, 1, 0, 0,
                                    &token);
    }
    if (is(name, "prepare-null-outputs")) {
        return request->prepareSave(request->bitmap, nullptr, 8, &request->flags, nullptr, 1, 0, 0,
                                    nullptr);
    }
    if (is(name, "finish-null-outputs")) {
        return request->finishSave(request->bitmap, nullptr, &request->flags, nullptr, nullptr);
    }
    int32_t status = request->prepareSave(request->bitmap, &working, 8, &request->flags, &rowBuffer,
                                          1, 0, 0, &token);
    if (status != fltSuccess) return status;
    if (is(name, "row-past-end")) {
        status = request->getSaveRow(request->bitmap, working, rowBuffer, working->height, 1,
                                     request->flags, 0, 0);
    } else if (is(name, "row-null-bitmap")) {
        status = request->getSaveRow(nullptr, working, rowBuffer, 0, 1, request->flags, 0, 0);
    } else if (is(name, "row-null-buffer")) {
        status = request->getSaveRow(request->bitmap, working, nullptr, 0, 1, request->flags, 0, 0);
    } else {
        status = errFormat;
    }
    request->finishSave(request->bitmap, &working, &request->flags, &rowBuffer, &token);
    return status;
}

}  // namespace

PROBE_EXPORT int32_t EPS_CALL fltInfo(FileInfoRequest* request);
PROBE_EXPORT int32_t EPS_CALL fltLoad(LoadRequest* request);
PROBE_EXPORT int32_t EPS_CALL fltSave(SaveRequest* request);

PROBE_EXPORT int32_t EPS_CALL fltInfo(FileInfoRequest*) { return fltNotRecognized; }
PROBE_EXPORT int32_t EPS_CALL fltLoad(LoadRequest* request) { return loadProbe(request); }
PROBE_EXPORT int32_t EPS_CALL fltSave(SaveRequest* request) { return saveProbe(request); }
