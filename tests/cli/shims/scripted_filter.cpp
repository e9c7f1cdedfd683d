// A filter module for the command's tests that loads any file as a small 8-bit grey picture in
// ways the EPS filter never does, so that the command's handling of them can be seen. The
// file's first byte chooses: 'B' holds the rows bottom-up; 'P' inverts the grey table once half
// the rows are delivered; 'W' waits, once half the rows are delivered, until a file named as the
// input with ".go" added exists (so that a test can act in the middle of a load); 'S' stops once
// half the rows are delivered and reports success all the same; anything else is a plain
// top-down load. Pixel (x, y) of the picture
// (top row first) is 16 * y + x before any table.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "host/kernel_services.h"
#include "host/records.h"
#include "host/status.h"
#include "module/entries.h"

namespace {

enum : int32_t { kWidth = 7, kHeight = 6 };

char modeOf(const char* fileName) {
    FILE* file = fopen(fileName, "rb");
    if (file == nullptr) return '\0';
    int first = fgetc(file);
    fclose(file);
    return first == EOF ? '\0' : static_cast<char>(first);
}

void setGreyTable(BitmapDescriptor* bitmap, bool inverted) {
    for (int32_t i = 0; i < 256; ++i) {
        auto grey = static_cast<uint8_t>(inverted ? 255 - i : i);
        bitmap->colourTable[i] = RgbQuad{grey, grey, grey, 0};
    }
    bitmap->colourCount = 256;
    krnRefreshPalette(bitmap);
}

// Waits for "<fileName>.go", a minute at most.
void waitForGo(const char* fileName) {
    std::string go = std::string(fileName) + ".go";
    struct stat status;
    for (int waited = 0; waited < 60000 && stat(go.c_str(), &status) != 0; ++waited) {
        struct timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
}

}  // namespace

int32_t EPS_CALL fltInfo(FileInfoRequest* request) {
    FileDescription* description = request->description;
    description->formatCode = formatEpsImage;
    description->width = kWidth;
    description->height = kHeight;
    description->bitsPerPixel = 8;
    description->imageSize = 8 * kHeight;  // rows of 7 bytes padded to 8
    memcpy(description->compressionName, "None", 5);
    return fltSuccess;
}

int32_t EPS_CALL fltLoad(LoadRequest* request) {
    const char mode = modeOf(request->fileName);
    BitmapDescriptor* bitmap = request->bitmap;
    if (krnInitBitmap(bitmap, kWidth, kHeight, 8) != 1) return errNoMemory;
    setGreyTable(bitmap, false);
    bitmap->rowOrder = mode == 'B' ? static_cast<int32_t>(kRowOrderBottomUp) : 0;
    uint8_t row[kWidth];
    for (int32_t stored = 0; stored < kHeight; ++stored) {
        if (mode == 'P' && stored == kHeight / 2) setGreyTable(bitmap, true);
        if (mode == 'W' && stored == kHeight / 2) waitForGo(request->fileName);
        if (mode == 'S' && stored == kHeight / 2) return fltSuccess;
        const int32_t y = mode == 'B' ? kHeight - 1 - stored : stored;
        for (int32_t x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>(16 * y + x);
        const int32_t status = request->deliverRows(bitmap, row, 1, request->userValue);
        if (status != fltSuccess) return status;
    }
    return fltSuccess;
}

int32_t EPS_CALL fltSave(SaveRequest*) { return errFormat; }
