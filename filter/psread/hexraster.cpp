// Loading of the hexadecimal samples that follow the image operator: the bitmap is set up from
// the description, palette depths get a grey (or black-and-white) colour table, and the digits
// are decoded a read chunk at a time into rows handed to the kernel one by one.
#include <string.h>

#include "host/bitmap_setup.h"
#include "host/kernel_block.h"
#include "host/kernel_services.h"
#include "host/sizes.h"
#include "host/status.h"
#include "psread/hexdecode.h"
#include "psread/psread.h"

namespace {

struct RowLayout {
    uint32_t bytesPerRow;
    uint32_t colourEntries;  // 0: no colour table
    uint32_t greyStep;       // entry k is the grey k * greyStep
};

// The description's row bits fit in 31 bits (recognition refuses the others), so its row's
// bytes do too.
bool layoutFor(const FileDescription& description, RowLayout* layout) {
    const int64_t rowBytes = hexSampleRowBytes(description);
    if (rowBytes <= 0) return false;
    const auto bytes = static_cast<uint32_t>(rowBytes);
    switch (description.bitsPerPixel) {
        case 1: *layout = {bytes, 2, 255}; return true;
        case 4: *layout = {bytes, 16, 17}; return true;  // 15 is white: 255
        case 8: *layout = {bytes, 256, 1}; return true;
        default: *layout = {bytes, 0, 0}; return true;  // 24 and 32: colour, no table
    }
}

void setColourTable(BitmapDescriptor* bitmap, const RowLayout& layout) {
    if (layout.colourEntries == 0) return;
    for (uint32_t k = 0; k < layout.colourEntries; ++k) {
        const auto grey = static_cast<uint8_t>(k * layout.greyStep);
        bitmap->colourTable[k].blue = grey;
        bitmap->colourTable[k].green = grey;
        bitmap->colourTable[k].red = grey;
    }
    bitmap->colourCount = static_cast<int32_t>(layout.colourEntries);
}

// The digits come from the file a read chunk at a time; `available` counts what the last read
// delivered, so a short last chunk is decoded only as far as it goes.
struct HexSource {
    int32_t handle;
    uint8_t* buffer;
    uint32_t chunkSize;
    uint32_t available;
    uint32_t position;
};

bool refill(HexSource& source) {
    const int32_t count = krnRead(source.handle, source.buffer, source.chunkSize);
    source.available = count > 0 ? static_cast<uint32_t>(count) : 0;
    source.position = 0;
    return source.available > 0;
}

// Gathers one row's digits. errRead when the data ends before the row is whole.
int32_t decodeRow(HexSource& source, uint8_t* row, uint32_t bytesPerRow) {
    const uint32_t wanted = 2 * bytesPerRow;
    uint32_t digits = 0;
    while (digits < wanted) {
        if (source.position == source.available && !refill(source)) return errRead;
        source.position +=
            decodeHexDigits(source.buffer + source.position, source.available - source.position,
                            row, wanted, &digits);
    }
    return fltSuccess;
}

int32_t decodeRows(LoadRequest* request, const FileDescription& description, HexSource& source,
                   uint8_t* row, uint32_t bytesPerRow) {
    for (int32_t y = 0; y < description.height; ++y) {
        const int32_t status = decodeRow(source, row, bytesPerRow);
        if (status != fltSuccess) return status;
        const int32_t delivered = request->deliverRows(request->bitmap, row, 1, request->userValue);
        if (delivered != fltSuccess) return delivered;
    }
    return fltSuccess;
}

int32_t loadOpenFile(LoadRequest* request, FileDescription* description, int32_t handle) {
    BitmapDescriptor* bitmap = request->bitmap;
    const int32_t bitsPerPixelOnEntry = bitmap->bitsPerPixel;
    const int32_t twoStateOnEntry = bitmap->twoStateOption;

    // Describing the file again positions it just after the operator's line, where the samples
    // start. A file that no longer describes as it did cannot be loaded as described. Colour
    // samples of 1, 2, 4 or 12 bits are described by their sample size alone, which no row
    // layout here can tell from grey: such a file is refused before the bitmap is touched.
    FileInfoRequest info;
    memset(&info, 0, sizeof info);
    info.handle = handle;
    info.description = description;
    PostScriptLayout samples;
    if (describePostScriptFile(&info, &samples) != fltSuccess) return errFormat;
    if (description->formatCode != formatEpsImage || !isLoadableLayout(samples)) return errFormat;

    RowLayout layout;
    if (!layoutFor(*description, &layout)) return errFormat;

    prepareBitmapStorage(bitmap, description->width, description->height,
                         description->bitsPerPixel);
    setColourTable(bitmap, layout);
    refreshPaletteInUse(bitmap);
    setLoadedBitmapHeader(bitmap, bitsPerPixelOnEntry, formatEpsImage, twoStateOnEntry);

    const uint32_t rowSize = loadRowBufferBytes(bitmap->width, description->width);
    if (rowSize == 0 || request->readChunkSize <= 0) return errFormat;
    // Released in the reverse order: the row buffer, then the read buffer.
    KernelBlock readBuffer, rowBuffer;
    const auto chunkSize = static_cast<uint32_t>(request->readChunkSize);
    if (!readBuffer.allocate(chunkSize) || !rowBuffer.allocate(rowSize)) return errNoMemory;
    HexSource source = {handle, readBuffer.bytes(), chunkSize, 0, 0};
    return decodeRows(request, *description, source, rowBuffer.bytes(), layout.bytesPerRow);
}

}  // namespace

int64_t hexSampleRowBytes(const FileDescription& description) {
    switch (description.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 24:
        case 32: return bitmapRowBytes(description.width, description.bitsPerPixel);
        default: return 0;
    }
}

int32_t loadHexRaster(LoadRequest* request, FileDescription* description) {
    const int32_t handle = krnOpen(request->fileName, kOpenReadFlags, kOpenReadPermission);
    if (handle < 0) return errOpen;
    const int32_t status = loadOpenFile(request, description, handle);
    krnClose(handle);
    return status;
}
