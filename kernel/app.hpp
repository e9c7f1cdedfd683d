// Owning C++ types over the kernel's application API (kernel/app.h).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>

#include "kernel/app.h"

namespace krn {

// A loaded filter module, unloaded when this goes.
class Filter {
public:
    Filter() = default;
    explicit Filter(const std::string& path) : filter_(krnAppLoadFilter(path.c_str())) {}
    Filter(Filter&& other) noexcept : filter_(std::exchange(other.filter_, nullptr)) {}
    Filter& operator=(Filter&& other) noexcept {
        std::swap(filter_, other.filter_);
        return *this;
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    ~Filter() { krnAppUnloadFilter(filter_); }

    explicit operator bool() const { return filter_ != nullptr; }
    KrnFilter* get() const { return filter_; }

    int32_t describe(const std::string& file, FileDescription& description) const {
        return krnAppDescribe(filter_, file.c_str(), &description);
    }
    int32_t load(const std::string& file, struct Bitmap& bitmap,
                 const KrnLoadOptions* options = nullptr) const;
    int32_t save(const std::string& file, struct Bitmap& bitmap, int32_t bitsPerPixel = 8) const;

private:
    KrnFilter* filter_ = nullptr;
};

// A kernel bitmap whose pixel storage is released when this goes.
struct Bitmap {
    BitmapDescriptor descriptor;

    Bitmap() { memset(&descriptor, 0, sizeof descriptor); }
    Bitmap(int32_t width, int32_t height, int32_t bitsPerPixel) : Bitmap() {
        krnAppCreateBitmap(&descriptor, width, height, bitsPerPixel);
    }
    Bitmap(Bitmap&& other) noexcept : Bitmap() { std::swap(descriptor, other.descriptor); }
    Bitmap& operator=(Bitmap&& other) noexcept {
        std::swap(descriptor, other.descriptor);
        return *this;
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap() { krnAppReleaseBitmap(&descriptor); }

    // Releases the storage and zeroes the record, as a bitmap made with Bitmap().
    void reset() { krnAppReleaseBitmap(&descriptor); }

    BitmapDescriptor* get() { return &descriptor; }
    int32_t width() const { return descriptor.width; }
    int32_t height() const { return descriptor.height; }
    int32_t bitsPerPixel() const { return descriptor.bitsPerPixel; }
    int32_t stride() const { return krnAppBitmapStride(&descriptor); }
    int32_t rowsDelivered() const { return krnAppRowsDelivered(&descriptor); }
    bool hasStorage() const { return krnAppBitmapRow(&descriptor, 0) != nullptr; }
    uint8_t* row(int32_t index) const { return krnAppBitmapRow(&descriptor, index); }
    // Bytes of a row that hold samples (the rest of the stride is padding).
    int32_t rowBytes() const {
        return static_cast<int32_t>((int64_t{descriptor.width} * descriptor.bitsPerPixel + 7) / 8);
    }
    int32_t grey(int32_t y, int32_t x) const { return krnAppGreyValue(&descriptor, y, x); }
    bool greyRow(int32_t y, uint8_t* out) const { return krnAppGreyRow(&descriptor, y, out) == 1; }
};

inline int32_t Filter::load(const std::string& file, Bitmap& bitmap,
                            const KrnLoadOptions* options) const {
    return krnAppLoad(filter_, file.c_str(), options, bitmap.get());
}

inline int32_t Filter::save(const std::string& file, Bitmap& bitmap, int32_t bitsPerPixel) const {
    return krnAppSave(filter_, file.c_str(), bitmap.get(), bitsPerPixel);
}

inline const char* statusText(int32_t status) { return krnAppStatusText(status); }
inline bool statusIsKnown(int32_t status) { return krnAppStatusIsKnown(status) == 1; }
inline void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb) { krnAppCmykToRgb(cmyk, rgb); }
inline int32_t paletteIndex(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
    return krnAppPaletteIndex(row, x, bitsPerPixel);
}

}  // namespace krn
