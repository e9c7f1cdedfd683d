// How many bytes of samples compressed TIFF data can give at most: the bound by which a TIFF
// reader finds, before it makes the image, that a file's strips or tiles cannot hold the image
// its header claims. The sibling filter's libtiff decoder and the command's TIFF reader share
// it. The compression codes are the numbers a TIFF file stores (tag 259), so the header needs
// no TIFF library; it depends on host/sizes.h alone.
#pragma once

#include <stdint.h>

#include "host/sizes.h"

enum TiffCompressionCode : uint16_t {
    kTiffNone = 1,
    kTiffLzw = 5,
    kTiffOldJpeg = 6,
    kTiffJpeg = 7,
    kTiffAdobeDeflate = 8,
    kTiffPackBits = 32773,
    kTiffDeflate = 32946,
};

// The most bytes of samples `bytes` of data compressed with `compression` can give, or
// UINT64_MAX for a compression with no such bound (the fax codes give a whole white row from one
// bit) or one not named here.
inline uint64_t tiffDecodedBound(uint16_t compression, uint64_t bytes) {
    auto times = [bytes](uint64_t factor) { return saturatingMultiply(bytes, factor); };
    switch (compression) {
        case kTiffNone: return bytes;
        case kTiffPackBits: return times(64);  // 2 bytes repeat one up to 128 times
        case kTiffAdobeDeflate:
        case kTiffDeflate: return times(1032);  // zlib's greatest expansion
        case kTiffJpeg:
        case kTiffOldJpeg: return times(1024);  // a block of 64 samples costs a bit at least
        case kTiffLzw: {
            // Codes are 9 bits at least, and the k-th code since a clear gives k + 1 bytes at
            // most, never more than the 4096 entries of the table hold.
            uint64_t codes = bytes / 9 * 8 + bytes % 9 + 1;
            uint64_t longest = codes < 4096 ? codes : 4096;
            return saturatingMultiply(codes, longest);
        }
        default: return UINT64_MAX;
    }
}
