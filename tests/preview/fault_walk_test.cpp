// Fault walks over binary EPS previews of several kinds, the RGBA conversion of the native
// sibling among them: every kernel allocation (the filter's and the sibling's), every open and
// every read allowance of a full describe and load is made to fail in turn. Each run must return
// one of the statuses that fault can cause, never success with other pixels, and leave the kernel
// as it was: no block leaked, no handle open, the kernel's current I/O routines restored.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/calls.h"
#include "support/files.h"
#include "support/preview_fixtures.h"

using namespace preview_fixtures;

namespace {

krn::Filter& filter() {
    static krn::Filter instance(testing_support::filterModulePath());
    return instance;
}

using testing_support::CallOutcome;
using testing_support::isOneOf;

CallOutcome describeOnce(const std::string& file) {
    return testing_support::describeCounted(filter(), file);
}
CallOutcome loadOnce(const std::string& file) {
    return testing_support::loadCounted(filter(), file);
}

// The native sibling reads the 2-bit pictures through libtiff's RGBA conversion, tiles and
// pictures stored bottom-up a band of tiles or a strip at a time, the others a scanline at a
// time; the baseline reader of the Windows build reads the uncompressed strips, in any
// orientation.
const WalkCase kCases[] = {
#if defined(EPSFILT_SIBLING_LIBTIFF)
    {"rgbTilesNone", 24, rgb, {false, 0, 16, compressionNone}},
    {"greyTilesLzw", 8, blackIsZero, {false, 0, 16, compressionLzw}},
    {"grey2StripsPackBits", 2, blackIsZero, {true, 5, 0, compressionPackBits}},
    {"rgbStripsLzwBottomUp", 24, rgb, {false, 4, 0, compressionLzw, 4}},
#endif
    {"paletteStripsNone", 8, palette, {false, 4, 0, compressionNone}},
    {"white1StripsNone", 1, whiteIsZero, {true, 3, 0, compressionNone}},
    {"grey4StripsNoneTurned", 4, blackIsZero, {false, 3, 0, compressionNone, 7}},
};

class PreviewWalk : public ::testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(filter());
        const WalkCase& c = GetParam();
        bytes = walkCaseFile(c);
        file = testing_support::writeScratchFile(std::string("walk-") + c.name + ".eps", bytes);
        before = KernelState();
        cleanDescribe = describeOnce(file);
        ASSERT_EQ(cleanDescribe.status, fltSuccess);
        ASSERT_EQ(cleanDescribe.description.formatCode, formatEpsPreview);
        cleanLoad = loadOnce(file);
        ASSERT_EQ(cleanLoad.status, fltSuccess);
        ASSERT_FALSE(cleanLoad.rows.empty());
        before.expectUnchanged();
    }
    void TearDown() override { krnTestResetFaults(); }

    std::string bytes, file;
    KernelState before;
    CallOutcome cleanDescribe{}, cleanLoad{};
};

TEST_P(PreviewWalk, EveryFailedAllocationIsReported) {
    for (int64_t n = 1; n <= cleanDescribe.allocations; ++n) {
        SCOPED_TRACE("describe, allocation " + std::to_string(n));
        krnTestFailAllocation(n);
        int32_t status = describeOnce(file).status;
        krnTestResetFaults();
        EXPECT_TRUE(isOneOf(status, {errNoMemory, fltNotRecognized})) << status;
        before.expectUnchanged();
    }
    int64_t siblingFailures = 0;
    for (int64_t n = 1; n <= cleanLoad.allocations; ++n) {
        SCOPED_TRACE("load, allocation " + std::to_string(n));
        krnTestFailAllocation(n);
        CallOutcome outcome = loadOnce(file);
        krnTestResetFaults();
        // The description fetched first fails as errFormat, the sibling's own memory as
        // errNoMemory.
        EXPECT_TRUE(isOneOf(outcome.status, {errNoMemory, errFormat})) << outcome.status;
        if (outcome.status == errNoMemory) ++siblingFailures;
        before.expectUnchanged();
    }
    EXPECT_GT(siblingFailures, 0) << "the sibling's own allocations come from the kernel";
    krnTestFailAllocation(cleanLoad.allocations + 1);
    EXPECT_EQ(loadOnce(file).status, fltSuccess) << "every allocation was walked";
}

TEST_P(PreviewWalk, EveryFailedOpenIsReported) {
    krnTestFailOpen(1);
    EXPECT_EQ(describeOnce(file).status, errOpen);
    krnTestResetFaults();
    before.expectUnchanged();
    // The load opens the file for its description, then again itself (either failing is
    // errOpen); the sibling's open lands on the redirect routine, which opens nothing.
    for (int64_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE("load, open " + std::to_string(n));
        krnTestFailOpen(n);
        int32_t status = loadOnce(file).status;
        krnTestResetFaults();
        EXPECT_EQ(status, errOpen);
        before.expectUnchanged();
    }
    krnTestFailOpen(3);
    EXPECT_EQ(loadOnce(file).status, fltSuccess);
}

TEST_P(PreviewWalk, ReadingCutShortIsNeverSuccessWithOtherPixels) {
    // Every read allowance from nothing to more than a load reads in all (the header and the
    // TIFF's directory are read more than once).
    auto bound = static_cast<int64_t>(bytes.size() * 4 + 64);
    bool describedInFull = false, loadedInFull = false;
    for (int64_t allowance = 0; allowance <= bound; ++allowance) {
        SCOPED_TRACE("read allowance " + std::to_string(allowance));
        krnTestLimitReads(allowance);
        CallOutcome described = describeOnce(file);
        krnTestResetFaults();
        EXPECT_TRUE(isOneOf(described.status, {fltSuccess, fltNotRecognized})) << described.status;
        if (described.status == fltSuccess) {
            EXPECT_EQ(
                memcmp(&described.description, &cleanDescribe.description, sizeof(FileDescription)),
                0);
            describedInFull = true;
        }
        before.expectUnchanged();

        krnTestLimitReads(allowance);
        CallOutcome loaded = loadOnce(file);
        krnTestResetFaults();
        EXPECT_TRUE(isOneOf(loaded.status, {fltSuccess, errRead, errFormat})) << loaded.status;
        if (loaded.status == fltSuccess) {
            EXPECT_TRUE(loaded.rows == cleanLoad.rows) << "success with other pixels";
            loadedInFull = true;
        }
        before.expectUnchanged();
    }
    EXPECT_TRUE(describedInFull && loadedInFull) << "no allowance up to " << bound << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Previews, PreviewWalk, ::testing::ValuesIn(kCases), walkCaseName);

}  // namespace
