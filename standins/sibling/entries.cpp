// The sibling's fltInfo and fltLoad over a decoder: describe a TIFF read through the request's
// handle, or open the request's file, set the bitmap up and deliver its rows one at a time.
#include <string.h>

#include "host/bitmap_setup.h"
#include "host/kernel_services.h"
#include "host/sizes.h"
#include "host/status.h"
#include "sibling/tiff_decoder.h"

namespace {

// Bytes of the unpacked image, rows padded to 4 bytes; -1 when it does not fit a description.
int64_t imageSizeOf(const TiffPicture& picture) {
    const int64_t stride = bitmapStride(picture.width, picture.bitsPerPixel);
    int32_t size = 0;
    if (stride < 0 || picture.height < 0 ||
        !checkedMultiply(static_cast<uint64_t>(stride), static_cast<uint64_t>(picture.height),
                         &size)) {
        return -1;
    }
    return size;
}

struct OpenTiff {
    const TiffDecoder& decoder;
    void* state = nullptr;
    TiffPicture picture;

    explicit OpenTiff(const TiffDecoder& d) : decoder(d) { memset(&picture, 0, sizeof picture); }
    ~OpenTiff() {
        if (state != nullptr) decoder.close(state);
    }
    OpenTiff(const OpenTiff&) = delete;
    OpenTiff& operator=(const OpenTiff&) = delete;

    // 1, 0 for a file that is not a TIFF this sibling can describe, or errNoMemory.
    int32_t open(int32_t handle) {
        int32_t status = decoder.open(handle, &state, &picture);
        if (status != fltSuccess) {
            state = nullptr;
            return status;
        }
        return imageSizeOf(picture) < 0 ? fltNotRecognized : fltSuccess;
    }
};

void setUpBitmap(BitmapDescriptor* bitmap, const TiffPicture& picture) {
    int32_t twoState = bitmap->twoStateOption;
    prepareBitmapStorage(bitmap, picture.width, picture.height, picture.bitsPerPixel);
    if (picture.colourCount > 0) {
        for (int32_t k = 0; k < picture.colourCount; ++k) {
            bitmap->colourTable[k].blue = picture.colours[k].blue;
            bitmap->colourTable[k].green = picture.colours[k].green;
            bitmap->colourTable[k].red = picture.colours[k].red;
        }
        bitmap->colourCount = picture.colourCount;
    }
    refreshPaletteInUse(bitmap);
    setLoadedBitmapHeader(bitmap, picture.bitsPerPixel, kTiffFormatCode, twoState);
}

// The row buffer is as wide as the wider of the picture and the bitmap, at 4 bytes a pixel, so
// that the kernel's copy of a row of a bitmap made earlier never reads past it.
uint8_t* allocateRowBuffer(const BitmapDescriptor* bitmap, const TiffPicture& picture) {
    const uint32_t bytes = loadRowBufferBytes(bitmap->width, picture.width);
    if (bytes == 0) return nullptr;
    return static_cast<uint8_t*>(siblingAllocate(bytes, true));
}

// The picture's depth is one of the bitmap depths (open refused any other), so its row's bytes
// are at most the row buffer's.
void invertRow(uint8_t* row, const TiffPicture& picture) {
    const auto bytes = static_cast<size_t>(bitmapRowBytes(picture.width, picture.bitsPerPixel));
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
}

int32_t deliverPicture(OpenTiff& tiff, LoadRequest* request) {
    uint8_t* row = allocateRowBuffer(request->bitmap, tiff.picture);
    if (row == nullptr) return errNoMemory;
    int32_t status = fltSuccess;
    for (int32_t y = 0; y < tiff.picture.height && status == fltSuccess; ++y) {
        status = tiff.decoder.readRow(tiff.state, y, row);
        if (status == fltSuccess) {
            if (tiff.picture.invertRows) invertRow(row, tiff.picture);
            status = request->deliverRows(request->bitmap, row, 1, request->userValue);
        }
    }
    krnFree(row);
    return status;
}

}  // namespace

