// Rows a load delivers land in the kernel's bitmap byte for byte, for bitmaps small enough for
// the caches and for those large enough that the kernel streams rows past the caches; widths
// not a multiple of 16 put rows at every alignment.
#include <gtest/gtest.h>

#include <string.h>

#include "kernel/app.hpp"
#include "support/files.h"
#include "support/samples.h"

namespace {

TEST(KernelLoadRows, EveryRowLandsWhereItBelongs) {
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    struct Case {
        int32_t width, height;
    };
    const Case cases[] = {{37, 5}, {4099, 4100}};  // the second is past the streaming size
    for (const Case& c : cases) {
        const testing_support::SampleImage image =
            testing_support::postScriptImage(c.width, c.height, 8);
        const std::string path = testing_support::writeScratchFile("rows.eps", image.file);
        krn::Bitmap bitmap;
        ASSERT_EQ(filter.load(path, bitmap, nullptr), 1) << c.width;
        ASSERT_EQ(bitmap.height(), c.height);
        for (int32_t y = 0; y < c.height; ++y) {
            ASSERT_EQ(memcmp(bitmap.row(y), image.rows[static_cast<size_t>(y)].data(),
                             static_cast<size_t>(c.width)),
                      0)
                << c.width << " x " << c.height << ", row " << y;
        }
    }
}

}  // namespace
