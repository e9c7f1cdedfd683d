// Every allocation of a raster EPS description and reading fails in turn, the throwing and the
// nothrow forms alike: each call must come back with a message (or, where it could do without
// that memory, the same picture as a reading without faults), never let an exception out,
// never crash, and hold no block once its records are gone. Over fixtures of the layouts and
// filters the programs that write such files use.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "epsraster/epsraster.h"
#include "failing_new.h"
#include "support/files.h"

namespace {

// What one call gave, in fixed fields only, so that counting the blocks held after it counts
// nothing of its own.
struct Outcome {
    bool succeeded = false;
    bool threw = false;
    bool failureTaken = false;
    bool sameSamples = false;  // as `reference`
    int64_t leaked = 0;
    char problem[160] = "";
};

// One call with the n-th allocation failing (0: none); `reference` is the picture it should give
// when it succeeds. The file and the reference picture are
// made before, and the call's records are gone before the blocks held are counted.
Outcome readOnce(const std::string& bytes, int64_t n, bool describeOnly,
                 const std::vector<uint8_t>& reference) {
    Outcome outcome;
    const int64_t before = failing_new::liveBlocks();
    {
        epsraster::Limits limits;
        epsraster::Description description;
        epsraster::Picture picture;
        std::string problem;
        failing_new::failAllocation(n);
        try {
            const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
            problem =
                describeOnly
                    ? epsraster::describeRasterBytes(data, bytes.size(), limits, description)
                    : epsraster::readRasterBytes(data, bytes.size(), limits, description, picture);
        } catch (...) {
            outcome.threw = true;
        }
        outcome.failureTaken = failing_new::failureTaken();
        failing_new::reset();
        outcome.succeeded = !outcome.threw && problem.empty();
        outcome.sameSamples = picture.samples == reference;
        snprintf(outcome.problem, sizeof outcome.problem, "%s", problem.c_str());
    }
    outcome.leaked = failing_new::liveBlocks() - before;
    return outcome;
}

// The picture a reading without faults gives.
std::vector<uint8_t> cleanSamples(const std::string& bytes) {
    epsraster::Limits limits;
    epsraster::Description description;
    epsraster::Picture picture;
    const std::string problem = epsraster::readRasterBytes(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), limits, description, picture);
    EXPECT_EQ(problem, "");
    return picture.samples;
}

// A file of each filter and layout the reader decodes, and one it refuses.
const char* const kFixtures[] = {
    "cairo-png.eps",
    "cairo-jpeg.eps",
    "gimp-level2-rgb.eps",
    "imagemagick-eps2-palette.eps",
    "imagemagick-eps2-lzw-rgb.eps",
    "imagemagick-eps3-cmyk.eps",
    "imagemagick-eps3-rle-rgb.eps",
    "pnmtops-plain-pbm.eps",
    "pnmtops-landscape-rgb.eps",
    "pnmtops-psfilter-ascii85-rgb.eps",
    "pnmtops-psfilter-flate-ascii85-grey.eps",
    "pillow-grey.eps",
    "tiff2ps-3-rgb.eps",
    "refused-cairo-text.eps",
};

TEST(RasterFaultWalk, EveryFailedAllocationIsAMessageAndNothingLeaks) {
    const std::string folder = std::string(EPSFILT_SOURCE_DIR) + "/tests/epsraster/fixtures/";
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string path = folder + name;
        ASSERT_TRUE(testing_support::fileExists(path));
        const std::string bytes = testing_support::readFile(path);
        for (bool describeOnly : {true, false}) {
            SCOPED_TRACE(describeOnly ? "describe" : "read");
            // Without a fault, then with each allocation failing in turn until none is left
            // to fail: that run must give what the first gave.
            const std::vector<uint8_t> none;
            const Outcome clean = readOnce(bytes, 0, describeOnly, none);
            ASSERT_FALSE(clean.threw);
            ASSERT_EQ(clean.leaked, 0);
            std::vector<uint8_t> reference;
            if (!describeOnly && clean.succeeded) reference = cleanSamples(bytes);
            int64_t n = 1;
            for (; n < 200000; ++n) {
                const Outcome faulted = readOnce(bytes, n, describeOnly, reference);
                EXPECT_FALSE(faulted.threw) << "allocation " << n;
                EXPECT_EQ(faulted.leaked, 0) << "allocation " << n;
                if (!faulted.failureTaken) {
                    EXPECT_STREQ(faulted.problem, clean.problem) << "allocation " << n;
                    EXPECT_TRUE(faulted.sameSamples) << "allocation " << n;
                    break;
                }
                // Memory it could do without: then the same picture as without the fault.
                if (faulted.succeeded) {
                    EXPECT_TRUE(clean.succeeded) << "allocation " << n;
                    EXPECT_TRUE(faulted.sameSamples) << "allocation " << n;
                }
                if (HasFailure()) break;
            }
            EXPECT_LT(n, 200000) << "the walk did not reach the end";
            EXPECT_GT(n, 1) << "no allocation to fail";
        }
    }
}

}  // namespace
