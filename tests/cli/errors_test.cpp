// What the command says and leaves behind when something is wrong: a message naming the file,
// exit status 1 for a failed file and 2 for bad usage, no output file (temporary or final) from
// a failed conversion, and an existing output file left as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::encodePnm;
using cli_testing::folderEntries;
using cli_testing::Pixels;
using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

// Noise, so that no writer can compress it below the file size limits used here.
Pixels greyPicture(int width, int height) {
    return Pixels{width, height, 1, cli_testing::noise(size_t(width) * height, 2463534242u)};
}

struct BadInput {
    const char* name;
    std::string bytes;  // the input file's content; unused when `missing` or `folder`
    bool missing;
    bool folder;
    const char* message;  // what stderr says after "epsfilt: FILE: "
};

std::vector<BadInput> badInputs() {
    std::string png = readFile(std::string(EPSFILT_SOURCE_DIR) + "/examples/sample.png");
    return {
        {"missing file", "", true, false, "cannot open the file (No such file or directory)"},
        {"a folder", "", false, true, "is a folder, not a file"},
        {"text that is not EPS", "hello, world\n", false, false,
         "not an EPS file: it is not PostScript"},
        {"empty file", "", false, false, "the file is empty"},
        {"PostScript without an image", "%!PS-Adobe-3.0\nshowpage\n", false, false,
         "PostScript that only an interpreter can render: it holds no raster image"},
        {"truncated PNG", png.substr(0, png.size() / 2), false, false, "not a readable PNG file"},
        {"truncated PGM", "P5\n4 4\n255\nabc", false, false,
         "not a readable PNM file: the file ends early"},
        {"PGM sample above its maximum", "P2 2 1 9 3 12\n", false, false,
         "not a readable PNM file: a sample exceeds the maximum value"},
        {"PGM wider than any real picture", "P5 1073741824 1073741824 255\n", false, false,
         "the image is larger than 268435456 pixels"},
        {"TIFF header alone", std::string("II*\0\x08\0\0\0", 8), false, false,
         "not a readable TIFF file"},
    };
}

std::string makeBadInput(const BadInput& c, const std::string& folder) {
    std::string path = folder + "/input";
    if (c.folder)
        std::filesystem::create_directory(path);
    else if (!c.missing)
        writeFile(path, c.bytes);
    return path;
}

TEST(BadInput, ConvertNamesTheFileExitsOneAndWritesNothing) {
    for (const BadInput& c : badInputs()) {
        for (const char* target : {"out.png", "out.eps", "out.tif", "out.pgm"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + target);
            std::string folder = scratchFolder();
            std::string input = makeBadInput(c, folder);
            auto before = folderEntries(folder);
            auto run = runEpsfilt({"convert", input, folder + "/" + target});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err.rfind("epsfilt: " + input + ": " + c.message, 0), 0u) << run.err;
            EXPECT_EQ(folderEntries(folder), before) << "no output and no temporary file";
        }
    }
}

TEST(BadInput, InfoNamesTheFileAndGoesOnWithTheNext) {
    std::string folder = scratchFolder();
    std::string readable = writeFile(folder + "/plain.txt", "not a picture");
    auto run = runEpsfilt({"info", folder + "/gone.eps", readable});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "epsfilt: " + folder +
                           "/gone.eps: cannot open the file (No such file or "
                           "directory)\nepsfilt: " +
                           readable + ": not an EPS file: it is not PostScript\n");

    auto json = runEpsfilt({"info", "--json", folder + "/gone.eps", readable});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.out, "{\"file\": \"" + folder +
                            "/gone.eps\", \"status\": -10, \"error\": "
                            "\"cannot open the file (No such file or directory)\"}\n"
                            "{\"file\": \"" +
                            readable +
                            "\", \"status\": 0, \"error\": \"not an EPS "
                            "file: it is not PostScript\"}\n");
}

