// How outputs are made: in a private folder beside the final name, so that another user who may
// write the output's folder cannot swap a name for a link to a file of theirs; with temporary
// names that leave the whole of the system's name limit to the output; and, when a file is
// replaced, with its owner, group and mode kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::decodePng;
using cli_testing::decodePnm;
using cli_testing::encodePnm;
using cli_testing::folderEntries;
using cli_testing::Pixels;
using cli_testing::runEpsfilt;
using cli_testing::RunOptions;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

const uid_t kNobody = 65534;

Pixels greyPicture(int width, int height, uint32_t seed) {
    return Pixels{width, height, 1, cli_testing::noise(size_t(width) * height, seed)};
}

struct stat statusOf(const std::string& path) {
    struct stat status = {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The output folder is writable by everyone and not sticky, so any user may rename and replace
// its entries; the attacker's victim is a file of "nobody" the command must never touch.
TEST(PrivateFolder, NoNameInASharedFolderCanBeSwappedForALink) {
    for (const char* type : {"png", "pgm", "tif", "eps"}) {
        SCOPED_TRACE(type);
        std::string shared = scratchFolder(), aside = scratchFolder(), victims = scratchFolder();
        chmod(shared.c_str(), 0777);
        std::string victim = writeFile(victims + "/victim", "the attacker's own file");
        ASSERT_EQ(chown(victim.c_str(), kNobody, kNobody), 0);
        chmod(victim.c_str(), 0600);
        Pixels picture = greyPicture(9, 7, 21);
        writeFile(shared + "/in.pgm", encodePnm(picture));
        std::string output = std::string("out.") + type;
        RunOptions attacked;
        attacked.environment = cli_testing::preloading(NAME_SWAPPER_LIBRARY);
        for (std::string setting : {"SWAP_FOLDER=" + shared, "SWAP_ASIDE=" + aside,
                                    "SWAP_VICTIM=" + victim, "SWAP_KEEP=in.pgm:" + output}) {
            attacked.environment.push_back(setting);
        }
        auto run = runEpsfilt({"convert", shared + "/in.pgm", shared + "/" + output}, attacked);

        EXPECT_EQ(readFile(victim), "the attacker's own file");
        struct stat status = statusOf(victim);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(status.st_uid, kNobody);
        // The attack may make the conversion fail, but never through the attacker's link.
        if (run.exitCode == 0) {
            EXPECT_TRUE(S_ISREG(statusOf(shared + "/" + output).st_mode)) << "not a link";
            if (std::string(type) == "png") {
                EXPECT_EQ(decodePng(shared + "/" + output), picture);
            }
            if (std::string(type) == "pgm") {
                EXPECT_EQ(decodePnm(shared + "/" + output), picture);
            }
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err.rfind("epsfilt: " + shared + "/" + output + ": ", 0), 0u) << run.err;
            EXPECT_FALSE(testing_support::fileExists(shared + "/" + output));
        }
        for (const std::string& name : folderEntries(shared)) {
            if (name == "in.pgm" || name == output) continue;
            EXPECT_TRUE(S_ISLNK(statusOf(shared + "/" + name).st_mode))
                << name << ": only the attacker's links may be left";
        }
    }
}

// The temporary file's own name is short and inside the private folder, so every output name
// the system takes can be written, up to its 255 bytes.
TEST(PrivateFolder, OutputNamesUpToTheSystemsLimitWork) {
    std::string folder = scratchFolder();
    Pixels picture = greyPicture(4, 3, 22);
    std::string input = writeFile(folder + "/in.pgm", encodePnm(picture));
    for (size_t length : {248, 255}) {
        SCOPED_TRACE(length);
        std::string name = std::string(length - 4, 'n') + ".png";
        auto run = runEpsfilt({"convert", input, folder + "/" + name});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(decodePng(folder + "/" + name), picture);
    }
    auto tooLong = runEpsfilt({"convert", input, folder + "/" + std::string(252, 'n') + ".png"});
    EXPECT_EQ(tooLong.exitCode, 1);
    EXPECT_NE(tooLong.err.find("File name too long"), std::string::npos) << tooLong.err;
    EXPECT_EQ(folderEntries(folder).size(), 3u) << "no private folder left behind";
}

// Run as root, the command can give a replaced file its old owner and group, as it gives it
// its old mode; a new file is the command's own with the usual mode.
TEST(ReplacedFile, KeepsItsOwnerGroupAndMode) {
    ASSERT_EQ(geteuid(), 0u) << "the tests run as root";
    std::string folder = scratchFolder();
    std::string input = writeFile(folder + "/in.pgm", encodePnm(greyPicture(5, 5, 23)));
    for (const char* type : {"png", "pgm", "tif", "eps"}) {
        SCOPED_TRACE(type);
        std::string output = writeFile(folder + "/old." + type, "old");
        ASSERT_EQ(chown(output.c_str(), kNobody, kNobody), 0);
        chmod(output.c_str(), 0640);
        auto run = runEpsfilt({"convert", input, output});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        struct stat status = statusOf(output);
        EXPECT_NE(readFile(output), "old");
        EXPECT_EQ(status.st_uid, kNobody);
        EXPECT_EQ(status.st_gid, kNobody);
        EXPECT_EQ(status.st_mode & 07777, 0640u);

        std::string fresh = folder + "/new." + type;
        EXPECT_EQ(runEpsfilt({"convert", input, fresh}).exitCode, 0);
        EXPECT_EQ(statusOf(fresh).st_uid, 0u);
        EXPECT_EQ(statusOf(fresh).st_mode & 07777, 0644u & ~0022u);
    }
}

}  // namespace
