// What a load costs the filter in memory: the read chunk, the row buffer and its description
// buffer, whatever the height of the image. The pixels themselves are the kernel's.
#include <gtest/gtest.h>

#include <string>

#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "psread/psread.h"
#include "support/files.h"
#include "writer_layout.h"

namespace {

// The writer's rows of `width` samples, 120 digits a line.
std::string hexRows(int32_t width, int32_t height) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int32_t y = 0; y < height; ++y) {
        std::string row;
        for (int32_t x = 0; x < width; ++x) {
            const int value = (x * 7 + y * 13) & 0xFF;
            row += digits[value >> 4];
            row += digits[value & 15];
        }
        for (size_t at = 0; at < row.size(); at += 120) text += row.substr(at, 120) + "\r\n";
    }
    return text;
}

TEST(LoadMemory, FilterAllocationsDoNotGrowWithTheHeight) {
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    const int32_t width = 300;
    const int64_t rowBuffer = 4 * width + 16;
    for (int32_t chunk : {4096, 65536}) {
        for (int32_t height : {1, 50, 3000}) {
            const std::string path = testing_support::writeScratchFile(
                "memory.eps", writerLayout(width, height, hexRows(width, height)));
            const int64_t before = krnTestLiveBytes();
            krnTestResetPeak();
            krn::Bitmap bitmap;
            KrnLoadOptions options{chunk, nullptr, nullptr};
            ASSERT_EQ(filter.load(path, bitmap, &options), 1) << height;
            const int64_t used = krnTestPeakBytes() - before;
            EXPECT_GE(used, chunk) << "the chunk comes from krnAlloc";
            EXPECT_LE(used, chunk + rowBuffer + kWorkingBufferSize)
                << "chunk " << chunk << ", height " << height;
            EXPECT_EQ(krnTestLiveBytes(), before) << "everything is freed";
            EXPECT_EQ(bitmap.row(height - 1)[width - 1],
                      ((width - 1) * 7 + (height - 1) * 13) & 0xFF);
        }
    }
}

}  // namespace