TEST(BadInput, JsonStaysValidForNamesThatAreNotUtf8) {
    std::string folder = scratchFolder();
    // A Latin-1 byte, a cut sequence and a well-formed two-byte character in one name.
    std::string name = folder + "/caf\xe9-\xc3-\xc3\xa9\"q.eps";
    auto json = runEpsfilt({"info", "--json", name});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.out, "{\"file\": \"" + folder +
                            "/caf\\ufffd-\\ufffd-\xc3\xa9\\\"q.eps\", \"status\": -10, \"error\": "
                            "\"cannot open the file (No such file or directory)\"}\n");
}

TEST(BadInput, AFileWithoutReadPermissionIsReportedAsSuch) {
    std::string folder = scratchFolder();
    chmod(folder.c_str(), 0777);
    std::string locked = writeFile(folder + "/locked.pgm", encodePnm(greyPicture(2, 2)));
    chmod(locked.c_str(), 0);
    auto run = runEpsfilt({"convert", locked, folder + "/out.png"}, {{}, 0, true});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(locked + ": cannot open the file (Permission denied)"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(testing_support::fileExists(folder + "/out.png"));
}

TEST(ExistingOutput, StaysIntactWhenTheConversionFails) {
    std::string folder = scratchFolder();
    std::string big = writeFile(folder + "/big.pgm", encodePnm(greyPicture(300, 200)));
    std::string output = writeFile(folder + "/out.pgm", "precious");
    chmod(output.c_str(), 0640);

    // The input is missing: nothing is written at all.
    EXPECT_EQ(runEpsfilt({"convert", folder + "/gone.png", output}).exitCode, 1);
    // The writes fail half-way (file size limit): the partial file never replaces the output.
    for (const char* target : {"out.pgm", "out.png", "out.tif"}) {
        SCOPED_TRACE(target);
        std::string path = folder + "/" + target;
        writeFile(path, "precious");
        auto run = runEpsfilt({"convert", big, path}, {{}, 4096});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind("epsfilt: " + path + ": ", 0), 0u) << run.err;
        EXPECT_EQ(readFile(path), "precious");
    }
    EXPECT_EQ(folderEntries(folder),
              (std::vector<std::string>{"big.pgm", "out.pgm", "out.png", "out.tif"}));

    // A conversion that succeeds replaces the file and keeps its permissions.
    ASSERT_EQ(runEpsfilt({"convert", big, output}).exitCode, 0);
    EXPECT_EQ(cli_testing::decodePnm(output), greyPicture(300, 200));
    struct stat status;
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(ExistingOutput, AnOutputPlaceThatCannotTakeTheFileIsReported) {
    std::string folder = scratchFolder();
    std::string input = writeFile(folder + "/in.pgm", encodePnm(greyPicture(2, 2)));
    std::filesystem::create_directory(folder + "/taken.png");
    struct Case {
        std::string output;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {folder + "/no/such/out.png",
              "cannot create the output file (No such file or directory)"},
             {folder + "/taken.png", "cannot put the finished file in place (Is a directory)"},
             {folder + "/../" + folder.substr(folder.rfind('/') + 1) + "/in.pgm",
              "is the input file itself"},
         }) {
        auto run = runEpsfilt({"convert", input, c.output});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "epsfilt: " + c.output + ": " + c.message + "\n");
    }
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"in.pgm", "taken.png"}));
    EXPECT_EQ(cli_testing::decodePnm(input), greyPicture(2, 2));
    EXPECT_EQ(folderEntries(folder + "/taken.png"), std::vector<std::string>{});
}

