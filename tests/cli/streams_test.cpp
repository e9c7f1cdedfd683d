// Where the command reads and writes besides plain named files: "-" for standard input and
// standard output, outputs that are read-only or symbolic links, and the one message every kind
// of output gives when its write fails.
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

const std::string kExamples = std::string(EPSFILT_SOURCE_DIR) + "/examples/";

Pixels greyPicture(int width, int height, uint32_t seed) {
    return Pixels{width, height, 1, cli_testing::noise(size_t(width) * height, seed)};
}

// Runs the command with its temporary folder in a scratch folder of its own, which must be empty
// again when it ends, whatever happened.
cli_testing::RunResult runLeavingNoScratchFiles(const std::vector<std::string>& arguments,
                                                RunOptions options) {
    std::string temporary = scratchFolder();
    options.environment.push_back("TMPDIR=" + temporary);
    auto run = runEpsfilt(arguments, options);
    EXPECT_EQ(folderEntries(temporary), std::vector<std::string>{}) << "scratch files left";
    return run;
}

RunOptions fedWith(const std::string& bytes) {
    RunOptions options;
    options.standardInput = bytes;
    return options;
}

TEST(StandardStreams, ReadFromAPipeAndWrittenToStandardOutput) {
    Pixels picture = greyPicture(37, 21, 11);
    std::string pgm = encodePnm(picture);
    std::string folder = scratchFolder();
    std::string pgmFile = writeFile(folder + "/in.pgm", pgm);

    // PGM from a pipe into a PNG on standard output, and a named PGM to standard output.
    auto png = runLeavingNoScratchFiles({"convert", "--to=png", "-", "-"}, fedWith(pgm));
    EXPECT_EQ(png.exitCode, 0) << png.err;
    EXPECT_EQ(decodePng(writeFile(folder + "/piped.png", png.out)), picture);
    auto pnm = runLeavingNoScratchFiles({"convert", "--to", "pgm", pgmFile, "-"}, {});
    EXPECT_EQ(pnm.exitCode, 0) << pnm.err;
    EXPECT_EQ(pnm.out, pgm);

    // EPS from a pipe, which the filter reads by name: to a file, to standard output (PNM is
    // written while the EPS loads; EPS through the filter) and described by info.
    std::string eps = readFile(kExamples + "writer.eps");
    ASSERT_EQ(runEpsfilt({"convert", kExamples + "writer.eps", folder + "/named.pgm"}).exitCode, 0);
    Pixels fromEps = decodePnm(folder + "/named.pgm");
    ASSERT_EQ(fromEps.width, 32);
    auto toFile = runLeavingNoScratchFiles({"convert", "-", folder + "/piped.pgm"}, fedWith(eps));
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(decodePnm(folder + "/piped.pgm"), fromEps);
    auto toOut = runLeavingNoScratchFiles({"convert", "--to=pgm", "-", "-"}, fedWith(eps));
    EXPECT_EQ(toOut.exitCode, 0) << toOut.err;
    EXPECT_EQ(toOut.out, readFile(folder + "/named.pgm"));
    auto asEps = runLeavingNoScratchFiles({"convert", "--to=eps", "-", "-"}, fedWith(pgm));
    EXPECT_EQ(asEps.exitCode, 0) << asEps.err;
    auto back =
        runEpsfilt({"convert", writeFile(folder + "/back.eps", asEps.out), folder + "/back.pgm"});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(decodePnm(folder + "/back.pgm"), picture);
    auto info = runLeavingNoScratchFiles({"info", "-"}, fedWith(eps));
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out,
              "standard input: EPS image, 32 x 24, 8 bits per pixel, image size 768 bytes\n");
}

