// Replays every kept fuzz input through the harness it was found with: the regression corpus
// (fuzz/regressions/<target>/, inputs that once crashed, hung or failed a check), the inputs
// fuzz campaigns kept for their coverage (fuzz/kept/<target>/) and the seed corpora
// (fuzz/corpus/<target>/, which tests/seeds checks against fuzz/make_seeds.py). Each must pass
// every check of fuzz/harness.h: the kernel's allocations, handles and I/O routines as before,
// documented statuses, and for saves a file that reads back. Each regression folder lists its
// inputs in index.tsv with what the calls must answer now (fuzz/regressions/README.md), and
// every listed folder must be there and hold inputs: a folder lost in a move must not pass as
// one with nothing to replay. The replay is not timed: the fuzz targets hold each input to a
// time bound, a busy machine must never fail this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

const char kIndexName[] = "index.tsv";
const char kIndexHeader[] = "input\toutcome\toutcome without libtiff\tmended by\tshowed";

// Which outcome of an index applies: the native sibling reads previews with libtiff, the
// Windows build's with its baseline strip reader, which refuses compressed ones.
#if defined(EPSFILT_SIBLING_LIBTIFF)
const size_t kOutcomeField = 1;
#else
const size_t kOutcomeField = 2;
#endif

fs::path fuzzFolder() { return fs::path(EPSFILT_SOURCE_DIR) / "fuzz"; }

// The inputs in `folder`, without its index and hidden files; empty when there is no folder.
std::vector<fs::path> inputsIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name[0] != '.' && name != kIndexName) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct IndexEntry {
    std::string outcome;
    std::string mendedBy;
    std::string showed;
};

// Reads a regression folder's index: a header line, then one line an input of five fields
// separated by tabs, none empty, the mending commit as hexadecimal digits. What is wrong with
// it is added to `problems`.
std::map<std::string, IndexEntry> readIndex(const fs::path& path, std::string& problems) {
    std::map<std::string, IndexEntry> entries;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problems += "no " + path.string() + "; ";
        return entries;
    }
    std::string line;
    if (!std::getline(in, line) || line != kIndexHeader) {
        problems += path.string() + " does not begin with its header line; ";
        return entries;
    }
    for (int number = 2; std::getline(in, line); ++number) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        const std::string where = path.string() + " line " + std::to_string(number);
        if (fields.size() != 5 || std::any_of(fields.begin(), fields.end(),
                                              [](const std::string& f) { return f.empty(); })) {
            problems += where + " has not five fields, each filled; ";
            continue;
        }
        if (fields[3].size() < 7 ||
            fields[3].find_first_not_of("0123456789abcdef") != std::string::npos) {
            problems += where + " names no commit: " + fields[3] + "; ";
        }
        if (!entries.emplace(fields[0], IndexEntry{fields[kOutcomeField], fields[3], fields[4]})
                 .second) {
            problems += where + " lists " + fields[0] + " again; ";
        }
    }
    return entries;
}

struct Corpus {
    const char* folder;  // under fuzz/
    const char* target;
};

bool isRegressionFolder(const Corpus& corpus) {
    return std::string(corpus.folder) == "regressions";
}

class Replay : public ::testing::TestWithParam<Corpus> {};

TEST_P(Replay, EveryInputPassesItsTargetsChecks) {
    fuzzing::Harness harness(testing_support::filterModulePath(), testing_support::scratchFolder());
    ASSERT_TRUE(harness.ready());
    const fs::path folder = fuzzFolder() / GetParam().folder / GetParam().target;
    const std::vector<fs::path> inputs = inputsIn(folder);
    ASSERT_FALSE(inputs.empty()) << folder.string() << " is missing or holds no input";

    std::map<std::string, IndexEntry> index;
    if (isRegressionFolder(GetParam())) {
        std::string problems;
        index = readIndex(folder / kIndexName, problems);
        EXPECT_EQ(problems, "");
        for (const auto& listed : index) {
            EXPECT_TRUE(fs::is_regular_file(folder / listed.first))
                << listed.first << " is listed in " << (folder / kIndexName).string()
                << " but missing";
        }
    }
    for (const fs::path& file : inputs) {
        SCOPED_TRACE(file.string());
        std::string failure;
        ASSERT_TRUE(fuzzing::runByName(harness, GetParam().target,
                                       testing_support::readFile(file.string()), failure));
        EXPECT_EQ(failure, "");
        if (!isRegressionFolder(GetParam())) continue;
        const auto listed = index.find(file.filename().string());
        if (listed == index.end()) {
            ADD_FAILURE() << "not listed in " << kIndexName << "; it answers \""
                          << harness.outcome() << "\"";
            continue;
        }
        EXPECT_EQ(harness.outcome(), listed->second.outcome)
            << "it once showed: " << listed->second.showed << " (mended by "
            << listed->second.mendedBy << ")";
    }
}

// The regression folders, each with whether this build has its target.
struct RegressionFolder {
    const char* target;
    bool builtHere;
};

std::vector<RegressionFolder> regressionFolders() {
#if defined(EPSFILT_FUZZ_READERS)
    const bool readers = true;
#else
    const bool readers = false;
#endif
    return {{"preview", true}, {"readers", readers}, {"save", true}};
}

// The readers' and the raster EPS reader's corpora where they are built in (not on Windows).
std::vector<Corpus> corpora() {
    std::vector<Corpus> all;
    for (const RegressionFolder& folder : regressionFolders()) {
        if (folder.builtHere) all.push_back({"regressions", folder.target});
    }
    all.push_back({"kept", "info"});
    for (const char* target : {"info", "load", "preview", "save"})
        all.push_back({"corpus", target});
#if defined(EPSFILT_FUZZ_READERS)
    all.push_back({"corpus", "readers"});
#endif
#if defined(EPSFILT_FUZZ_EPSRASTER)
    all.push_back({"corpus", "epsraster"});
#endif
    return all;
}

INSTANTIATE_TEST_SUITE_P(Corpora, Replay, ::testing::ValuesIn(corpora()),
                         [](const ::testing::TestParamInfo<Corpus>& corpus) {
                             return std::string(corpus.param.folder) + "_" + corpus.param.target;
                         });

// Every folder under fuzz/regressions, fuzz/kept and fuzz/corpus is one the replay knows (in
// this build or, for the command's readers, in the Linux ones), so that none is left out of it
// unseen.
TEST(ReplayFolders, EveryFolderIsReplayed) {
    std::set<std::string> known = {"corpus/readers", "corpus/epsraster"};
    for (const RegressionFolder& folder : regressionFolders()) {
        known.insert(std::string("regressions/") + folder.target);
    }
    for (const Corpus& corpus : corpora()) {
        known.insert(std::string(corpus.folder) + "/" + corpus.target);
    }
    for (const char* parent : {"regressions", "kept", "corpus"}) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(fuzzFolder() / parent, ignored)) {
            if (!entry.is_directory()) continue;
            const std::string name = std::string(parent) + "/" + entry.path().filename().string();
            EXPECT_EQ(known.count(name), 1u) << "fuzz/" << name << " is not replayed";
        }
    }
}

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