// The command waits for the disk only when asked (--sync): then before the rename for the
// file's data and after it for the folder, and a disk that fails there fails the conversion.
TEST(DurableOutput, OnlySyncWaitsForTheDiskAndReportsItsFailure) {
    std::string folder = scratchFolder();
    std::string input = writeFile(folder + "/in.pgm", encodePnm(greyPicture(30, 20)));
    std::string output = writeFile(folder + "/out.png", "precious");
    auto failingDisk = [](const char* which) {
        cli_testing::RunOptions options;
        const char* asan = getenv("ASAN_OPTIONS");
        // the preloaded library comes before the sanitizer's runtime, which is harmless here
        options.environment = {std::string("LD_PRELOAD=") + FAILING_FSYNC_LIBRARY,
                               std::string("FAILING_FSYNC=") + which,
                               std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                   ":verify_asan_link_order=0"};
        return options;
    };

    auto files = runEpsfilt({"convert", "--sync", input, output}, failingDisk("all"));
    EXPECT_EQ(files.exitCode, 1);
    EXPECT_EQ(files.err, "epsfilt: " + output + ": cannot write: Input/output error\n");
    EXPECT_EQ(readFile(output), "precious");
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"in.pgm", "out.png"}));

    auto folders = runEpsfilt({"convert", "--sync", input, output}, failingDisk("folders"));
    EXPECT_EQ(folders.exitCode, 1);
    EXPECT_EQ(folders.err, "epsfilt: " + output +
                               ": the file is in place, but its name may not be on disk yet "
                               "(Input/output error)\n");
    EXPECT_EQ(cli_testing::decodePng(output), greyPicture(30, 20));

    std::string plainOutput = folder + "/plain.png";
    auto plain = runEpsfilt({"convert", input, plainOutput}, failingDisk("all"));
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(cli_testing::decodePng(plainOutput), greyPicture(30, 20));

    std::string syncedOutput = folder + "/synced.png";
    auto synced = runEpsfilt({"convert", "--sync", input, syncedOutput});
    EXPECT_EQ(synced.exitCode, 0) << synced.err;
    EXPECT_EQ(cli_testing::decodePng(syncedOutput), greyPicture(30, 20));
}