void setGreyColours(TiffPicture* picture, int32_t bits, bool whiteIsZero) {
    if (bits == 1 && whiteIsZero) {
        picture->invertRows = true;
        whiteIsZero = false;
    }
    int32_t top = (1 << bits) - 1;
    for (int32_t k = 0; k <= top; ++k) {
        auto grey = static_cast<uint8_t>(k * 255 / top);
        if (whiteIsZero) grey = static_cast<uint8_t>(255 - grey);
        picture->colours[k].blue = grey;
        picture->colours[k].green = grey;
        picture->colours[k].red = grey;
    }
    picture->colourCount = top + 1;
}

void setPaletteColours(TiffPicture* picture, int32_t entries, const uint32_t* red,
                       const uint32_t* green, const uint32_t* blue) {
    bool eightBit = true;
    for (int32_t k = 0; k < entries; ++k) {
        eightBit = eightBit && red[k] < 256 && green[k] < 256 && blue[k] < 256;
    }
    auto scaled = [eightBit](uint32_t value) {
        uint32_t byte = eightBit ? value : value >> 8;
        return static_cast<uint8_t>(byte > 255 ? 255 : byte);
    };
    for (int32_t k = 0; k < entries; ++k) {
        picture->colours[k].red = scaled(red[k]);
        picture->colours[k].green = scaled(green[k]);
        picture->colours[k].blue = scaled(blue[k]);
    }
    picture->colourCount = entries;
}

void mirrorRow(uint8_t* row, int32_t width, int32_t bitsPerPixel) {
    if (width < 2) return;
    if (bitsPerPixel >= 8) {
        size_t bytes = static_cast<size_t>(bitsPerPixel / 8);
        uint8_t* left = row;
        uint8_t* right = row + (static_cast<size_t>(width) - 1) * bytes;
        for (; left < right; left += bytes, right -= bytes) {
            for (size_t k = 0; k < bytes; ++k) {
                uint8_t held = left[k];
                left[k] = right[k];
                right[k] = held;
            }
        }
        return;
    }
    // 1 or 4 bits: swap pixel by pixel, each found by its bit position from the high bit.
    auto get = [&](int32_t x) {
        int32_t bit = x * bitsPerPixel;
        return (row[bit / 8] >> (8 - bitsPerPixel - bit % 8)) & ((1 << bitsPerPixel) - 1);
    };
    auto set = [&](int32_t x, int32_t value) {
        int32_t bit = x * bitsPerPixel;
        int32_t shift = 8 - bitsPerPixel - bit % 8;
        int32_t mask = ((1 << bitsPerPixel) - 1) << shift;
        row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | (value << shift));
    };
    for (int32_t left = 0, right = width - 1; left < right; ++left, --right) {
        int32_t held = get(left);
        set(left, get(right));
        set(right, held);
    }
}

void* siblingAllocate(uint64_t bytes, bool zeroed) {
    if (bytes > UINT32_MAX) return nullptr;
    void* memory = krnAlloc(static_cast<uint32_t>(bytes));
    if (memory != nullptr && zeroed) memset(memory, 0, static_cast<size_t>(bytes));
    return memory;
}

int32_t describeTiff(const TiffDecoder& decoder, FileInfoRequest* request) {
    krnSeek(request->handle, 0, kSeekStart);
    OpenTiff tiff(decoder);
    int32_t status = tiff.open(request->handle);
    if (status != fltSuccess) return status == errNoMemory ? errNoMemory : fltNotRecognized;
    FileDescription* out = request->description;
    out->formatCode = kTiffFormatCode;
    out->width = tiff.picture.width;
    out->height = tiff.picture.height;
    out->bitsPerPixel = tiff.picture.bitsPerPixel;
    out->imageSize = static_cast<int32_t>(imageSizeOf(tiff.picture));
    memset(out->compressionName, 0, kCompressionNameSize);
    memcpy(out->compressionName, tiff.picture.compressionName,
           strnlen(tiff.picture.compressionName, kTiffCompressionNameSize - 1));
    return fltSuccess;
}

int32_t loadTiff(const TiffDecoder& decoder, LoadRequest* request) {
    int32_t handle = krnOpen(request->fileName, kOpenReadFlags, kOpenReadPermission);
    if (handle < 0) return errOpen;
    int32_t status;
    {
        OpenTiff tiff(decoder);
        status = tiff.open(handle);
        if (status == fltSuccess) {
            setUpBitmap(request->bitmap, tiff.picture);
            status = deliverPicture(tiff, request);
        } else if (status == fltNotRecognized) {
            status = errFormat;
        }
    }
    krnClose(handle);
    return status;
}
