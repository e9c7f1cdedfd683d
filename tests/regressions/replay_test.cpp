// Replays every kept fuzz input through the harness it was found with: the regression corpus
// (fuzz/regressions/<target>/, inputs that once crashed, hung or failed a check) and the seed
// corpora (fuzz/corpus/<target>/). Each must pass every check of fuzz/harness.h: the kernel's
// allocations, handles and I/O routines as before, documented statuses, and for saves a file
// that reads back. The replay is not timed: the fuzz targets hold each input to a time bound,
// a busy machine must never fail this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Corpus {
    const char* folder;  // under fuzz/
    const char* target;
};

class Replay : public ::testing::TestWithParam<Corpus> {};

TEST_P(Replay, EveryInputPassesItsTargetsChecks) {
    fuzzing::Harness harness(testing_support::filterModulePath(), testing_support::scratchFolder());
    ASSERT_TRUE(harness.ready());
    fs::path folder = fs::path(EPSFILT_SOURCE_DIR) / "fuzz" / GetParam().folder / GetParam().target;
    for (const fs::path& file : inputsIn(folder)) {
        std::string failure;
        ASSERT_TRUE(fuzzing::runByName(harness, GetParam().target,
                                       testing_support::readFile(file.string()), failure));
        EXPECT_EQ(failure, "") << file.string();
    }
}

// The readers' and the raster EPS reader's corpora where they are built in (not on Windows).
std::vector<Corpus> corpora() {
    std::vector<Corpus> all;
    for (const char* folder : {"regressions", "corpus"}) {
        for (const char* target : {"info", "load", "preview", "save"})
            all.push_back({folder, target});
#if defined(EPSFILT_FUZZ_READERS)
        all.push_back({folder, "readers"});
#endif
#if defined(EPSFILT_FUZZ_EPSRASTER)
        all.push_back({folder, "epsraster"});
#endif
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Corpora, Replay, ::testing::ValuesIn(corpora()),
                         [](const ::testing::TestParamInfo<Corpus>& corpus) {
                             return std::string(corpus.param.folder) + "_" + corpus.param.target;
                         });

// The fuzz targets' time bound: an input over it fails with the time it took, and an untimed
// harness never reports one. A negative bound is over whatever the clock says.
TEST(TimeBound, AnInputOverItsBoundFailsWithItsTime) {
    fuzzing::Harness harness(testing_support::filterModulePath(), testing_support::scratchFolder());
    ASSERT_TRUE(harness.ready());
    const std::string input = testing_support::readFile(
        (fs::path(EPSFILT_SOURCE_DIR) / "fuzz" / "corpus" / "info" / "gray8.eps").string());
    std::string failure;
    ASSERT_TRUE(fuzzing::runByName(harness, "info", input, failure));
    EXPECT_EQ(failure, "");
    harness.boundTime({-1.0, -1.0, -1.0});
    ASSERT_TRUE(fuzzing::runByName(harness, "info", input, failure));
    EXPECT_NE(failure.find("the input of " + std::to_string(input.size()) + " bytes took"),
              std::string::npos)
        << failure;
    harness.boundTime(fuzzing::kDefaultTimeBound);
    ASSERT_TRUE(fuzzing::runByName(harness, "info", input, failure));
    EXPECT_EQ(failure, "");
}

}  // namespace
