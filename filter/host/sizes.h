// Row sizes, image sizes and the checked arithmetic that makes them from a file's header values.
// A width, height or depth read from a file meets another number only through these, so that
// nothing computed from untrusted input can wrap:
//
// - a row's bytes (packed to the byte, or padded to 4 as bitmaps store rows) are exact in 64 bits
//   for any two 32-bit values, since (2^32 - 1)^2 + 31 is below 2^64;
// - what follows, rows times a row's bytes and any sum of sizes, is checked against the type the
//   caller keeps it in (size_t is 32 bits on the Windows build) or against a stated limit;
// - the depths a bitmap's rows are stored at are one table, which the kernel's storage and every
//   reader that makes a bitmap consult.
//
// Standard library only, C++: every folder of the filter, the stand-ins and the command includes
// it.
#pragma once

#include <stdint.h>

#include <limits>

// a * b into *product when it is at most `limit`; false (and *product untouched) otherwise.
inline bool productWithin(uint64_t a, uint64_t b, uint64_t limit, uint64_t* product) {
    if (a != 0 && b > limit / a) return false;
    *product = a * b;
    return true;
}

// a + b into *sum when it is at most `limit`; false (and *sum untouched) otherwise.
inline bool sumWithin(uint64_t a, uint64_t b, uint64_t limit, uint64_t* sum) {
    if (a > limit || b > limit - a) return false;
    *sum = a + b;
    return true;
}

// a * b into *product when it fits T (any integer type; a negative T is never a product here);
// false otherwise. checkedMultiply<size_t> is the test before an allocation of a * b bytes.
template <typename T>
inline bool checkedMultiply(uint64_t a, uint64_t b, T* product) {
    uint64_t value = 0;
    if (!productWithin(a, b, static_cast<uint64_t>(std::numeric_limits<T>::max()), &value)) {
        return false;
    }
    *product = static_cast<T>(value);
    return true;
}

// a + b into *sum when it fits T; false otherwise.
template <typename T>
inline bool checkedAdd(uint64_t a, uint64_t b, T* sum) {
    uint64_t value = 0;
    if (!sumWithin(a, b, static_cast<uint64_t>(std::numeric_limits<T>::max()), &value))
        return false;
    *sum = static_cast<T>(value);
    return true;
}

// a * b and a + b, or UINT64_MAX where they would not fit: for bounds compared with what a file
// holds, where a bound too large to count refuses the file as surely as a large one.
constexpr uint64_t saturatingMultiply(uint64_t a, uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

constexpr uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// `value` into *narrowed when it fits T; false otherwise. A size counted in 64 bits is kept in a
// size_t only through this, since size_t has 32 bits on the Windows build.
template <typename T>
inline bool checkedNarrow(uint64_t value, T* narrowed) {
    if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    *narrowed = static_cast<T>(value);
    return true;
}

// Bytes of one row of `width` pixels of `bitsPerPixel` bits each, packed to the byte (the rows of
// a file, of the samples the hex loader decodes, of what a filter delivers).
constexpr uint64_t packedRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    return (uint64_t{width} * bitsPerPixel + 7) / 8;
}

// The same for the signed width and depth of a record, without a branch: at most 0 when their
// product is negative (a record made negative by hand), which the caller counts as no bytes.
constexpr int64_t signedRowBytes(int32_t width, int32_t bitsPerPixel) {
    return (int64_t{width} * bitsPerPixel + 7) >> 3;
}

// The same row padded to a multiple of 4 bytes: how bitmaps store rows, and what a
// description's image size counts.
constexpr uint64_t paddedRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    return (uint64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

// The depths, in bits a pixel, that a bitmap's rows are stored at. A row of `width` pixels at
// each takes packedRowBytes(width, depth) bytes: (width + 7) / 8 at 1, (width + 3) / 4 at 2,
// (width + 1) / 2 at 4, width at 8, (3 * width + 1) / 2 at 12, then 2, 3 and 4 bytes a pixel.
inline constexpr int32_t kBitmapDepths[] = {1, 2, 4, 8, 12, 16, 24, 32};

constexpr bool isBitmapDepth(int32_t bitsPerPixel) {
    for (int32_t depth : kBitmapDepths) {
        if (depth == bitsPerPixel) return true;
    }
    return false;
}

// A bitmap row's bytes at a depth of the table, packed or padded; -1 for a negative width or a
// depth the table does not hold.
constexpr int64_t bitmapRowBytes(int32_t width, int32_t bitsPerPixel) {
    if (width < 0 || !isBitmapDepth(bitsPerPixel)) return -1;
    return static_cast<int64_t>(
        packedRowBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(bitsPerPixel)));
}

constexpr int64_t bitmapStride(int32_t width, int32_t bitsPerPixel) {
    if (width < 0 || !isBitmapDepth(bitsPerPixel)) return -1;
    return static_cast<int64_t>(
        paddedRowBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(bitsPerPixel)));
}

// The row buffer a filter's load hands rows in: 4 bytes for each pixel of the wider of the bitmap
// and the image, and 16 more, so that the kernel's copy of a row of a bitmap made earlier (of
// any depth, any width) never reads past it. 0 when that would not fit in 31 bits, which
// krnAlloc's 32-bit size and a description's signed fields both take.
inline uint32_t loadRowBufferBytes(int32_t bitmapWidth, int32_t imageWidth) {
    const int32_t wider = bitmapWidth > imageWidth ? bitmapWidth : imageWidth;
    uint64_t bytes = 0;
    if (wider < 0 || !productWithin(static_cast<uint64_t>(wider), 4, INT32_MAX - 16, &bytes)) {
        return 0;
    }
    return static_cast<uint32_t>(bytes + 16);
}
