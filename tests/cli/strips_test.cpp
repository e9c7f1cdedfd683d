// The command on a picture drawn in strips: `info` names the form, and the picture converted is
// the one the same TIFF gives when drawn as one image.
#include <gtest/gtest.h>

#include <string>

#include "command.h"
#include "support/files.h"

using cli_testing::runEpsfilt;
using testing_support::scratchFolder;

namespace {

const std::string kStrips = EPSFILT_SOURCE_DIR "/tests/epsraster/strips/";

TEST(Strips, InfoNamesTheStripsAndConvertJoinsThem) {
    const std::string strips = kStrips + "tiff2ps-3-rgb-lzw.eps";
    auto info = runEpsfilt({"info", strips});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, strips +
                            ": EPS image (read by the command): dictionary image in 3 strips, "
                            "ASCII85 and LZW, 11 x 9, 8-bit RGB\n");
    auto json = runEpsfilt({"info", "--json", strips});
    EXPECT_NE(json.out.find("\"form\": \"dictionary image in 3 strips\""), std::string::npos)
        << json.out;

    // tiff2ps's level 1 draws the same TIFF as one image.
    const std::string folder = scratchFolder();
    auto joined = runEpsfilt({"convert", strips, folder + "/strips.ppm"});
    auto whole = runEpsfilt({"convert", kStrips + "tiff2ps-1-rgb.eps", folder + "/whole.ppm"});
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    cli_testing::Pixels a = cli_testing::decodePnm(folder + "/strips.ppm");
    cli_testing::Pixels b = cli_testing::decodePnm(folder + "/whole.ppm");
    EXPECT_EQ(a.width, 11);
    EXPECT_EQ(a.height, 9);
    EXPECT_TRUE(a == b);
}

}  // namespace
