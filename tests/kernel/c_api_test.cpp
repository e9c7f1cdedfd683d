// The public headers as C: a C compiler lays the records out as C++ does, and a describe, load
// and save made from C gives what the same calls give from C++.
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/c_api.h"
#include "support/files.h"
#include "support/samples.h"

namespace {

// Both macro passes follow the one shared list, so index i means the same size or offset in both
// vectors, and a mismatch points to one entry of the list.
TEST(CApi, RecordsHaveTheSameLayoutInC) {
    std::vector<size_t> expected;
#define CXX_SIZE(type) expected.push_back(sizeof(type));
#define CXX_FIELD(type, field) expected.push_back(offsetof(type, field));
    C_API_LAYOUT(CXX_SIZE, CXX_FIELD)
#undef CXX_SIZE
#undef CXX_FIELD
    std::vector<size_t> seen(expected.size() + 1);
    // The C side is offered one slot more than the list needs, and its count must match before
    // values are compared.
    ASSERT_EQ(cRecordLayout(seen.data(), seen.size()), expected.size());
    // Vector equality compares lengths first, so the spare slot has to go.
    seen.pop_back();
    EXPECT_EQ(seen, expected);
}

TEST(CApi, DescribeLoadAndSaveFromC) {
    const testing_support::SampleImage image = testing_support::postScriptImage(13, 6, 24);
    const std::string input = testing_support::writeScratchFile("c-input.eps", image.file);
    const std::string fromC = testing_support::scratchFolder() + "/from-c.eps";
    const std::string fromCxx = testing_support::scratchFolder() + "/from-cxx.eps";
    int32_t results[10] = {};
    ASSERT_EQ(cDescribeLoadSave(testing_support::filterModulePath().c_str(), input.c_str(),
                                fromC.c_str(), results),
              1);

    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    FileDescription description;
    ASSERT_EQ(filter.describe(input, description), fltSuccess);
    krn::Bitmap bitmap;
    ASSERT_EQ(filter.load(input, bitmap), fltSuccess);
    ASSERT_EQ(filter.save(fromCxx, bitmap), fltSuccess);

    // Entries follow the order set by cDescribeLoadSave. The grey comes from the C++ load instead
    // of a constant, and the last two are 6 because a 6-row image gives six delivered rows and six
    // progress calls.
    const int32_t expected[10] = {
        fltSuccess, fltSuccess, fltSuccess, formatEpsImage, 13, 6, 24, bitmap.grey(0, 0), 6, 6};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i], expected[i]) << "result " << i;
    EXPECT_EQ(testing_support::readFile(fromC), testing_support::readFile(fromCxx));
}

}  // namespace
