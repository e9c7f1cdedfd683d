// The size helpers every folder shares: rows at each bitmap depth, padded rows, and the checked
// products, sums and narrowings at the edges where a 32-bit header value or a 32-bit size_t (the
// Windows build) would wrap. The expected figures are written out, not computed by the helpers.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host/binary_eps.h"
#include "host/bytes.h"
#include "host/sizes.h"

namespace {

constexpr bool kSizeTIs32Bits = sizeof(size_t) == 4;

TEST(Sizes, RowBytesAtEveryBitmapDepth) {
    struct Case {
        int32_t width, depth;
        int64_t packed, padded;
    };
    const Case cases[] = {
        {0, 1, 0, 0},
        {1, 1, 1, 4},
        {8, 1, 1, 4},
        {9, 1, 2, 4},
        {33, 1, 5, 8},
        {3, 2, 1, 4},
        {5, 2, 2, 4},
        {1, 4, 1, 4},
        {3, 4, 2, 4},
        {9, 4, 5, 8},
        {1, 8, 1, 4},
        {5, 8, 5, 8},
        {1, 12, 2, 4},
        {3, 12, 5, 8},
        {2, 16, 4, 4},
        {3, 16, 6, 8},
        {1, 24, 3, 4},
        {5, 24, 15, 16},
        {1, 32, 4, 4},
        {7, 32, 28, 28},
        // The widest widths a description can give: nothing wraps in 64 bits.
        {INT32_MAX, 1, 268435456, 268435456},
        {INT32_MAX, 24, 6442450941, 6442450944},
        {INT32_MAX, 32, 8589934588, 8589934588},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isBitmapDepth(c.depth)) << c.depth;
        EXPECT_EQ(bitmapRowBytes(c.width, c.depth), c.packed) << c.width << " at " << c.depth;
        EXPECT_EQ(bitmapStride(c.width, c.depth), c.padded) << c.width << " at " << c.depth;
        EXPECT_EQ(bitmapStride(c.width, c.depth) % 4, 0) << c.width << " at " << c.depth;
    }
    // The table holds exactly the depths a bitmap is stored at.
    int32_t depths = 0;
    for (int32_t bits = -1; bits <= 64; ++bits) depths += isBitmapDepth(bits) ? 1 : 0;
    EXPECT_EQ(depths, 8);
}

TEST(Sizes, ShapesWithoutARowAreRefused) {
    struct Case {
        int32_t width, depth;
    };
    const Case cases[] = {{-1, 8}, {INT32_MIN, 1}, {5, 0}, {5, 3}, {5, -8}, {5, 64}, {5, 48}};
    for (const Case& c : cases) {
        EXPECT_EQ(bitmapRowBytes(c.width, c.depth), -1) << c.width << " at " << c.depth;
        EXPECT_EQ(bitmapStride(c.width, c.depth), -1) << c.width << " at " << c.depth;
    }
}

// Widths and depths of any 32 bits: the row's bytes are exact, the largest within 2^64.
TEST(Sizes, RowBytesOfAny32BitValues) {
    struct Case {
        uint32_t width, bits;
        uint64_t packed, padded;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 24, 12884901885u, 12884901888u},
        {0xFFFFFFFFu, 1, 536870912u, 536870912u},
        {0x80000000u, 8, 0x80000000u, 0x80000000u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 2305843008139952129u, 2305843008139952132u},
        {7, 3, 3, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packedRowBytes(c.width, c.bits), c.packed) << c.width << " x " << c.bits;
        EXPECT_EQ(paddedRowBytes(c.width, c.bits), c.padded) << c.width << " x " << c.bits;
    }
}

// A record's signed fields: a negative product gives a negative count, never a large one.
TEST(Sizes, SignedRowBytesOfARecord) {
    struct Case {
        int32_t width, bits;
        int64_t bytes;
    };
    const Case cases[] = {
        {5, 8, 5},   {9, 1, 2},  {0, 24, 0},  {INT32_MAX, 32, 8589934588},  {-100, 8, -100},
        {-1, 8, -1}, {-1, 1, 0}, {5, -8, -5}, {INT32_MIN, 32, -8589934592},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signedRowBytes(c.width, c.bits), c.bytes) << c.width << " x " << c.bits;
    }
}

TEST(Sizes, ProductsAndSumsWithinALimit) {
    struct Case {
        uint64_t a, b, limit;
        bool product, sum;
    };
    const Case cases[] = {
        {0, UINT64_MAX, 0, true, false},
        {UINT64_MAX, 0, UINT64_MAX, true, true},
        {1u << 31, 1, 1u << 31, true, false},  // the kernel's largest bitmap, one row
        {1u << 30, 2, 1u << 31, true, true},
        {(1u << 30) + 1, 2, 1u << 31, false, true},
        {0xFFFFFFFFu, 0xFFFFFFFFu, UINT64_MAX, true, true},
        {0x100000000u, 0x100000000u, UINT64_MAX, false, true},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX, false, false},
        {INT32_MAX - 5, 5, INT32_MAX, false, true},
        {INT32_MAX - 5, 6, INT32_MAX, false, false},
        {5, INT32_MAX, INT32_MAX, false, false},  // the second term alone reaches the limit
        {3, 4, 12, true, true},
        {3, 4, 11, false, true},
    };
    for (const Case& c : cases) {
        uint64_t product = 77, sum = 77;
        EXPECT_EQ(productWithin(c.a, c.b, c.limit, &product), c.product) << c.a << " x " << c.b;
        EXPECT_EQ(product, c.product ? c.a * c.b : 77) << c.a << " x " << c.b;
        EXPECT_EQ(sumWithin(c.a, c.b, c.limit, &sum), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(sum, c.sum ? c.a + c.b : 77) << c.a << " + " << c.b;
    }
}

