// The kernel's injected faults: a failing seek, read, write or close hits exactly the call it
// was armed for and does what a failing system call does; pixel storage can be refused; faults
// can be kept to one thread.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/files.h"

using testing_support::readFile;
using testing_support::writeScratchFile;

namespace {

// The handle count is compared with its value before the test, not with zero. Faults are reset
// first in TearDown, so one that a test left armed cannot reach the next test.
class FaultHooks : public ::testing::Test {
protected:
    void SetUp() override { handlesBefore = krnTestOpenHandles(); }
    void TearDown() override {
        krnTestResetFaults();
        EXPECT_EQ(krnTestOpenHandles(), handlesBefore);
    }
    int32_t open(const std::string& path, bool create = false) {
        return create ? krnOpen(path.c_str(), kOpenCreateFlags, kOpenCreatePermission)
                      : krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    }
    int32_t handlesBefore = 0;
};

TEST_F(FaultHooks, TheArmedSeekAndReadFailAndMoveNothing) {
    std::string path = writeScratchFile("hooks.bin", "0123456789");
    int32_t handle = open(path);
    ASSERT_GE(handle, 0);
    char buffer[4] = {};
    // Faults count calls from the moment of arming: with 2, the first seek succeeds and the second
    // fails.
    krnTestFailSeek(2);
    EXPECT_EQ(krnTestFaultPending(), 1);
    EXPECT_EQ(krnSeek(handle, 3, kSeekStart), 3);
    EXPECT_EQ(krnSeek(handle, 7, kSeekStart), -1) << "the second seek";
    EXPECT_EQ(krnTestFaultPending(), 0);
    // The position is still 3 from the first seek. Had the failed seek moved, this would read '7'.
    EXPECT_EQ(krnRead(handle, buffer, 1), 1);
    EXPECT_EQ(buffer[0], '3') << "the failed seek did not move";
    EXPECT_EQ(krnSeek(handle, 7, kSeekStart), 7) << "only one seek fails";

    // One-byte reads (the buffered fast path) and larger ones alike.
    for (uint32_t count : {1u, 3u}) {
        SCOPED_TRACE(count);
        // The previous round left the position past 2, so both read sizes start again from the
        // same byte.
        ASSERT_EQ(krnSeek(handle, 2, kSeekStart), 2);
        krnTestFailRead(1);
        // The marker shows that a failed read leaves the caller's buffer untouched.
        buffer[0] = 'x';
        EXPECT_EQ(krnRead(handle, buffer, count), -1);
        EXPECT_EQ(buffer[0], 'x') << "nothing delivered";
        EXPECT_EQ(krnTestFaultPending(), 0);
        // The fault is spent after one hit, so the same read now succeeds from byte 2.
        EXPECT_EQ(krnRead(handle, buffer, count), static_cast<int32_t>(count));
        EXPECT_EQ(buffer[0], '2') << "the failed read took nothing";
    }
    krnClose(handle);
}

TEST_F(FaultHooks, TheArmedWriteFailsAndWritesNothing) {
    std::string path = testing_support::scratchFolder() + "/written.bin";
    int32_t handle = open(path, true);
    ASSERT_GE(handle, 0);
    krnTestFailWrite(2);
    EXPECT_EQ(krnWrite(handle, "abc", 3), 3);
    EXPECT_EQ(krnWrite(handle, "def", 3), -1);
    EXPECT_EQ(krnWrite(handle, "ghi", 3), 3);
    krnClose(handle);
    // A failed write does not advance the position either: "ghi" follows "abc" directly, with no
    // gap where "def" would have been.
    EXPECT_EQ(readFile(path), "abcghi");
}

TEST_F(FaultHooks, TheArmedCloseFailsYetCloses) {
    std::string path = writeScratchFile("close.bin", "x");
    int32_t first = open(path);
    int32_t second = open(path);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    krnTestFailClose(2);
    EXPECT_EQ(krnClose(first), 0);
    // The result reports an error although the handle is gone, so -1 from a close does not mean
    // the handle is still open.
    EXPECT_EQ(krnClose(second), -1);
    EXPECT_EQ(krnTestOpenHandles(), handlesBefore) << "the failing close closed the handle";
    EXPECT_EQ(krnTestFaultPending(), 0);
}

TEST_F(FaultHooks, PixelStorageCanBeRefused) {
    // Counted per bitmap made: the first gets storage, the second is refused and the third is
    // unaffected.
    krnTestFailPixelStorage(2);
    krn::Bitmap first(4, 4, 8);
    krn::Bitmap second(4, 4, 8);
    krn::Bitmap third(4, 4, 8);
    EXPECT_TRUE(first.hasStorage());
    EXPECT_FALSE(second.hasStorage());
    EXPECT_TRUE(third.hasStorage());
    BitmapDescriptor bitmap;
    // Zeroing makes the storage flag start clear before the refused call.
    memset(&bitmap, 0, sizeof bitmap);
    krnTestFailPixelStorage(1);
    EXPECT_EQ(krnInitBitmap(&bitmap, 3, 2, 24), errNoMemory);
    EXPECT_EQ(bitmap.flags & kBitmapStorageExists, 0u);
    EXPECT_EQ(krnTestFaultPending(), 0);
}

// Confined faults are neither taken nor counted by other threads' calls.
TEST_F(FaultHooks, ConfinedFaultsHitOnlyTheArmingThread) {
    std::string path = writeScratchFile("confined.bin", "0123456789");
    int32_t handle = open(path);
    ASSERT_GE(handle, 0);
    // Confinement is set before the faults are armed and before the other thread starts, so that
    // thread cannot use them up.
    krnTestConfineFaultsToThisThread();
    krnTestFailSeek(1);
    krnTestFailAllocation(1);
    // A limit of 0 makes a read return 0, as at the end of a file, unlike the -1 of an injected
    // failure.
    krnTestLimitReads(0);
    int32_t otherSeek = 0, otherRead = 0;
    void* otherBlock = nullptr;
    std::thread other([&] {
        char byte = 0;
        otherSeek = krnSeek(handle, 4, kSeekStart);
        otherRead = krnRead(handle, &byte, 1);
        otherBlock = krnAlloc(16);
    });
    // The results are read after the join, so the two threads do not race on them.
    other.join();
    EXPECT_EQ(otherSeek, 4);
    EXPECT_EQ(otherRead, 1);
    EXPECT_NE(otherBlock, nullptr);
    krnFree(otherBlock);
    // The value is 1 with both a seek and an allocation armed, so it cannot be read as a count of
    // faults.
    EXPECT_EQ(krnTestFaultPending(), 1) << "still waiting for this thread";
    char byte = 0;
    EXPECT_EQ(krnSeek(handle, 0, kSeekStart), -1);
    EXPECT_EQ(krnAlloc(16), nullptr);
    EXPECT_EQ(krnRead(handle, &byte, 1), 0) << "this thread's reads are limited";
    krnTestResetFaults();
    // The reset lifts the read limit as well as the one-shot faults.
    EXPECT_EQ(krnRead(handle, &byte, 1), 1);
    krnClose(handle);
}

}  // namespace
