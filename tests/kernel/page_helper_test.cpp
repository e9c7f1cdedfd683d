// The kernel's page helper, which faults a large bitmap's pages in ahead of the rows, keeps a
// bounded distance ahead of them: a load that fails early (a short file claiming a huge image)
// leaves little of the bitmap resident, however long the bitmap is kept.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "support/files.h"

// The thread sanitizer's calloc writes every page itself.
#if defined(__SANITIZE_THREAD__)
#define PAGE_TEST_ZEROING_CALLOC 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PAGE_TEST_ZEROING_CALLOC 1
#endif
#endif

namespace {

// Bytes of [start, start + bytes) resident in memory now.
int64_t residentBytes(const uint8_t* start, size_t bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(start) + bytes;
    std::vector<unsigned char> pages((end - first + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0) return -1;
    int64_t resident = 0;
    for (unsigned char flags : pages) resident += (flags & 1) != 0 ? static_cast<int64_t>(page) : 0;
    return resident;
}

TEST(KernelPageHelper, AFailedLoadLeavesLittleOfTheBitmapResident) {
#if defined(PAGE_TEST_ZEROING_CALLOC)
    GTEST_SKIP() << "every page of the storage is written when it is made";
#endif
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    const int32_t side = 16384;  // 256 MiB of 8-bit pixels; the file holds two rows
    const std::string w = std::to_string(side);
    std::string file = "%!PS-Adobe-3.0 EPSF-3.0\n/picstr " + w + " string def\n" + w + " " + w +
                       " 8 [" + w + " 0 0 -" + w + " 0 " + w +
                       "] {currentfile picstr readhexstring pop} image\n";
    file += std::string(size_t{2} * 2 * side, '7') + "\n";
    const std::string path = testing_support::writeScratchFile("claims-more.eps", file);

    krn::Bitmap bitmap;
    ASSERT_EQ(filter.load(path, bitmap), errRead);
    ASSERT_EQ(bitmap.rowsDelivered(), 2);
    const uint8_t* pixels = bitmap.row(0);
    ASSERT_NE(pixels, nullptr);
    const size_t bytes = static_cast<size_t>(bitmap.stride()) * side;
    // However far the helper would run, half a second is plenty for it to get there.
    const int64_t bound = int64_t{64} << 20;
    int64_t most = 0;
    for (int round = 0; round < 10 && most <= bound; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t resident = residentBytes(pixels, bytes);
        ASSERT_GE(resident, 0);
        if (resident > most) most = resident;
    }
    EXPECT_LE(most, bound) << "of " << bytes << " bytes, after two rows";
}

// A program may end with a large bitmap still held, its helper waiting for rows that never
// come: the process must still exit. A hang is caught by the alarm, which kills the child. The
// bitmap is made as a filter's load makes it (krnInitBitmap), whose helper stops 32 MiB ahead
// of rows not yet delivered; one from krnAppCreateBitmap lets its helper run to the end.
TEST(KernelPageHelper, AProcessHoldingAWaitingHelperStillExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            BitmapDescriptor bitmap;
            memset(&bitmap, 0, sizeof bitmap);
            if (krnInitBitmap(&bitmap, 8192, 8192, 8) != 1) _exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
#endif
