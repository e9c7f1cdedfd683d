// Files the filter describes but cannot load: the command says why, and `info` marks them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::scratchFolder;

namespace {

// A 4 x 2 image of `bits` per sample and `components` per pixel, with as many hexadecimal
// samples as the operator takes.
std::string imageEps(int bits, int components) {
    const std::string arguments =
        "4 2 " + std::to_string(bits) + " [4 0 0 -2 0 2] {currentfile picstr readhexstring pop}";
    const std::string tail =
        components == 1 ? " image\n" : " false " + std::to_string(components) + " colorimage\n";
    const size_t rowBytes = static_cast<size_t>(4 * components * bits + 7) / 8;
    return "%!PS-Adobe-3.0 EPSF-3.0\n/picstr " + std::to_string(rowBytes) + " string def\n" +
           arguments + tail + std::string(4 * rowBytes, '9') + "\nshowpage\n";
}

TEST(NotLoadable, ConvertNamesTheSamplesAndInfoNotesThem) {
    const struct {
        int bits, components;
        const char* samples;       // nullptr: loadable
        const char* bitsPerPixel;  // as info says it ("1 bit", "4 bits")
    } cases[] = {
        {4, 3, "4-bit colour samples", "4 bits"},
        {1, 4, "1-bit colour samples", "1 bit"},
        {12, 3, "12-bit colour samples", "12 bits"},
        {2, 1, "2-bit grey samples", "2 bits"},
        {12, 1, "12-bit grey samples", "12 bits"},
        {16, 1, "16-bit grey samples", "16 bits"},
        {4, 1, nullptr, "4 bits"},
        {1, 1, nullptr, "1 bit"},
        {8, 3, nullptr, "24 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.components));
        const std::string folder = scratchFolder();
        const std::string input = writeFile(folder + "/in.eps", imageEps(c.bits, c.components));
        const std::string output = folder + "/out.png";
        auto converted = runEpsfilt({"convert", input, output});
        auto info = runEpsfilt({"info", input});
        auto json = runEpsfilt({"info", "--json", input});
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_EQ(json.exitCode, 0);
        const std::string described =
            input + ": EPS image, 4 x 2, " + c.bitsPerPixel + " per pixel, image size ";
        EXPECT_EQ(info.out.substr(0, described.size()), described);
        if (c.samples == nullptr) {
            EXPECT_EQ(converted.exitCode, 0) << converted.err;
            EXPECT_EQ(info.out.find("cannot be converted"), std::string::npos) << info.out;
            EXPECT_NE(json.out.find(", \"loadable\": true}"), std::string::npos) << json.out;
            continue;
        }
        EXPECT_EQ(converted.exitCode, 1);
        EXPECT_EQ(converted.err,
                  "epsfilt: " + input + ": EPS image with " + c.samples + ": not loadable\n");
        EXPECT_FALSE(testing_support::fileExists(output));
        const std::string note = std::string(" (") + c.samples + ": cannot be converted)\n";
        ASSERT_GE(info.out.size(), note.size());
        EXPECT_EQ(info.out.substr(info.out.size() - note.size()), note) << info.out;
        EXPECT_NE(json.out.find(", \"loadable\": false}"), std::string::npos) << json.out;
    }
}

// A binary EPS preview is loaded by the sibling filter, which alone knows whether it can: its
// JSON object has no "loadable".
TEST(NotLoadable, PreviewsCarryNoLoadableField) {
    auto json =
        runEpsfilt({"info", "--json", std::string(EPSFILT_SOURCE_DIR) + "/examples/preview.eps"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"format\": 63"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("loadable"), std::string::npos) << json.out;
}

}  // namespace
