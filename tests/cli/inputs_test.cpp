// Inputs and outputs that are streams, and how the command starts and stops: pipes named as
// input or output, standard input looked at before it is taken in, scratch files in private
// folders, signals that were ignored, and a standard output that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::decodePng;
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

// Writes `bytes` into the FIFO at `path` from a child process, which ends when they are read.
pid_t feedFifo(const std::string& path, const std::string& bytes) {
    pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_IGN);
        int descriptor = open(path.c_str(), O_WRONLY);
        size_t done = 0;
        while (descriptor >= 0 && done < bytes.size()) {
            ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) break;
            done += size_t(wrote);
        }
        _exit(done == bytes.size() ? 0 : 1);
    }
    return child;
}

// Reads everything written into the FIFO at `path` until the writer closes it.
std::string drainFifo(const std::string& path) {
    std::string bytes;
    int descriptor = open(path.c_str(), O_RDONLY);
    char buffer[65536];
    ssize_t got;
    while (descriptor >= 0 && (got = read(descriptor, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, size_t(got));
    }
    if (descriptor >= 0) close(descriptor);
    return bytes;
}

// A FIFO or a process substitution can be opened only once: it is taken in like '-'.
TEST(StreamInputs, AFifoOrAProcessSubstitutionIsReadLikeStandardInput) {
    std::string folder = scratchFolder();
    Pixels picture = greyPicture(11, 6, 31);
    std::string fifo = folder + "/fifo.pgm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t feeder = feedFifo(fifo, encodePnm(picture));
    auto run = runEpsfilt({"convert", fifo, folder + "/out.png"});
    int status = 0;
    waitpid(feeder, &status, 0);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(decodePng(folder + "/out.png"), picture);

    // /dev/stdin on a pipe is what a process substitution gives: /dev/fd/N of a pipe.
    RunOptions piped;
    piped.standardInput = readFile(kExamples + "writer.eps");
    auto described = runEpsfilt({"info", "/dev/stdin"}, piped);
    EXPECT_EQ(described.exitCode, 0) << described.err;
    EXPECT_EQ(described.out,
              "/dev/stdin: EPS image, 32 x 24, 8 bits per pixel, image size 768 bytes\n");
}

// A FIFO, a device or /dev/stdout as the output is written to as it is, of the type --to
// names: PNG and PNM straight, the others through a scratch file.
TEST(StreamOutputs, AFifoIsWrittenDirectlyOfTheTypeToNames) {
    std::string folder = scratchFolder();
    Pixels picture = greyPicture(13, 5, 32);
    std::string input = writeFile(folder + "/in.pgm", encodePnm(picture));
    ASSERT_EQ(runEpsfilt({"convert", input, folder + "/named.tif"}).exitCode, 0);
    std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* type : {"pgm", "tif"}) {
        SCOPED_TRACE(type);
        std::string received;
        std::thread reader([&] { received = drainFifo(fifo); });
        auto run = runEpsfilt({"convert", std::string("--to=") + type, input, fifo});
        // A command that never opened the FIFO leaves the reader waiting for a writer.
        int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
        reader.join();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(received, std::string(type) == "pgm" ? encodePnm(picture)
                                                       : readFile(folder + "/named.tif"));
    }
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"fifo", "in.pgm", "named.tif"}));

    auto untyped = runEpsfilt({"convert", input, fifo});
    EXPECT_EQ(untyped.exitCode, 2);
    EXPECT_EQ(untyped.err.rfind("epsfilt: cannot tell the type of '" + fifo +
                                    "' from its extension (--to TYPE names it)\n",
                                0),
              0u)
        << untyped.err;
    auto typedFile = runEpsfilt({"convert", "--to=png", input, folder + "/x.png"});
    EXPECT_EQ(typedFile.exitCode, 2) << "a regular OUT is typed by its extension";

    RunOptions toNull;
    toNull.standardOutputPath = "/dev/null";
    auto device = runEpsfilt({"convert", "--to=png", input, "/dev/stdout"}, toNull);
    EXPECT_EQ(device.exitCode, 0) << device.err;
}

// Standard input's first bytes are looked at before it is copied: what cannot begin an image
// is refused at once, instead of after gigabytes taken into the temporary folder (1 MiB may be
// written here; the stream is 8 MiB).
TEST(StandardInput, IsRefusedByItsFirstBytesBeforeAnythingIsTakenIn) {
    std::string temporary = scratchFolder();
    RunOptions zeros;
    zeros.standardInput = std::string(size_t{8} << 20, '\0');
    zeros.fileSizeLimit = 1 << 20;
    zeros.environment = {"TMPDIR=" + temporary};
    auto run = runEpsfilt({"convert", "-", scratchFolder() + "/x.png"}, zeros);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "epsfilt: standard input: not an EPS file: it is not PostScript\n");
    EXPECT_EQ(folderEntries(temporary), std::vector<std::string>{});
}