TEST(Usage, BadUsageExitsTwoWithAHint) {
    std::string input =
        testing_support::writeScratchFile("usage.pgm", encodePnm(greyPicture(2, 2)));
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    std::vector<Case> cases = {
        {{}, "Usage: epsfilt"},
        {{"resize", input}, "epsfilt: unknown command 'resize'"},
        {{"info"}, "epsfilt: info needs files"},
        {{"info", "--fast", input}, "epsfilt: unknown option '--fast' for info"},
        {{"info", "--quiet", input}, "epsfilt: unknown option '--quiet' for info"},
        {{"convert", input}, "epsfilt: convert needs IN and OUT"},
        {{"convert", input, "a.png", "b.png"}, "epsfilt: convert needs IN and OUT"},
        {{"convert", input, "out.jpeg"}, "epsfilt: cannot tell the type of 'out.jpeg'"},
        {{"convert", "-o", "/tmp", input}, "epsfilt: -o DIR needs --to TYPE"},
        {{"convert", "--to", "png", input, "x.png"}, "epsfilt: --to goes with -o DIR"},
        {{"convert", "--to", "gif", "-o", "/tmp", input}, "epsfilt: unknown type 'gif'"},
        {{"convert", "--to", "png", "-o", "/tmp"}, "epsfilt: convert -o DIR needs files"},
        {{"convert", "-j", "0", "--to", "png", "-o", "/tmp", input}, "epsfilt: -j needs a number"},
        {{"convert", "-j", "many", "--to", "png", "-o", "/tmp", input}, "epsfilt: -j needs"},
        {{"convert", input, "x.png", "--modules"}, "epsfilt: --modules needs a folder"},
        {{"convert", "--to=", "-o", "/tmp", input}, "epsfilt: --to needs a file type"},
        {{"convert", "--to=png", "-o", "/tmp", input, "-o"}, "epsfilt: -o needs a folder"},
        {{"convert", "-j0", "--to=png", "-o/tmp", input}, "epsfilt: -j needs a number"},
        {{"convert", "--quiet=yes", input, "x.png"}, "epsfilt: --quiet takes no value"},
        {{"convert", "--tone=png", input, "x.png"}, "epsfilt: unknown option '--tone' for convert"},
        {{"convert", "-qz", input, "x.png"}, "epsfilt: unknown option '-z' for convert"},
        {{"info", "--json=yes", input}, "epsfilt: --json takes no value"},
        {{"info", "-j4", input}, "epsfilt: unknown option '-j4' for info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto run = runEpsfilt(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
}

// Every way of giving an option's value, short options run together and "--" ending the
// options, against the same batch given in the long-standing separate form.
TEST(Usage, GnuOptionFormsMeanTheSameAsSeparateValues) {
    std::string folder = scratchFolder();
    writeFile(folder + "/-dash.pgm", encodePnm(greyPicture(3, 2)));
    writeFile(folder + "/plain.pgm", encodePnm(greyPicture(2, 3)));
    std::vector<std::vector<std::string>> forms = {
        {"--to", "png", "-j", "2", "-o", "OUT", "-q", "./-dash.pgm", "plain.pgm"},
        {"--to=png", "-j2", "-oOUT", "-q", "--", "-dash.pgm", "plain.pgm"},
        {"-qj2", "--to=png", "-o", "OUT", "--", "-dash.pgm", "plain.pgm"},
        {"-q", "-oOUT", "--to", "png", "--", "-dash.pgm", "plain.pgm"},
    };
    for (size_t i = 0; i < forms.size(); ++i) {
        std::vector<std::string> arguments = {"convert"};
        for (std::string word : forms[i]) {
            size_t at = word.find("OUT");
            if (at != std::string::npos) word.replace(at, 3, "out" + std::to_string(i));
            arguments.push_back(word);
        }
        SCOPED_TRACE(testing::PrintToString(arguments));
        cli_testing::RunOptions options;
        options.workingFolder = folder;
        auto run = runEpsfilt(arguments, options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::string out = folder + "/out" + std::to_string(i);
        EXPECT_EQ(folderEntries(out), (std::vector<std::string>{"-dash.png", "plain.png"}));
        EXPECT_EQ(cli_testing::decodePng(out + "/-dash.png"), greyPicture(3, 2));
        EXPECT_EQ(cli_testing::decodePng(out + "/plain.png"), greyPicture(2, 3));
    }

    // After "--" an argument that looks like an option is a file.
    auto info = runEpsfilt({"info", "--", "--json"}, {{}, 0, false, folder});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(info.err, "epsfilt: --json: cannot open the file (No such file or directory)\n");
    auto withModules =
        runEpsfilt({"--modules=" + testing_support::moduleFolder(), "info", folder + "/plain.pgm"},
                   {{"EPSFILT_MODULES=/nowhere"}, 0});
    EXPECT_EQ(withModules.exitCode, 0) << withModules.err;
    EXPECT_EQ(withModules.out.rfind(folder + "/plain.pgm: PGM image (read by the command)", 0), 0u)
        << withModules.out;
}

TEST(Usage, HelpGoesToStandardOutput) {
    struct Case {
        std::vector<std::string> arguments;
        const char* start;
        const char* mentions;
    };
    for (const Case& c : std::vector<Case>{
             {{"--help"}, "Usage: epsfilt [--modules DIR] COMMAND", "Exit status: 0"},
             {{"info", "--help"}, "Usage: epsfilt info [--json] [--page N] FILE...", "--json"},
             {{"convert", "--help"},
              "Usage: epsfilt convert [--quiet] [--sync] [--force] IN OUT",
              "--force"},
             {{"--version"}, "epsfilt 0.", "."},
         }) {
        auto run = runEpsfilt(c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.mentions), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
}

TEST(Modules, AreFoundThroughTheOptionThenTheEnvironmentThenBesideTheCommand) {
    std::string input = testing_support::writeScratchFile("modules.txt", "plain text");
    std::string empty = scratchFolder();
    std::string built = testing_support::moduleFolder();
    const std::string notEps = input + ": not an EPS file: it is not PostScript";
    struct Case {
        std::vector<std::string> arguments;
        std::string environment;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{"info", input}, "EPSFILT_MODULES=", notEps},
             {{"info", input},
              "EPSFILT_MODULES=" + empty,
              "cannot load the filter module " + empty +
                  "/libepsfilt.so: cannot open shared object file"},
             {{"--modules", empty, "info", input},
              "EPSFILT_MODULES=" + built,
              "cannot load the filter module " + empty + "/libepsfilt.so"},
             {{"info", "--modules", built, input}, "EPSFILT_MODULES=" + empty, notEps},
         }) {
        SCOPED_TRACE(c.environment);
        auto run = runEpsfilt(c.arguments, {{c.environment}, 0});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
