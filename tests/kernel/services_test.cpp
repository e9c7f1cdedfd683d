// The kernel stand-in's other services: routine exchange, memory counters, bitmaps.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"

namespace {

int32_t EPS_CALL openStub(const char*, int32_t, int32_t) { return 77; }
int32_t EPS_CALL seekStub(int32_t, int32_t offset, int32_t) { return offset + 1; }
int32_t EPS_CALL closeStub(int32_t) { return 5; }

TEST(KernelExchange, SwapsTheGivenSlotsAndRestoresOnTheSecondCall) {
    KrnIoRoutines before;
    krnTestCurrentIo(&before);
    OpenRoutine open = openStub;
    SeekRoutine seek = seekStub;
    CloseRoutine close = closeStub;
    krnExchangeIo(&open, nullptr, nullptr, &seek, &close);
    EXPECT_EQ(open, before.open) << "the previous routine is stored back into the slot";
    EXPECT_EQ(seek, before.seek);
    EXPECT_EQ(close, before.close);
    EXPECT_EQ(krnOpen("x", 0, 0), 77);
    EXPECT_EQ(krnSeek(3, 41, 0), 42);
    EXPECT_EQ(krnClose(3), 5);
    KrnIoRoutines during;
    krnTestCurrentIo(&during);
    EXPECT_EQ(during.read, before.read) << "a null slot leaves that kind alone";
    EXPECT_EQ(during.write, before.write);

    std::thread other([&] {
        KrnIoRoutines seen;
        krnTestCurrentIo(&seen);
        KrnIoRoutines defaults;
        krnTestDefaultIo(&defaults);
        EXPECT_EQ(seen.open, defaults.open) << "another thread's calls are not redirected";
    });
    other.join();

    krnExchangeIo(&open, nullptr, nullptr, &seek, &close);
    KrnIoRoutines after;
    krnTestCurrentIo(&after);
    EXPECT_EQ(after.open, before.open);
    EXPECT_EQ(after.seek, before.seek);
    EXPECT_EQ(after.close, before.close);
    EXPECT_EQ(open, openStub);
}

TEST(KernelMemory, CountsLiveBlocksAndFailsOnRequest) {
    int32_t live = krnTestLiveAllocations();
    int64_t bytes = krnTestLiveBytes();
    void* a = krnAlloc(5000);
    void* b = krnAllocBlock(24, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(static_cast<uint8_t*>(b)[i], 0) << "blocks are zeroed";
    EXPECT_EQ(krnTestLiveAllocations(), live + 2);
    EXPECT_EQ(krnTestLiveBytes(), bytes + 5024);
    EXPECT_GE(krnTestPeakBytes(), bytes + 5024);
    krnFree(a);
    krnFree(b);
    krnFree(nullptr);
    EXPECT_EQ(krnTestLiveAllocations(), live);

    krnTestFailAllocation(2);
    void* first = krnAlloc(1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(krnAlloc(1), nullptr) << "the second allocation from the request fails";
    void* third = krnAlloc(1);
    EXPECT_NE(third, nullptr);
    krnFree(first);
    krnFree(third);
    EXPECT_EQ(krnAllocBlock(0x80000000u, 0x80000000u), nullptr) << "no wrapped product";
    EXPECT_EQ(krnTestLiveAllocations(), live);
}

// Each thread's count moves only with the blocks made and freed on that thread, whatever other
// threads do meanwhile; a block freed on another thread than its own counts there.
TEST(KernelMemory, CountsTheBlocksOfEachThreadApart) {
    const int32_t live = krnTestLiveAllocations();
    const int32_t here = krnTestLiveAllocationsOnThisThread();
    void* mine = krnAlloc(8);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(krnTestLiveAllocationsOnThisThread(), here + 1);
    void* theirs = nullptr;
    int32_t theirsBefore = -1, theirsAfter = -1;
    std::thread other([&] {
        theirsBefore = krnTestLiveAllocationsOnThisThread();
        theirs = krnAlloc(8);
        theirsAfter = krnTestLiveAllocationsOnThisThread();
    });
    other.join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirsBefore, 0) << "a new thread starts with none of its own";
    EXPECT_EQ(theirsAfter, 1);
    EXPECT_EQ(krnTestLiveAllocations(), live + 2);
    EXPECT_EQ(krnTestLiveAllocationsOnThisThread(), here + 1) << "the other thread's block";
    krnFree(theirs);
    EXPECT_EQ(krnTestLiveAllocationsOnThisThread(), here);
    krnFree(mine);
    EXPECT_EQ(krnTestLiveAllocationsOnThisThread(), here - 1);
    EXPECT_EQ(krnTestLiveAllocations(), live);
}

TEST(KernelBitmap, InitMakesStorageOfTheShape) {
    struct Case {
        int32_t width, height, bits, stride;
    };
    const Case cases[] = {
        {10, 3, 1, 4}, {9, 2, 4, 8}, {5, 4, 8, 8}, {3, 2, 24, 12}, {3, 1, 32, 12}};
    for (const Case& c : cases) {
        krn::Bitmap bitmap;
        ASSERT_EQ(krnInitBitmap(bitmap.get(), c.width, c.height, c.bits), 1);
        EXPECT_TRUE(bitmap.descriptor.flags & kBitmapStorageExists);
        EXPECT_EQ(bitmap.width(), c.width);
        EXPECT_EQ(bitmap.height(), c.height);
        EXPECT_EQ(bitmap.bitsPerPixel(), c.bits);
        EXPECT_EQ(bitmap.stride(), c.stride);
        ASSERT_NE(bitmap.row(c.height - 1), nullptr);
        EXPECT_EQ(bitmap.row(c.height), nullptr);
    }
    krn::Bitmap refused;
    EXPECT_LT(krnInitBitmap(refused.get(), 100000, 100000, 32), 0) << "beyond the kernel's limit";
    EXPECT_FALSE(refused.descriptor.flags & kBitmapStorageExists);
    // Rows whose stride does not fit 32 bits: one row of 2 GiB, and an empty image of rows wider.
    EXPECT_LT(krnInitBitmap(refused.get(), 1 << 29, 1, 32), 0);
    EXPECT_LT(krnInitBitmap(refused.get(), 715827882, 1, 24), 0);
    EXPECT_LT(krnInitBitmap(refused.get(), INT32_MAX, 0, 32), 0);
    EXPECT_FALSE(refused.descriptor.flags & kBitmapStorageExists);
    EXPECT_LT(krnInitBitmap(refused.get(), 4, 4, 7), 0);
    EXPECT_LT(krnInitBitmap(refused.get(), -1, 4, 8), 0);
}

// Large bitmaps have their pages faulted in by a helper while rows arrive: rows written at once
// keep their bytes, the rest stays zero, and storage released or re-made mid-way is safe.
TEST(KernelBitmap, LargeStorageKeepsRowsWrittenWhileItsPagesAreFaultedIn) {
    const int32_t width = 4000, height = 4000;
    krn::Bitmap bitmap;
    for (int32_t round = 0; round < 20; ++round) {
        ASSERT_EQ(krnInitBitmap(bitmap.get(), width, height, 8), 1);
    }
    for (int32_t y = 0; y < height; y += 2) {
        memset(bitmap.row(y), static_cast<uint8_t>(y | 1), static_cast<size_t>(width));
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bitmap.row(y);
        const uint8_t expected = y % 2 == 0 ? static_cast<uint8_t>(y | 1) : 0;
        for (int32_t x = 0; x < width; x += 997) ASSERT_EQ(row[x], expected) << y << "," << x;
        ASSERT_EQ(row[width - 1], expected) << y;
    }
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int32_t round = 0; round < 5; ++round) {
                krn::Bitmap local;
                ASSERT_EQ(krnInitBitmap(local.get(), 3000, 3000, 8), 1);
                local.row(2999)[2999] = 7;
                EXPECT_EQ(local.row(2999)[2999], 7);
                EXPECT_EQ(local.row(1500)[0], 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

TEST(KernelBitmap, GreyValuesFromPaletteRgbAndCmyk) {
    krn::Bitmap palette(2, 1, 8);
    palette.descriptor.colourCount = 2;
    palette.descriptor.colourTable[1] = RgbQuad{0, 0, 255, 0};  // pure red
    palette.row(0)[0] = 0;
    palette.row(0)[1] = 1;
    EXPECT_EQ(palette.grey(0, 0), 0);
    EXPECT_EQ(palette.grey(0, 1), 76);

    krn::Bitmap rgb(1, 1, 24);
    rgb.row(0)[0] = 0;
    rgb.row(0)[1] = 0;
    rgb.row(0)[2] = 255;  // blue
    EXPECT_EQ(rgb.grey(0, 0), 29);

    krn::Bitmap cmyk(2, 1, 32);
    uint8_t* p = cmyk.row(0);
    p[3] = 255;  // first pixel: full black
    EXPECT_EQ(cmyk.grey(0, 0), 0);
    EXPECT_EQ(cmyk.grey(0, 1), 255) << "no ink is white";

    krn::Bitmap bits(9, 1, 1);
    bits.row(0)[0] = 0x80;
    bits.row(0)[1] = 0x80;
    EXPECT_EQ(bits.grey(0, 0), 255) << "without a table, index 1 of 1 bit is white";
    EXPECT_EQ(bits.grey(0, 1), 0);
    EXPECT_EQ(bits.grey(0, 8), 255);
}

// The row conversion the save working copy is made with gives what the pixel rule gives, for
// every depth, with and without a colour table (also one shorter than the indices), at a width
// that leaves a partial byte.
TEST(KernelBitmap, GreyRowsMatchGreyValues) {
    struct Case {
        int32_t bits, colours;
    };
    const Case cases[] = {{1, 0}, {1, 2},   {2, 0},   {2, 3},  {4, 0}, {4, 16},
                          {8, 0}, {8, 256}, {8, 100}, {24, 0}, {32, 0}};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (const Case& c : cases) {
        const int32_t width = 37, height = 3;
        krn::Bitmap bitmap(width, height, c.bits);
        ASSERT_TRUE(bitmap.hasStorage());
        bitmap.descriptor.colourCount = c.colours;
        for (int32_t k = 0; k < c.colours; ++k) {
            bitmap.descriptor.colourTable[k] = RgbQuad{next(), next(), next(), 0};
        }
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t i = 0; i < bitmap.stride(); ++i) bitmap.row(y)[i] = next();
        }
        std::vector<uint8_t> row(width);
        for (int32_t y = 0; y < height; ++y) {
            ASSERT_TRUE(bitmap.greyRow(y, row.data()));
            for (int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(row[x], bitmap.grey(y, x)) << c.bits << " bits, " << c.colours
                                                     << " colours, pixel " << x << " of row " << y;
            }
        }
        EXPECT_FALSE(bitmap.greyRow(height, row.data())) << "no such row";
    }
}

TEST(KernelStatusText, NamesEveryStatusTheFilterReturns) {
    const int32_t statuses[] = {fltSuccess, fltNotRecognized, errNoMemory, errWrite,       errRead,
                                errFormat,  errOpen,          errCreate,   errBitsPerPixel};
    for (int32_t status : statuses) {
        std::string text = krn::statusText(status);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, "failed") << status;
    }
}

TEST(KernelStatusText, KnowsTheStatusesItNamesAndNoOthers) {
    const int32_t named[] = {
        fltSuccess,     fltNotRecognized, errNoMemory,      errWrite,        errRead,
        errFormat,      errOpen,          errCreate,        errBitsPerPixel, errNoFilter,
        errBadArgument, errBitmapShape,   errShapeMismatch, errNoEntry,      2,
        INT32_MAX};
    for (int32_t status : named) EXPECT_TRUE(krn::statusIsKnown(status)) << status;
    for (int32_t status : {-2, -8, -99, -105, INT32_MIN}) {
        EXPECT_FALSE(krn::statusIsKnown(status)) << status;
        EXPECT_STREQ(krn::statusText(status), "failed") << status;
    }
    for (int32_t status = -120; status <= 3; ++status) {
        EXPECT_EQ(krn::statusIsKnown(status), std::string(krn::statusText(status)) != "failed")
            << status;
    }
}

TEST(KernelConversions, CmykToRgbScalesEachChannelByTheBlack) {
    struct Case {
        uint8_t cmyk[4];
        uint8_t rgb[3];
    };
    const Case cases[] = {{{0, 0, 0, 0}, {255, 255, 255}},
                          {{255, 0, 0, 0}, {0, 255, 255}},
                          {{0, 0, 0, 255}, {0, 0, 0}},
                          {{100, 50, 0, 51}, {124, 164, 204}}};
    for (const Case& c : cases) {
        uint8_t rgb[3] = {1, 2, 3};
        krn::cmykToRgb(c.cmyk, rgb);
        EXPECT_EQ(0, memcmp(rgb, c.rgb, 3))
            << int(rgb[0]) << " " << int(rgb[1]) << " " << int(rgb[2]);
    }
}

TEST(KernelConversions, PaletteIndexTakesTheLeftmostPixelFromTheHighBits) {
    const uint8_t row[] = {0xB4, 0xE4};  // 1011 0100 1110 0100
    struct Case {
        int32_t bits, x, index;
    };
    const Case cases[] = {{1, 0, 1},    {1, 1, 0},   {1, 3, 1},   {1, 8, 1},
                          {1, 15, 0},   {2, 0, 2},   {2, 1, 3},   {2, 3, 0},
                          {2, 4, 3},    {4, 0, 0xB}, {4, 1, 4},   {4, 2, 0xE},
                          {8, 1, 0xE4}, {3, 0, -1},  {24, 0, -1}, {1, -1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(krn::paletteIndex(row, c.x, c.bits), c.index) << c.bits << " bits, x " << c.x;
    }
    EXPECT_EQ(krn::paletteIndex(nullptr, 0, 8), -1);
}

}  // namespace