// TIFF and EPS reach standard output through a scratch file; when that file cannot be written
// the message names the temporary folder, not standard output, which got nothing.
TEST(StandardOutput, AScratchFileThatCannotBeWrittenNamesItsFolder) {
    std::string temporary = scratchFolder();
    std::string input =
        writeFile(scratchFolder() + "/in.pgm", encodePnm(greyPicture(200, 100, 33)));
    for (const char* type : {"tif", "eps"}) {
        SCOPED_TRACE(type);
        RunOptions limited;
        limited.fileSizeLimit = 8192;
        limited.standardOutputPath = "/dev/null";
        limited.environment = {"TMPDIR=" + temporary};
        auto run = runEpsfilt({"convert", std::string("--to=") + type, input, "-"}, limited);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "epsfilt: standard output: cannot write the temporary copy in " +
                               temporary + ": File too large\n");
        EXPECT_EQ(folderEntries(temporary), std::vector<std::string>{});
    }
}

// info, --help and --version fail with a message when their output cannot be written.
TEST(StandardOutput, AFullOneFailsWithAMessage) {
    RunOptions full;
    full.standardOutputPath = "/dev/full";
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"info", kExamples + "writer.eps"},
             {"info", "--json", kExamples + "sample.png"},
             {"--help"},
             {"convert", "--help"},
             {"--version"},
             {"convert", "--to=pgm", kExamples + "writer.eps", "-"},
         }) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        auto run = runEpsfilt(arguments, full);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "epsfilt: standard output: cannot write: No space left on device\n");
    }
}

// A usage error is found before anything is made: no -o folder appears.
TEST(Usage, AnErrorCreatesNothing) {
    std::string folder = scratchFolder();
    std::string input = writeFile(folder + "/in.pgm", encodePnm(greyPicture(2, 2, 34)));
    RunOptions fed;
    fed.standardInput = encodePnm(greyPicture(2, 2, 35));
    auto run = runEpsfilt({"convert", "--to=png", "-o", folder + "/made", input, "-"}, fed);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"in.pgm"});
}

// Starts the command with SIGINT and SIGTERM ignored (as nohup and a script's '&' leave them)
// converting standard input, sends it SIGTERM once it is taking the input in, then lets the
// input end; returns its wait status.
int convertWithInterruptsIgnored(const std::string& temporary, const std::string& output,
                                 const std::string& input) {
    int feed[2];
    if (pipe(feed) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(feed[0], STDIN_FILENO);
        close(feed[0]);
        close(feed[1]);
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        setenv("TMPDIR", temporary.c_str(), 1);
        execl(EPSFILT_COMMAND, EPSFILT_COMMAND, "convert", "-", output.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(feed[0]);
    size_t half = input.size() / 2;
    if (write(feed[1], input.data(), half) != ssize_t(half)) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (folderEntries(temporary).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGTERM);
    kill(child, SIGINT);
    if (write(feed[1], input.data() + half, input.size() - half) != ssize_t(input.size() - half)) {
        return -1;
    }
    close(feed[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(Signals, IgnoredAtTheStartStayIgnored) {
    std::string temporary = scratchFolder(), folder = scratchFolder();
    int status = convertWithInterruptsIgnored(temporary, folder + "/out.pgm",
                                              readFile(kExamples + "writer.eps"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"out.pgm"});
    EXPECT_EQ(folderEntries(temporary), std::vector<std::string>{});
}

// The interrupt comes while a private folder is being set up, and is taken by another thread:
// the handler waits until that folder is noted, and removes it too. The converting thread goes
// on meanwhile, and may put the whole output in place before the process ends; nothing else
// may be left.
TEST(Signals, AnInterruptWhileAPrivateFolderIsMadeLeavesNothing) {
    std::string folder = scratchFolder();
    Pixels picture = greyPicture(3, 3, 36);
    std::string input = writeFile(folder + "/in.pgm", encodePnm(picture));
    RunOptions interrupting;
    interrupting.environment = cli_testing::preloading(INTERRUPTING_MKDIRAT_LIBRARY);
    auto run = runEpsfilt({"convert", input, folder + "/out.png"}, interrupting);
    // Dead of the signal, or done (or failing to rename a file the handler removed) first.
    EXPECT_TRUE(run.exitCode == 128 + SIGTERM || run.exitCode == 0 || run.exitCode == 1)
        << run.exitCode;
    for (const std::string& name : folderEntries(folder)) {
        if (name == "in.pgm") continue;
        EXPECT_EQ(name, "out.png");
        EXPECT_EQ(decodePng(folder + "/" + name), picture) << "only a whole output";
    }
}

}  // namespace
