// The kernel's bounds on what filters and callers hand it: the largest block it allocates, the
// rows of a bitmap's storage, a row copy cut to the storage's stride, and the save rows a
// writer may ask for. Each would let a damaged file or a faulty filter reach memory past a
// buffer, and none shows in a plain load or save of a well-formed file.
#include <gtest/gtest.h>

#include <stdint.h>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"

namespace {

TEST(KernelBounds, BlocksAboveTwoGibibytesAreRefused) {
    const int32_t live = krnTestLiveAllocations();
    // Sizes a damaged file's header may ask for; without the cap a system that overcommits
    // would hand each of them out.
    EXPECT_EQ(krnAlloc(0x80000001u), nullptr);
    EXPECT_EQ(krnAlloc(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(krnAllocBlock(0x10000u, 0x8001u), nullptr);   // 2^31 + 2^16 bytes
    EXPECT_EQ(krnAllocBlock(0x10000u, 0x10000u), nullptr);  // 2^32: no wrap to 0
    EXPECT_EQ(krnAllocBlock(0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(krnTestLiveAllocations(), live);
    void* small = krnAllocBlock(16, 4);
    EXPECT_NE(small, nullptr);
    krnFree(small);
}

TEST(KernelBounds, RowsPastTheStorageAreNotHandedOut) {
    krn::Bitmap bitmap(4, 3, 8);
    ASSERT_TRUE(bitmap.hasStorage());
    // A record made taller than its storage (as a filter may leave it): the rows that exist
    // are handed out, the others are not.
    bitmap.get()->height = 10;
    for (int32_t y = 0; y < 3; ++y) EXPECT_NE(bitmap.row(y), nullptr) << y;
    for (int32_t y : {3, 5, 9}) EXPECT_EQ(bitmap.row(y), nullptr) << y;
    EXPECT_EQ(bitmap.row(10), nullptr);
    EXPECT_EQ(bitmap.row(-1), nullptr);
    bitmap.get()->height = 3;
}

// The misuse filter makes storage for 4 x 3 at 8 bits, widens the record to 8 pixels and
// delivers two rows of 8 bytes: each row is cut to the stride, so the third row stays as the
// storage began (zero) instead of taking the second row's tail.
TEST(KernelBounds, RowsOfAWidenedBitmapAreCutToTheStride) {
    krn::Filter probe(MISUSE_FILTER_MODULE);
    ASSERT_TRUE(probe);
    krn::Bitmap bitmap;
    ASSERT_EQ(probe.load("deliver-widened", bitmap), fltSuccess);
    ASSERT_EQ(bitmap.stride(), 4);
    EXPECT_EQ(bitmap.rowsDelivered(), 2);
    const uint8_t expected[3] = {1, 2, 0};
    for (int32_t y = 0; y < 3; ++y) {
        const uint8_t* row = bitmap.row(y);
        ASSERT_NE(row, nullptr) << y;
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(row[x], expected[y]) << x << ", " << y;
    }
}

// The misuse filter delivers a row while the record says its width is -100: the row takes no
// bytes (its size is not a wrapped count of gigabytes), and the storage stays as it began.
TEST(KernelBounds, RowsOfANegativeWidthCopyNothing) {
    krn::Filter probe(MISUSE_FILTER_MODULE);
    ASSERT_TRUE(probe);
    krn::Bitmap bitmap;
    ASSERT_EQ(probe.load("deliver-negative-width", bitmap), fltSuccess);
    EXPECT_EQ(bitmap.rowsDelivered(), 1);
    for (int32_t y = 0; y < 3; ++y) {
        const uint8_t* row = bitmap.row(y);
        ASSERT_NE(row, nullptr) << y;
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(row[x], 0) << x << ", " << y;
    }
}

// A writer that asks for the row after the last is refused as misuse, not given a made-up black
// row.
TEST(KernelBounds, SaveRowPastTheEndIsRefused) {
    krn::Filter probe(MISUSE_FILTER_MODULE);
    ASSERT_TRUE(probe);
    krn::Bitmap bitmap(4, 2, 8);
    EXPECT_EQ(probe.save("row-past-end", bitmap), errBadArgument);
}

}  // namespace
