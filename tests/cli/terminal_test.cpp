// What the command shows on a terminal and what an interrupt leaves: the progress bar appears
// on standard error only when that is a terminal and the load runs past the delay, --quiet
// silences it, and a conversion stopped by a signal leaves neither a temporary nor a partial
// output file.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::encodePnm;
using cli_testing::folderEntries;
using cli_testing::Pixels;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

std::vector<char*> commandLine(std::vector<std::string>& words) {
    words.insert(words.begin(), EPSFILT_COMMAND);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs the command with all three standard streams on a new terminal; returns what it wrote.
std::string runOnTerminal(std::vector<std::string> arguments, const std::string& delay) {
    std::vector<char*> argv = commandLine(arguments);
    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (delay.empty())
            unsetenv("EPSFILT_PROGRESS_DELAY_MS");
        else
            setenv("EPSFILT_PROGRESS_DELAY_MS", delay.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    char buffer[4096];
    ssize_t got;
    while ((got = read(terminal, buffer, sizeof buffer)) > 0) shown.append(buffer, size_t(got));
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    return shown;
}

std::string greyEps(int width, int height) {
    std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n/picstr " + std::to_string(width) +
                      " string def\n" + std::to_string(width) + " " + std::to_string(height) +
                      " 8 [1 0 0 1 0 0] {currentfile picstr readhexstring pop} image\n";
    std::string row(size_t(width) * 2, '7');
    for (int y = 0; y < height; ++y) eps += row + "\n";
    return eps;
}

TEST(ProgressBar, IsShownOnATerminalPastTheDelayAndClearedAfterwards) {
    std::string folder = scratchFolder();
    std::string input = folder + "/picture.eps";
    std::ofstream(input, std::ios::binary) << greyEps(300, 200);
    std::string bar = "] 100%";
    std::string shown = runOnTerminal({"convert", input, folder + "/a.png"}, "0");
    EXPECT_NE(shown.find("picture.eps [" + std::string(30, '#') + bar), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is cleared at the end";

    EXPECT_EQ(runOnTerminal({"convert", "--quiet", input, folder + "/b.png"}, "0"), "");
    EXPECT_EQ(runOnTerminal({"convert", input, folder + "/c.png"}, ""), "")
        << "a load quicker than the default delay shows no bar";
    EXPECT_EQ(readFile(folder + "/a.png"), readFile(folder + "/c.png"));
}

// One run interrupted once its temporary file is there, i.e. in the middle of writing.
struct InterruptedRun {
    bool sawTemporary = false;
    int status = 0;
};

InterruptedRun interruptWhileWriting(const std::string& folder,
                                     std::vector<std::string> arguments) {
    std::vector<char*> argv = commandLine(arguments);
    pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    InterruptedRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!run.sawTemporary && std::chrono::steady_clock::now() < deadline &&
           waitpid(child, &run.status, WNOHANG) == 0) {
        for (const std::string& name : folderEntries(folder)) {
            if (name.rfind(".out.png.", 0) == 0) run.sawTemporary = true;
        }
        if (!run.sawTemporary) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (run.sawTemporary) {
        kill(child, SIGTERM);
        waitpid(child, &run.status, 0);
    }
    return run;
}

TEST(Interrupt, LeavesNoTemporaryAndNoPartialOutput) {
    std::string folder = scratchFolder();
    Pixels noise{4000, 3000, 1, cli_testing::noise(4000 * 3000, 7)};
    std::string input = folder + "/big.pgm", output = folder + "/out.png";
    std::ofstream(input, std::ios::binary) << encodePnm(noise);

    // On a busy machine the signal can come too late, once the file is already in place; that
    // run must then have left the whole picture, and another run is tried.
    bool interrupted = false;
    for (int attempt = 0; attempt < 4 && !interrupted; ++attempt) {
        SCOPED_TRACE(attempt);
        std::ofstream(output, std::ios::binary) << "precious";
        InterruptedRun run = interruptWhileWriting(folder, {"convert", input, output});
        ASSERT_EQ(folderEntries(folder), (std::vector<std::string>{"big.pgm", "out.png"}));
        if (run.sawTemporary && WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM &&
            readFile(output) == "precious") {
            interrupted = true;
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(run.status) ||
                    (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0));
        EXPECT_EQ(cli_testing::decodePng(output), noise) << "neither left alone nor complete";
    }
    EXPECT_TRUE(interrupted) << "no run could be interrupted while it wrote";
}

}  // namespace