// The type a product is kept in is its limit: 32 bits signed for a description's image size,
// 32 bits for krnAlloc, size_t (32 bits on the Windows build) for an allocation.
TEST(Sizes, ProductsCheckedAgainstTheirType) {
    int32_t signed32 = 0;
    EXPECT_TRUE(checkedMultiply(46340, 46341, &signed32));
    EXPECT_EQ(signed32, 2147441940);
    EXPECT_FALSE(checkedMultiply(46341, 46341, &signed32));
    EXPECT_EQ(signed32, 2147441940);  // untouched
    EXPECT_TRUE(checkedMultiply(INT32_MAX, 1, &signed32));
    EXPECT_FALSE(checkedMultiply(uint64_t{1} << 31, 1, &signed32));

    uint32_t unsigned32 = 0;
    EXPECT_TRUE(checkedMultiply(0xFFFFu, 0x10001u, &unsigned32));
    EXPECT_EQ(unsigned32, 0xFFFFFFFFu);
    EXPECT_FALSE(checkedMultiply(0x10000u, 0x10000u, &unsigned32));  // 2^32 does not wrap to 0
    EXPECT_TRUE(checkedAdd(0xFFFFFFF0u, 0xFu, &unsigned32));
    EXPECT_EQ(unsigned32, 0xFFFFFFFFu);
    EXPECT_FALSE(checkedAdd(0xFFFFFFF0u, 0x10u, &unsigned32));

    // A row of 2^32 - 1 pixels at 24 bits, times one row, as an allocation.
    size_t bytes = 0;
    EXPECT_EQ(checkedMultiply(packedRowBytes(0xFFFFFFFFu, 24), 1, &bytes), !kSizeTIs32Bits);
    EXPECT_EQ(checkedNarrow(packedRowBytes(0xFFFFFFFFu, 24), &bytes), !kSizeTIs32Bits);
    EXPECT_EQ(checkedNarrow(packedRowBytes(0x55555555u, 24), &bytes), true);  // 2^32 - 1 bytes
    EXPECT_EQ(bytes, size_t{0xFFFFFFFFu});
    EXPECT_EQ(checkedNarrow(packedRowBytes(0x55555556u, 24), &bytes), !kSizeTIs32Bits);
    // 65536 rows of 65536 bytes: 4 GiB, past a 32-bit size_t.
    EXPECT_EQ(checkedMultiply(65536, 65536, &bytes), !kSizeTIs32Bits);
    EXPECT_EQ(checkedAdd(size_t{0xFFFFFFFFu}, 1, &bytes), !kSizeTIs32Bits);
}

// Bounds compared with what a file holds stop at UINT64_MAX instead of wrapping to a small one.
TEST(Sizes, SaturatingProductsAndSums) {
    struct Case {
        uint64_t a, b, product, sum;
    };
    const Case cases[] = {
        {0, UINT64_MAX, 0, UINT64_MAX},
        {UINT64_MAX, 0, 0, UINT64_MAX},
        {UINT64_MAX, 1, UINT64_MAX, UINT64_MAX},
        {0x100000000u, 0xFFFFFFFFu, 0xFFFFFFFF00000000u, 0x1FFFFFFFFu},
        {0x100000000u, 0x100000000u, UINT64_MAX, 0x200000000u},
        {UINT64_MAX - 1, 1, UINT64_MAX - 1, UINT64_MAX},
        {UINT64_MAX - 1, 2, UINT64_MAX, UINT64_MAX},
        {6, 7, 42, 13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturatingMultiply(c.a, c.b), c.product) << c.a << " x " << c.b;
        EXPECT_EQ(saturatingMultiply(c.b, c.a), c.product) << c.b << " x " << c.a;
        EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
    }
}

TEST(Sizes, LoadRowBufferCoversTheWiderWidth) {
    struct Case {
        int32_t bitmapWidth, imageWidth;
        uint32_t bytes;
    };
    const Case cases[] = {
        {10, 20, 96},      {20, 10, 96},
        {-5, 3, 28},  // a bitmap record with a negative width: the image's
        {0, 1, 20},        {536870907, 1, 2147483644},  // the largest below 2^31
        {536870908, 1, 0}, {1, INT32_MAX, 0},
        {-1, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loadRowBufferBytes(c.bitmapWidth, c.imageWidth), c.bytes)
            << c.bitmapWidth << ", " << c.imageWidth;
    }
}

TEST(BinaryEps, MagicAndHeaderFields) {
    const std::string magic(kBinaryEpsMagic, kBinaryEpsMagicBytes);
    EXPECT_EQ(littleEndian32(reinterpret_cast<const uint8_t*>(magic.data())), 0xC6D3D0C5u);
    EXPECT_TRUE(beginsBinaryEps("\xC5\xD0\xD3\xC6\x1E", 5));
    EXPECT_TRUE(beginsBinaryEps("\xC5\xD0\xD3\xC6", 4));
    EXPECT_FALSE(beginsBinaryEps("\xC5\xD0\xD3", 3));      // too short to hold it
    EXPECT_FALSE(beginsBinaryEps("\xC6\xD3\xD0\xC5", 4));  // the bytes in the other order
    EXPECT_FALSE(beginsBinaryEps("%!PS-Adobe-3.0", 14));
    // Seven 32-bit fields after the magic, then the 16-bit checksum: 30 bytes.
    EXPECT_EQ(kBinaryEpsPostScriptOffsetAt, 4u);
    EXPECT_EQ(kBinaryEpsTiffOffsetAt, 20u);
    EXPECT_EQ(kBinaryEpsTiffLengthAt, 24u);
    EXPECT_EQ(kBinaryEpsChecksumAt + 2, kBinaryEpsHeaderBytes);
}

}  // namespace
