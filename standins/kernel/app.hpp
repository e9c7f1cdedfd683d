// Owning C++ types over the kernel's application API (kernel/app.h): a filter module unloaded
// when it goes, a bitmap whose storage is released when it goes, and a status that reads as
// true only for success. Nothing here throws; every failure is a status. Needs C++17.
//
// The types may be used from several threads as kernel/app.h says: one Filter shared by many
// threads, or one each; a Bitmap used by one thread at a time.
#pragma once

#if (defined(_MSVC_LANG) && _MSVC_LANG < 201703L) || (!defined(_MSVC_LANG) && __cplusplus < 201703L)
#error "kernel/app.hpp needs C++17 or later (for example -std=c++17)"
#endif

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>

#include "kernel/app.h"

namespace krn {

// A status from the API (kernel/app.h lists them). It converts to bool only explicitly, and then
// is true for success alone: `if (filter.load(file, bitmap))` is the successful load. code() is
// the number, text() what krnAppStatusText says of it.
class [[nodiscard]] Status {
public:
    constexpr explicit Status(int32_t code) : code_(code) {}
    constexpr int32_t code() const { return code_; }
    // Every positive status is a success (1, fltSuccess, from this filter).
    constexpr bool ok() const { return code_ > 0; }
    constexpr explicit operator bool() const { return ok(); }
    const char* text() const { return krnAppStatusText(code_); }

    friend constexpr bool operator==(Status a, Status b) { return a.code_ == b.code_; }
    friend constexpr bool operator!=(Status a, Status b) { return a.code_ != b.code_; }
    friend constexpr bool operator==(Status a, int32_t b) { return a.code_ == b; }
    friend constexpr bool operator!=(Status a, int32_t b) { return a.code_ != b; }
    friend constexpr bool operator==(int32_t a, Status b) { return a == b.code_; }
    friend constexpr bool operator!=(int32_t a, Status b) { return a != b.code_; }
    // Written as its number and text, "-10 (cannot open the file)", to any stream that writes
    // numbers and texts (std::ostream among them), without this header including <ostream>.
    template <typename Stream>
    friend auto operator<<(Stream& out, Status status) -> decltype(out << int32_t{} << "") {
        return out << status.code_ << " (" << status.text() << ")";
    }

private:
    int32_t code_;
};

// A loaded filter module, unloaded when this goes. One that did not load reads as false, and
// its calls answer errNoFilter; lastSystemErrorText() says why it did not load.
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
    bool ok() const { return filter_ != nullptr; }
    KrnFilter* get() const { return filter_; }

    // krnAppDescribe: fltSuccess when recognised and described, fltNotRecognized when not.
    Status describe(const std::string& file, FileDescription& description) const {
        return Status(krnAppDescribe(filter_, file.c_str(), &description));
    }
    Status load(const std::string& file, struct Bitmap& bitmap,
                const KrnLoadOptions* options = nullptr) const;
    Status save(const std::string& file, struct Bitmap& bitmap, int32_t bitsPerPixel = 8) const;

private:
    KrnFilter* filter_ = nullptr;
};

// A kernel bitmap whose pixel storage is released when this goes. Bitmap() is empty (a load
// gives it its shape); Bitmap(width, height, bits) makes storage of that shape, and status()
// says whether it could: Bitmap(70000, 70000, 24) is not ok() and holds no storage.
struct Bitmap {
    BitmapDescriptor descriptor;

    Bitmap() { memset(&descriptor, 0, sizeof descriptor); }
    Bitmap(int32_t width, int32_t height, int32_t bitsPerPixel) : Bitmap() {
        created_ = krnAppCreateBitmap(&descriptor, width, height, bitsPerPixel);
    }
    Bitmap(Bitmap&& other) noexcept : Bitmap() {
        std::swap(descriptor, other.descriptor);
        std::swap(created_, other.created_);
    }
    Bitmap& operator=(Bitmap&& other) noexcept {
        std::swap(descriptor, other.descriptor);
        std::swap(created_, other.created_);
        return *this;
    }
    // The record names its storage: a copy would release it twice.
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap() { krnAppReleaseBitmap(&descriptor); }

    // What making this bitmap answered: fltSuccess for Bitmap(), or krnAppCreateBitmap's status.
    Status status() const { return Status(created_); }
    bool ok() const { return created_ == fltSuccess; }

    // Releases the storage and zeroes the record, as a bitmap made with Bitmap().
    void reset() {
        krnAppReleaseBitmap(&descriptor);
        created_ = fltSuccess;
    }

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

private:
    int32_t created_ = fltSuccess;
};

inline Status Filter::load(const std::string& file, Bitmap& bitmap,
                           const KrnLoadOptions* options) const {
    return Status(krnAppLoad(filter_, file.c_str(), options, bitmap.get()));
}

inline Status Filter::save(const std::string& file, Bitmap& bitmap, int32_t bitsPerPixel) const {
    return Status(krnAppSave(filter_, file.c_str(), bitmap.get(), bitsPerPixel));
}

inline const char* statusText(int32_t status) { return krnAppStatusText(status); }
inline const char* statusText(Status status) { return status.text(); }
inline bool statusIsKnown(int32_t status) { return krnAppStatusIsKnown(status) == 1; }
inline bool statusIsKnown(Status status) { return statusIsKnown(status.code()); }
// The system's reason behind the last API call's failure on this thread (kernel/app.h).
inline int32_t lastSystemError() { return krnAppLastSystemError(); }
inline const char* lastSystemErrorText() { return krnAppLastSystemErrorText(); }
inline void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb) { krnAppCmykToRgb(cmyk, rgb); }
inline int32_t paletteIndex(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
    return krnAppPaletteIndex(row, x, bitsPerPixel);
}

}  // namespace krn
