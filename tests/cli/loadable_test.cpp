// Files the filter describes but cannot load: the command reads them itself, or says why not.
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

// The samples the filter's loader does not decode are read by the command's raster reader;
// `info` names that reader.
TEST(NotLoadable, TheCommandReadsWhatTheFilterDoesNotLoad) {
    const struct {
        int bits, components;
        const char* readByCommand;  // what info says after "4 x 2, "; nullptr: the filter loads
        const char* bitsPerPixel;   // as info says it for the filter ("1 bit", "4 bits")
        int sample;                 // the one value of every output sample, -1 for a pattern
    } cases[] = {
        {4, 3, "4-bit RGB", "4 bits", 153},     {1, 4, "1-bit CMYK", "1 bit", -1},
        {12, 3, "12-bit RGB", "12 bits", 153},  {2, 1, "2-bit grey", "2 bits", -1},
        {12, 1, "12-bit grey", "12 bits", 153}, {16, 1, "16-bit grey", "16 bits", 153},
        {4, 1, nullptr, "4 bits", 153},         {1, 1, nullptr, "1 bit", -1},
        {8, 3, nullptr, "24 bits", 0x99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.components));
        const std::string folder = scratchFolder();
        const std::string input = writeFile(folder + "/in.eps", imageEps(c.bits, c.components));
        const std::string output = folder + "/out.ppm";
        auto converted = runEpsfilt({"convert", input, output});
        auto info = runEpsfilt({"info", input});
        auto json = runEpsfilt({"info", "--json", input});
        EXPECT_EQ(converted.exitCode, 0) << converted.err;
        EXPECT_EQ(info.exitCode, 0);
        EXPECT_EQ(json.exitCode, 0);
        EXPECT_EQ(info.out.find("cannot be converted"), std::string::npos) << info.out;
        if (c.sample >= 0) {
            // '9' digits: 4-bit 9 and 12-bit 0x999 and 16-bit 0x9999 all round to 153.
            cli_testing::Pixels pixels = cli_testing::decodePnm(output);
            EXPECT_EQ(pixels.samples, std::vector<uint8_t>(4 * 2 * 3, uint8_t(c.sample)));
        }
        if (c.readByCommand == nullptr) {
            const std::string described =
                input + ": EPS image, 4 x 2, " + c.bitsPerPixel + " per pixel, image size ";
            EXPECT_EQ(info.out.substr(0, described.size()), described);
            EXPECT_NE(json.out.find(", \"loadable\": true}"), std::string::npos) << json.out;
            continue;
        }
        const std::string form = c.components == 1 ? "image" : "colorimage";
        EXPECT_EQ(info.out, input + ": EPS image (read by the command): " + form +
                                ", hex, 4 x 2, " + c.readByCommand + "\n");
        EXPECT_NE(json.out.find(", \"reader\": \"command\","), std::string::npos) << json.out;
    }
}

// When neither reads it, the filter's reason stands: its loader does not decode the samples.
TEST(NotLoadable, ConvertNamesTheSamplesAndInfoNotesThem) {
    std::string eps = imageEps(4, 3);
    eps.insert(eps.rfind("showpage"), "0 0 moveto 4 2 lineto stroke\n");
    const std::string folder = scratchFolder();
    const std::string input = writeFile(folder + "/in.eps", eps);
    const std::string output = folder + "/out.png";
    auto converted = runEpsfilt({"convert", input, output});
    EXPECT_EQ(converted.exitCode, 1);
    EXPECT_EQ(converted.err,
              "epsfilt: " + input + ": EPS image with 4-bit colour samples: not loadable\n");
    EXPECT_FALSE(testing_support::fileExists(output));
    auto info = runEpsfilt({"info", input});
    EXPECT_EQ(info.out, input +
                            ": EPS image, 4 x 2, 4 bits per pixel, image size 8 bytes (4-bit "
                            "colour samples: cannot be converted)\n");
    auto json = runEpsfilt({"info", "--json", input});
    EXPECT_NE(json.out.find(", \"loadable\": false}"), std::string::npos) << json.out;
}

// A binary EPS preview is loaded by the sibling filter, which alone knows whether it can: its
// JSON object has no "loadable".
TEST(NotLoadable, PreviewsCarryNoLoadableField) {
    auto json = runEpsfilt(
        {"info", "--json", "--preview", std::string(EPSFILT_SOURCE_DIR) + "/examples/preview.eps"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"format\": 63"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("loadable"), std::string::npos) << json.out;
}

}  // namespace
