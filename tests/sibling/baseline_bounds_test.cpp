// The baseline strip reader's bounds, met at the values they turn on: a directory of 512
// entries is read and one of 513 refused (the table holds 512), and values or strips at a
// position past what a 32-bit seek reaches refuse the file, rather than being read from wherever
// the position wraps to.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/kernel_services.h"
#include "host/status.h"
#include "sibling/tiff_decoder.h"
#include "support/files.h"

namespace {

void put16(std::string& bytes, uint32_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& bytes, uint32_t value) {
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

void putEntry(std::string& bytes, uint32_t tag, uint32_t type, uint32_t value) {
    put16(bytes, tag);
    put16(bytes, type);
    put32(bytes, 1);
    if (type == 3) {
        put16(bytes, value);
        put16(bytes, 0);
    } else {
        put32(bytes, value);
    }
}

// A little-endian 8-bit grey TIFF of 4 x 2 pixels in one strip: pixel (x, y) is 16 * y + x.
// The directory holds the eight entries the reader needs and `extraEntries` of tags it passes
// over; the strip starts at `stripOffset`, or just after the directory when that is 0.
std::string greyTiff(uint32_t extraEntries, uint32_t stripOffset) {
    const uint32_t entries = 8 + extraEntries;
    const uint32_t dataOffset = 8 + 2 + 12 * entries + 4;
    std::string bytes("II*\0", 4);
    put32(bytes, 8);
    put16(bytes, entries);
    putEntry(bytes, 256, 3, 4);  // width
    putEntry(bytes, 257, 3, 2);  // height
    putEntry(bytes, 258, 3, 8);  // bits per sample
    putEntry(bytes, 259, 3, 1);  // no compression
    putEntry(bytes, 262, 3, 1);  // black is zero
    putEntry(bytes, 273, 4, stripOffset != 0 ? stripOffset : dataOffset);
    putEntry(bytes, 278, 3, 2);  // rows per strip
    putEntry(bytes, 279, 4, 8);  // strip byte count
    for (uint32_t i = 0; i < extraEntries; ++i) putEntry(bytes, 40000 + i, 3, 0);
    put32(bytes, 0);
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 4; ++x) bytes += static_cast<char>(16 * y + x);
    }
    return bytes;
}

// A little-endian 1-bit palette TIFF of 4 x 2 pixels (rows 0x50 and 0xA0) whose colour map
// (black and white, 12 bytes) lies at `mapOffset`, or after the pixels when that is 0. Twenty
// bytes of filler follow the directory, so that a read from just after it would find enough.
std::string paletteTiff(uint32_t mapOffset) {
    const uint32_t dataOffset = 8 + 2 + 12 * 8 + 4 + 20;
    std::string bytes("II*\0", 4);
    put32(bytes, 8);
    put16(bytes, 8);
    putEntry(bytes, 256, 3, 4);  // width
    putEntry(bytes, 257, 3, 2);  // height
    putEntry(bytes, 258, 3, 1);  // bits per sample
    putEntry(bytes, 259, 3, 1);  // no compression
    putEntry(bytes, 262, 3, 3);  // palette
    putEntry(bytes, 273, 4, dataOffset);
    putEntry(bytes, 278, 3, 2);  // rows per strip
    put16(bytes, 320);           // the colour map: 6 SHORTs, held elsewhere
    put16(bytes, 3);
    put32(bytes, 6);
    put32(bytes, mapOffset != 0 ? mapOffset : dataOffset + 2);
    put32(bytes, 0);
    bytes += std::string(20, '\x11');
    bytes += "\x50\xA0";
    for (uint32_t value : {0u, 65535u, 0u, 65535u, 0u, 65535u}) put16(bytes, value);
    return bytes;
}

struct Decoded {
    int32_t openStatus = 0;
    std::vector<int32_t> rowStatus;
    std::string rows;
};

Decoded decode(const std::string& tiff) {
    Decoded result;
    const std::string path = testing_support::writeScratchFile("bounds.tif", tiff);
    const int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    EXPECT_GE(handle, 0);
    void* state = nullptr;
    TiffPicture picture;
    memset(&picture, 0, sizeof picture);
    result.openStatus = baselineTiffDecoder().open(handle, &state, &picture);
    if (result.openStatus == fltSuccess) {
        uint8_t row[16];
        for (int32_t y = 0; y < picture.height; ++y) {
            const int32_t status = baselineTiffDecoder().readRow(state, y, row);
            result.rowStatus.push_back(status);
            if (status != fltSuccess) break;
            result.rows.append(reinterpret_cast<const char*>(row),
                               static_cast<size_t>(picture.width * picture.bitsPerPixel + 7) / 8);
        }
        baselineTiffDecoder().close(state);
    }
    krnClose(handle);
    return result;
}

TEST(BaselineBounds, DirectoryOfMoreThan512EntriesIsRefused) {
    const std::string pixels("\x00\x01\x02\x03\x10\x11\x12\x13", 8);
    const Decoded full = decode(greyTiff(512 - 8, 0));
    ASSERT_EQ(full.openStatus, fltSuccess);
    EXPECT_EQ(full.rows, pixels);
    EXPECT_EQ(decode(greyTiff(513 - 8, 0)).openStatus, fltNotRecognized);
    EXPECT_EQ(decode(greyTiff(65535 - 8, 0)).openStatus, fltNotRecognized);
}

TEST(BaselineBounds, PositionsPastA32BitSeekRefuseTheFile) {
    const Decoded mapped = decode(paletteTiff(0));
    ASSERT_EQ(mapped.openStatus, fltSuccess);
    EXPECT_EQ(mapped.rows, std::string("\x50\xA0", 2));
    // 0xFFFFFFFF is -1 as a 32-bit seek, the failed seek's own answer: read on from there, the
    // map would be the filler after the directory.
    for (uint32_t offset : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFCu}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(decode(paletteTiff(offset)).openStatus, fltNotRecognized);
        EXPECT_EQ(decode(greyTiff(0, offset)).openStatus, fltNotRecognized);
    }
}

}  // namespace
