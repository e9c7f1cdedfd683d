// The save working copy is the grey of every source pixel, whatever the source depth: saved
// through the filter and loaded back, each sample equals the kernel's grey value of the source.
#include <gtest/gtest.h>

#include "kernel/app.hpp"
#include "support/files.h"

namespace {

TEST(SaveWorkingCopy, EveryDepthSavesAsItsGreyValues) {
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    for (int32_t bits : {1, 2, 4, 8, 24, 32}) {
        for (bool withTable : {false, true}) {
            if (withTable && bits > 8) continue;
            krn::Bitmap source(13, 5, bits);
            ASSERT_TRUE(source.hasStorage());
            for (int32_t y = 0; y < source.height(); ++y) {
                for (int32_t i = 0; i < source.rowBytes(); ++i) {
                    source.row(y)[i] = static_cast<uint8_t>(y * 53 + i * 29 + 7);
                }
            }
            if (withTable) {
                source.descriptor.colourCount = (1 << bits) - 1;  // the last index has no entry
                for (int32_t k = 0; k < source.descriptor.colourCount; ++k) {
                    source.descriptor.colourTable[k] =
                        RgbQuad{static_cast<uint8_t>(k * 3), static_cast<uint8_t>(255 - k), 9, 0};
                }
            }
            std::string path = testing_support::scratchFolder() + "/copy.eps";
            ASSERT_EQ(filter.save(path, source), 1) << bits;
            krn::Bitmap loaded;
            ASSERT_EQ(filter.load(path, loaded), 1) << bits;
            ASSERT_EQ(loaded.width(), source.width());
            for (int32_t y = 0; y < source.height(); ++y) {
                for (int32_t x = 0; x < source.width(); ++x) {
                    ASSERT_EQ(loaded.row(y)[x], source.grey(y, x))
                        << bits << " bits, table " << withTable << ", at " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
