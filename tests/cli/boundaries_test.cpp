// The command's checks at their edges: a PNM number one past its limit, an EPS file one byte
// shorter than the hex digits its image needs, and a load that ends early with success. Each
// check is met here at the value it turns on, so that one made looser or dropped fails a test.
#include <gtest/gtest.h>

#include <string>

#include "command.h"
#include "support/files.h"

using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::scratchFolder;

namespace {

TEST(CommandBounds, PnmNumbersPastTheLimitAreABadHeader) {
    const std::string folder = scratchFolder();
    const std::string badHeader = "not a readable PNM file: bad header";
    struct Case {
        const char* name;
        std::string bytes;
        bool badHeader;
    };
    const Case cases[] = {
        // 2^64 + 10: wrapped, it would read as a 10 x 1 image the file holds.
        {"width 2^64 + 10", "P5 18446744073709551626 1 255\n" + std::string(10, 'x'), true},
        {"width 2^30 + 1", "P5 1073741825 1 255\n" + std::string(10, 'x'), true},
        {"height 2^30 + 1", "P5 1 1073741825 255\n" + std::string(10, 'x'), true},
        // At the limit the number is read, and the file is then too short for it.
        {"width 2^30", "P5 1073741824 1 255\n" + std::string(10, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = writeFile(folder + "/in.pgm", c.bytes);
        auto run = runEpsfilt({"convert", input, folder + "/out.png"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.find(badHeader) != std::string::npos, c.badHeader) << run.err;
        EXPECT_FALSE(testing_support::fileExists(folder + "/out.png"));
    }
}

// A 10 x 10 grey image needs 200 hex digits: a file of 199 bytes cannot hold them and is
// refused before its bitmap is made; one of 200 passes that check (and then ends early, since
// its header takes some of the 200).
TEST(CommandBounds, EpsFileOneByteShortOfItsHexDigits) {
    const std::string folder = scratchFolder();
    const std::string head =
        "%!PS-Adobe-3.0 EPSF-3.0\n"
        "10 10 8 [10 0 0 -10 0 10] {currentfile picstr readhexstring pop} image\n";
    const std::string needs = "the image needs 200 hex digits, more than the file's 199 bytes";
    for (size_t size : {size_t{199}, size_t{200}}) {
        SCOPED_TRACE(size);
        ASSERT_LT(head.size(), size);
        const std::string input =
            writeFile(folder + "/in.eps", head + std::string(size - head.size(), 'A'));
        auto run = runEpsfilt({"convert", input, folder + "/out.png"});
        EXPECT_EQ(run.exitCode, 1);
        if (size == 199) {
            EXPECT_EQ(run.err, "epsfilt: " + input + ": " + needs + "\n");
        } else {
            EXPECT_EQ(run.err.find("hex digits"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("the file ends early"), std::string::npos) << run.err;
        }
        EXPECT_FALSE(testing_support::fileExists(folder + "/out.png"));
    }
}

// The scripted filter's 'S' load delivers 3 of its 6 rows and reports success: the command
// refuses the picture rather than writing three rows it never got.
TEST(CommandBounds, LoadThatEndsEarlyWithSuccessIsRefused) {
    const std::string folder = scratchFolder();
    const std::string input = writeFile(folder + "/in.eps", "S");
    for (const char* output : {"out.png", "out.pgm", "out.tif"}) {
        SCOPED_TRACE(output);
        auto run = runEpsfilt(
            {"--modules", SCRIPTED_FILTER_FOLDER, "convert", input, folder + "/" + output},
            {{"EPSFILT_STREAM_FROM_BYTES=0"}, 0});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "epsfilt: " + input + ": the file ends early\n");
        EXPECT_FALSE(testing_support::fileExists(folder + "/" + output));
    }
}

}  // namespace
