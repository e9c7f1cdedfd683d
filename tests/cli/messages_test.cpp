// What the command says about a file it cannot take: what the file is, in the command's own
// words (never a library's raw text), the same from convert and from info; and the messages of
// a batch and of --page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::binaryEps;
using cli_testing::decodePng;
using cli_testing::encodePnm;
using cli_testing::Pixels;
using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

const std::string kExamples = std::string(EPSFILT_SOURCE_DIR) + "/examples/";

struct Refusal {
    const char* what;
    const char* name;  // the input's file name, whose extension the message may go by
    std::string bytes;
    const char* message;       // after "epsfilt: FILE: "
    bool describable = false;  // info reads only the header, which is whole
};

TEST(Messages, SayWhatTheFileIsInTheCommandsOwnWords) {
    std::string png = readFile(kExamples + "sample.png");
    const std::string postScript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 6\nshowpage\n";
    std::vector<Refusal> refusals = {
        {"PostScript that begins %! alone", "in.ps", "%!\nshowpage\n",
         "PostScript that only an interpreter can render: it holds no raster image"},
        {"a binary EPS whose preview is damaged", "in.eps",
         binaryEps(postScript, std::string("II*\0\x08\0\0\0", 8) + std::string(40, 'g')),
         "binary EPS, but its TIFF preview cannot be read"},
        {"an empty .png", "in.png", "", "the file is empty"},
        {"an empty file", "in", "", "the file is empty"},
        {"text named .png", "in.png", "hello, world\n", "not a PNG file: it holds text"},
        {"text named .tif", "in.tif", "II is not a TIFF\n", "not a TIFF file: it holds text"},
        {"text named .txt", "in.txt", "hello, world\n", "not an EPS file: it is not PostScript"},
        {"a truncated PNG", "in.png", png.substr(0, png.size() / 2),
         "not a readable PNG file: the file ends early", true},
        {"a bad token in a PNM header", "in.pgm", "P5\n4 x\n255\n",
         "not a readable PNM file: the header holds 'x' where the height belongs"},
        {"a PNM header cut short", "in.pgm", "P5\n4",
         "not a readable PNM file: the header ends before the height"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        std::string folder = scratchFolder();
        std::string input = writeFile(folder + "/" + c.name, c.bytes);
        std::string expected = "epsfilt: " + input + ": " + c.message + "\n";
        auto converted = runEpsfilt({"convert", input, folder + "/out.pgm"});
        EXPECT_EQ(converted.exitCode, 1);
        EXPECT_EQ(converted.err, expected);
        if (c.describable) continue;
        auto described = runEpsfilt({"info", input});
        EXPECT_EQ(described.exitCode, 1);
        EXPECT_EQ(described.err, expected);
    }
}

// Without the sibling module beside the filter, a preview cannot be read: the module is named.
// (The PostScript section holds no image, so that nothing else could read the file.)
TEST(Messages, AMissingSiblingModuleIsNamed) {
    std::string folder = scratchFolder(), modules = scratchFolder();
    std::string tiff = readFile(cli_testing::writeTwoPageTiff(folder + "/preview.tif"));
    std::string input =
        writeFile(folder + "/in.eps",
                  binaryEps("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 4\nshowpage\n", tiff));
    auto withSibling = runEpsfilt({"convert", input, folder + "/with.png"});
    EXPECT_EQ(withSibling.exitCode, 0) << withSibling.err;
    EXPECT_EQ(decodePng(folder + "/with.png").width, 8);
    std::filesystem::copy_file(testing_support::filterModulePath(), modules + "/libepsfilt.so");
    auto run = runEpsfilt({"--modules", modules, "convert", input, folder + "/without.png"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "epsfilt: " + input +
                           ": binary EPS, but the module that reads its TIFF preview is missing (" +
                           modules + "/ZIRAZ60I.DLL)\n");
}

TEST(Messages, AFileGivenTwiceInABatchNamesTheOtherArgument) {
    std::string folder = scratchFolder();
    std::string input = writeFile(folder + "/in.pgm", encodePnm(Pixels{2, 1, 1, {3, 4}}));
    std::string again = folder + "/./in.pgm";
    auto run = runEpsfilt({"convert", "--to=png", "-o", folder + "/out", input, again});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "epsfilt: " + again + ": given twice (also argument 1)\n");
    EXPECT_EQ(decodePng(folder + "/out/in.png").width, 2);
}

// --page picks a TIFF page for info as for convert; an input without pages refuses it.
TEST(Pages, InfoTakesPageAndInputsWithoutPagesRefuseIt) {
    std::string folder = scratchFolder();
    std::string tiff = cli_testing::writeTwoPageTiff(folder + "/two.tif");
    auto second = runEpsfilt({"info", "--page", "1", tiff});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out,
              tiff + ": TIFF image (read by the command), 5 x 3, 8-bit grey, 2 pages\n");
    auto converted = runEpsfilt({"convert", "--page=1", tiff, folder + "/second.png"});
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(decodePng(folder + "/second.png").width, 5);

    std::string png = kExamples + "sample.png";
    for (const std::string& input : {png, kExamples + "writer.eps", kExamples + "preview.eps"}) {
        SCOPED_TRACE(input);
        std::string expected =
            "epsfilt: " + input + ": --page is for TIFF files: this file has no pages\n";
        auto info = runEpsfilt({"info", "--page=0", input});
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.err, expected);
        auto convert = runEpsfilt({"convert", "--page=0", input, folder + "/x.pgm"});
        EXPECT_EQ(convert.exitCode, 1);
        EXPECT_EQ(convert.err, expected);
    }
}

}  // namespace