TEST(StandardStreams, FailuresNameTheStreamAndLeaveNoScratchFile) {
    std::string pgm = encodePnm(greyPicture(200, 100, 12));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        RunOptions options;
        int exitCode;
        std::string message;
    };
    RunOptions closed = fedWith(pgm);
    closed.closedStandardOutput = true;
    // Standard output is a file here: 8 KiB hold the 3.6 KB input taken in, not the colour copy.
    RunOptions limited = fedWith(encodePnm(greyPicture(60, 60, 16)));
    limited.fileSizeLimit = 8192;
    for (const Case& c : std::vector<Case>{
             {"text on standard input",
              {"convert", "-", "x.png"},
              fedWith("hello"),
              1,
              "epsfilt: standard input: not an EPS file: it is not PostScript\n"},
             {"nobody reads standard output",
              {"convert", "--to=pgm", "-", "-"},
              closed,
              1,
              "epsfilt: standard output: cannot write: Broken pipe\n"},
             {"standard output cannot grow",
              {"convert", "--to=ppm", "-", "-"},
              limited,
              1,
              "epsfilt: standard output: cannot write: File too large\n"},
             {"standard output without a type",
              {"convert", "-", "-"},
              fedWith(pgm),
              2,
              "epsfilt: standard output needs --to TYPE\nTry 'epsfilt --help'.\n"},
             {"standard input in a batch",
              {"convert", "--to=png", "-o", scratchFolder(), "-"},
              fedWith(pgm),
              2,
              "epsfilt: standard input goes with 'convert - OUT' alone\nTry 'epsfilt --help'.\n"},
         }) {
        SCOPED_TRACE(c.name);
        auto run = runLeavingNoScratchFiles(c.arguments, c.options);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.message);
    }
}

// Standard input is taken into the temporary folder, and so are the types standard output
// cannot get straight (TIFF and EPS, whose writers seek); PNG and PNM need no such folder.
TEST(StandardStreams, WithoutATemporaryFolderSayWhichStreamCannotBeHad) {
    std::string missing = scratchFolder() + "/missing";
    RunOptions nowhere = fedWith(encodePnm(greyPicture(2, 2, 17)));
    nowhere.environment = {"TMPDIR=" + missing};
    auto in = runEpsfilt({"convert", "-", scratchFolder() + "/out.png"}, nowhere);
    EXPECT_EQ(in.exitCode, 1);
    EXPECT_EQ(in.err, "epsfilt: standard input: cannot make a temporary file in " + missing +
                          " (No such file or directory)\n");
    for (const char* type : {"tif", "eps"}) {
        SCOPED_TRACE(type);
        auto out = runEpsfilt(
            {"convert", std::string("--to=") + type, kExamples + "writer.eps", "-"}, nowhere);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.err, "epsfilt: standard output: cannot make a temporary file in " + missing +
                               " (No such file or directory)\n");
        EXPECT_EQ(out.out, "");
    }
    std::string folder = scratchFolder();
    ASSERT_EQ(runEpsfilt({"convert", kExamples + "writer.eps", folder + "/named.png"}).exitCode, 0);
    ASSERT_EQ(runEpsfilt({"convert", kExamples + "writer.eps", folder + "/named.pgm"}).exitCode, 0);
    for (const char* type : {"png", "pgm"}) {
        SCOPED_TRACE(type);
        auto out = runEpsfilt(
            {"convert", std::string("--to=") + type, kExamples + "writer.eps", "-"}, nowhere);
        EXPECT_EQ(out.exitCode, 0) << out.err;
        EXPECT_EQ(out.out, readFile(folder + "/named." + type));
    }
}

