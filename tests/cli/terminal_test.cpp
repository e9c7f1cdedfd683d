// What the command shows on a terminal and what an interrupt leaves: the progress bar appears
// on standard error only when that is a terminal and the load runs past the delay, --quiet
// silences it, and a conversion stopped by a signal leaves neither a temporary nor a partial
// output file.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Runs the command with all three standard streams on a new terminal `columns` wide (0: the
// terminal's own default); returns what it wrote. `midway`, when given, is called with the
// terminal and all shown so far each time more comes, until it answers true.
std::string runOnTerminal(std::vector<std::string> arguments, const std::string& delay,
                          unsigned short columns = 0,
                          const std::function<bool(int, const std::string&)>& midway = {}) {
    std::vector<char*> argv = commandLine(arguments);
    int terminal = -1;
    struct winsize size = {24, columns, 0, 0};
    pid_t child = forkpty(&terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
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
    bool waiting = bool(midway);
    while ((got = read(terminal, buffer, sizeof buffer)) > 0) {
        shown.append(buffer, size_t(got));
        if (waiting && midway(terminal, shown)) waiting = false;
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    return shown;
}

// Replays what the command wrote on a one-line terminal that understands carriage return and
// erase-to-end-of-line, and checks every redraw: no character past the last column (which would
// wrap onto a new line), and nothing left of an earlier, longer line. `width` changes to
// `newWidth` once `resizeAt` characters are replayed. A whole run (`complete`) ends with the
// line cleared. Returns the lines drawn.
std::vector<std::string> replayLine(const std::string& shown, size_t width, size_t resizeAt = 0,
                                    size_t newWidth = 0, bool complete = true) {
    std::vector<std::string> drawn;
    std::string screen, written;
    size_t column = 0;
    auto endOfDraw = [&] {
        EXPECT_EQ(screen, written) << "stale text after a redraw";
        if (!written.empty()) drawn.push_back(written);
        written.clear();
    };
    for (size_t i = 0; i < shown.size(); ++i) {
        if (resizeAt > 0 && i == resizeAt) width = newWidth;
        char c = shown[i];
        if (c == '\r') {
            endOfDraw();
            column = 0;
        } else if (shown.compare(i, 3, "\033[K") == 0) {
            screen.resize(std::min(screen.size(), column));
            i += 2;
        } else {
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "unexpected control character";
            EXPECT_LT(column, width - 1) << "a line reaching the last column: " << shown.substr(i);
            if (screen.size() <= column) screen.resize(column + 1, ' ');
            screen[column++] = c;
            written += c;
        }
    }
    endOfDraw();
    if (complete) {
        EXPECT_EQ(screen, "") << "the line is cleared at the end";
    }
    return drawn;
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

TEST(ProgressBar, FitsTheTerminalAndCoversABatchReadingAndWriting) {
    std::string folder = scratchFolder();
    std::vector<std::string> arguments = {"convert", "-j1", "--to=png", "-o", folder + "/out"};
    for (int k = 1; k <= 3; ++k) {
        std::string input =
            folder + "/a-file-name-long-enough-to-be-shortened-" + std::to_string(k) + ".eps";
        std::ofstream(input, std::ios::binary) << greyEps(300, 200);
        arguments.push_back(input);
    }
    for (unsigned short columns : {(unsigned short)40, (unsigned short)120}) {
        SCOPED_TRACE(columns);
        std::string shown = runOnTerminal(arguments, "0", columns);
        std::vector<std::string> lines = replayLine(shown, columns);
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        // Each file read to its end and then written, with how many are done before it.
        for (const char* part : {"0 of 3 files", "1 of 3 files", "2 of 3 files", "100% reading",
                                 " writing", "3.eps"}) {
            EXPECT_NE(all.find(part), std::string::npos) << part << " in\n" << all;
        }
        if (columns == 120) {
            // Names are shown by their last 40 characters at most.
            std::string name = "..." + arguments.back().substr(arguments.back().size() - 37);
            EXPECT_NE(
                all.find("2 of 3 files, " + name + " [" + std::string(30, '#') + "] 100% reading"),
                std::string::npos)
                << "room for the name and the whole bar:\n"
                << all;
        }
    }
}

TEST(ProgressBar, FollowsAResizeOfTheTerminal) {
    std::string folder = scratchFolder();
    std::string input = folder + "/waits-halfway-for-the-test-to-resize-the-terminal.eps";
    std::ofstream(input, std::ios::binary) << "W";
    size_t resizedAt = 0;
    auto resize = [&](int terminal, const std::string& shown) {
        if (shown.find(" 50% reading") == std::string::npos) return false;
        struct winsize narrow = {24, 40, 0, 0};
        EXPECT_EQ(ioctl(terminal, TIOCSWINSZ, &narrow), 0);
        resizedAt = shown.size();
        std::ofstream(input + ".go") << "go";
        return true;
    };
    std::string shown =
        runOnTerminal({"--modules", SCRIPTED_FILTER_FOLDER, "convert", input, folder + "/out.png"},
                      "0", 120, resize);
    ASSERT_GT(resizedAt, 0u) << shown;
    std::vector<std::string> before = replayLine(shown.substr(0, resizedAt), 120, 0, 0, false);
    std::vector<std::string> after = replayLine(shown, 120, resizedAt, 40);
    ASSERT_GT(after.size(), before.size()) << "no redraw after the resize";
    EXPECT_GT(before.back().size(), 40u) << "the wide terminal was used";
}

// A message while the bar is shown (here the note that a TIFF file holds more pages, from the
// middle of its reading) is written on a line of its own: the bar's line is cleared first.
TEST(ProgressBar, IsClearedBeforeAMessage) {
    std::string folder = scratchFolder();
    std::string tiff = cli_testing::writeTwoPageTiff(folder + "/two.tif");
    std::string shown = runOnTerminal({"convert", tiff, folder + "/first.png"}, "0", 80);
    size_t at = shown.find("epsfilt: ");
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_NE(shown.find("two.tif ["), std::string::npos) << "the bar was shown: " << shown;
    for (; at != std::string::npos; at = shown.find("epsfilt: ", at + 1)) {
        bool cleared = at == 0 || shown[at - 1] == '\n' ||
                       (at >= 4 && shown.compare(at - 4, 4, "\r\033[K") == 0);
        EXPECT_TRUE(cleared) << "a message on the bar's line: " << shown;
    }
}

// One run interrupted once its private folder is there, i.e. in the middle of writing.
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
            if (name.rfind(".epsfilt-", 0) == 0) run.sawTemporary = true;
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

// Several workers each have a private folder pending when the signal comes: all of them go,
// and what is in place is whole.
TEST(Interrupt, OfABatchLeavesNoPrivateFolderOfAnyWorker) {
    std::string inputs = scratchFolder(), outputs = scratchFolder();
    std::vector<std::string> arguments = {"convert", "-j", "3", "--to=png", "-o", outputs};
    std::vector<Pixels> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(Pixels{2000, 1500, 1, cli_testing::noise(2000 * 1500, 40 + i)});
        std::string input = inputs + "/in" + std::to_string(i) + ".pgm";
        std::ofstream(input, std::ios::binary) << encodePnm(pictures.back());
        arguments.push_back(input);
    }
    // On a busy machine the batch may end before the signal comes; another run is tried then.
    bool interrupted = false;
    for (int attempt = 0; attempt < 4 && !interrupted; ++attempt) {
        SCOPED_TRACE(attempt);
        for (const std::string& name : folderEntries(outputs)) {
            std::filesystem::remove(outputs + "/" + name);
        }
        InterruptedRun run = interruptWhileWriting(outputs, arguments);
        interrupted = run.sawTemporary && WIFSIGNALED(run.status);
        for (const std::string& name : folderEntries(outputs)) {
            ASSERT_EQ(name.rfind(".epsfilt-", 0), std::string::npos) << "left behind: " << name;
            int index = name[2] - '0';
            EXPECT_EQ(cli_testing::decodePng(outputs + "/" + name), pictures[size_t(index)]);
        }
    }
    EXPECT_TRUE(interrupted) << "no batch could be interrupted while it wrote";
}

// Standard input is taken into a scratch file, in a private folder of mode 0700, before anything
// else; an interrupt while it is still coming (the pipe held open here) removes both.
TEST(Interrupt, WhileStandardInputIsTakenInLeavesNoScratchFile) {
    std::string temporary = scratchFolder();
    std::string folder = scratchFolder();
    std::vector<std::string> arguments = {"convert", "-", folder + "/out.png"};
    std::vector<char*> argv = commandLine(arguments);
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(feed[0], STDIN_FILENO);
        close(feed[0]);
        close(feed[1]);
        setenv("TMPDIR", temporary.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(feed[0]);
    // More than the first bytes the command looks at before it makes the scratch file.
    std::string start = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
    ASSERT_EQ(write(feed[1], start.data(), start.size()), ssize_t(start.size()));
    // Only the command's own folder counts (a sanitizer's runtime may make files there too).
    auto scratchFiles = [&] {
        size_t count = 0;
        for (const std::string& name : folderEntries(temporary)) {
            struct stat status;
            if (name.rfind("epsfilt.", 0) != 0) continue;
            ++count;
            EXPECT_TRUE(lstat((temporary + "/" + name).c_str(), &status) == 0 &&
                        S_ISDIR(status.st_mode) && (status.st_mode & 07777) == 0700)
                << name << " is no private folder";
        }
        return count;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scratchFiles() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(scratchFiles(), 1u) << "the scratch file was never made";
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(feed[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(scratchFiles(), 0u);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{});
}

}  // namespace
