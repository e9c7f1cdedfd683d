// A file the writer makes reads back through the filter's own reader: the same description and
// the same row bytes, in the order written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/files.h"

namespace {

// Saves generated 8-bit bitmaps through the filter, then has the same filter describe and load
// each file. The description and the loaded size are checked first, then the bytes row by row
// against the source. Kernel allocations and open handles are counted before and after all the
// cases, so a leak in saving, describing or loading shows at the end.
struct RoundTripCase {
    int32_t width;
    int32_t height;
    int32_t rowOrder;
};

TEST(RoundTrip, SavedFileLoadsBackAsWritten) {
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    int32_t liveBefore = krnTestLiveAllocations();
    int32_t handlesBefore = krnTestOpenHandles();
    // Width 60 fills a 120-digit line exactly and 61 spills 2 digits onto the next; 300 takes
    // several lines a row.
    const RoundTripCase cases[] = {
        {10, 7, 0}, {61, 5, 0}, {60, 3, 0}, {1, 1, 0}, {13, 9, kRowOrderBottomUp}, {300, 40, 0}};
    std::string folder = testing_support::scratchFolder();
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", row order " +
                     std::to_string(c.rowOrder));
        krn::Bitmap source(c.width, c.height, 8);
        for (int32_t row = 0; row < c.height; ++row) {
            for (int32_t x = 0; x < c.width; ++x) {
                source.row(row)[x] = static_cast<uint8_t>(row * 41 + x * 5 + 7);
            }
        }
        source.descriptor.rowOrder = c.rowOrder;
        // All cases share this path, so a small image also has to replace a larger one's file, as
        // 60 x 3 does after 61 x 5.
        std::string path = folder + "/roundtrip.eps";
        ASSERT_EQ(filter.save(path, source), fltSuccess);

        FileDescription description;
        ASSERT_EQ(filter.describe(path, description), fltSuccess);
        EXPECT_EQ(description.formatCode, formatEpsImage);
        EXPECT_EQ(description.width, c.width);
        EXPECT_EQ(description.height, c.height);
        EXPECT_EQ(description.bitsPerPixel, 8);

        krn::Bitmap loaded;
        ASSERT_EQ(filter.load(path, loaded), fltSuccess);
        // The sizes must match before the rows are compared, since the loop reads the loaded rows
        // by the case's width and height.
        ASSERT_EQ(loaded.width(), c.width);
        ASSERT_EQ(loaded.height(), c.height);
        ASSERT_EQ(loaded.bitsPerPixel(), 8);
        for (int32_t row = 0; row < c.height; ++row) {
            // The file holds the last stored row first when the source is bottom-up.
            int32_t written = c.rowOrder == kRowOrderBottomUp ? c.height - 1 - row : row;
            // For the 13 x 9 bottom-up case, loaded row 0 is compared with source row 8.
            std::vector<uint8_t> expected(source.row(written), source.row(written) + c.width);
            std::vector<uint8_t> got(loaded.row(row), loaded.row(row) + c.width);
            EXPECT_EQ(got, expected) << "row " << row;
        }
    }
    // The bitmaps live inside the loop, so they are gone by now and the counts must be back where
    // they began.
    EXPECT_EQ(krnTestLiveAllocations(), liveBefore);
    EXPECT_EQ(krnTestOpenHandles(), handlesBefore);
}

}  // namespace