mode_t modeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(ExistingOutput, AReadOnlyFileIsReplacedOnlyWithForce) {
    std::string folder = scratchFolder();
    Pixels picture = greyPicture(5, 4, 13);
    std::string input = writeFile(folder + "/in.pgm", encodePnm(picture));
    for (const char* type : {"png", "pgm", "eps"}) {
        SCOPED_TRACE(type);
        std::string output = writeFile(folder + "/out." + type, "precious");
        std::string link = folder + "/link." + type;
        std::filesystem::create_symlink("out." + std::string(type), link);
        chmod(output.c_str(), 0444);
        for (const std::string& target : {output, link}) {
            auto refused = runEpsfilt({"convert", input, target});
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_EQ(refused.err, "epsfilt: " + target +
                                       ": would replace a read-only file (--force replaces it)\n");
            EXPECT_EQ(readFile(output), "precious");
        }
        auto forced = runEpsfilt({"convert", "--force", input, output});
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_NE(readFile(output), "precious");
        EXPECT_EQ(modeOf(output), 0444u) << "the replaced file keeps its permissions";
    }
    EXPECT_EQ(decodePng(folder + "/out.png"), picture);
    EXPECT_EQ(decodePnm(folder + "/out.pgm"), picture);
}

TEST(ExistingOutput, ASymbolicLinkIsWrittenThroughToItsTarget) {
    std::string links = scratchFolder();
    std::string targets = scratchFolder();
    Pixels picture = greyPicture(6, 3, 14);
    std::string input = writeFile(links + "/in.pgm", encodePnm(picture));
    writeFile(targets + "/old.png", "old");
    namespace fs = std::filesystem;
    // To an existing file by a relative path, to a file still to be made, and through a chain.
    fs::create_symlink(fs::relative(targets + "/old.png", links), links + "/existing.png");
    fs::create_symlink(targets + "/new.pgm", links + "/dangling.pgm");
    fs::create_symlink("existing.png", links + "/chain.png");
    for (const char* name : {"existing.png", "dangling.pgm", "chain.png"}) {
        SCOPED_TRACE(name);
        auto run = runEpsfilt({"convert", input, links + "/" + name});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(links + "/" + name)) << "the link stays a link";
    }
    EXPECT_EQ(decodePng(targets + "/old.png"), picture);
    EXPECT_EQ(decodePnm(targets + "/new.pgm"), picture);
    EXPECT_EQ(folderEntries(targets), (std::vector<std::string>{"new.pgm", "old.png"}));
    EXPECT_EQ(folderEntries(links),
              (std::vector<std::string>{"chain.png", "dangling.pgm", "existing.png", "in.pgm"}));

    fs::create_symlink("loop.png", links + "/loop.png");
    auto loop = runEpsfilt({"convert", input, links + "/loop.png"});
    EXPECT_EQ(loop.exitCode, 1);
    EXPECT_EQ(loop.err, "epsfilt: " + links +
                            "/loop.png: cannot create the output file (Too many levels of "
                            "symbolic links)\n");
}

// Every output type, from a raster file and from EPS (a PNM written after the load, or while
// the EPS loads), says the same when the disk refuses the data.
TEST(WriteFailure, GivesOneMessageForEveryOutputType) {
    std::string folder = scratchFolder();
    Pixels picture = greyPicture(200, 100, 15);
    std::string pgm = writeFile(folder + "/in.pgm", encodePnm(picture));
    std::string eps = folder + "/in.eps";
    ASSERT_EQ(runEpsfilt({"convert", pgm, eps}).exitCode, 0);
    struct Source {
        std::string input;
        bool streamed;
    };
    for (const auto& [input, streamed] :
         {Source{pgm, false}, Source{eps, false}, Source{eps, true}}) {
        for (const char* type : {"png", "tif", "pgm", "ppm", "pnm", "eps"}) {
            std::string output = folder + "/out." + type;
            SCOPED_TRACE(input + " to " + output + (streamed ? ", streamed" : ""));
            RunOptions limited;
            limited.fileSizeLimit = 8192;
            if (streamed) limited.environment.push_back("EPSFILT_STREAM_FROM_BYTES=0");
            auto run = runEpsfilt({"convert", input, output}, limited);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "epsfilt: " + output + ": cannot write: File too large\n");
        }
    }
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"in.eps", "in.pgm"}));
}

}  // namespace
