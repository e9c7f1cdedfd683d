// The documents say what the command does: the man page renders as written, and the README's
// examples run as shown, leaving nothing in the folder they are run from.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::folderEntries;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

const std::string kSource = EPSFILT_SOURCE_DIR;

// roff's font escapes are a backslash and an f; a form feed byte in their place shows as
// "IreasonR" on screen.
TEST(ManPage, HoldsNoControlBytesWhereEscapesBelong) {
    std::string page = readFile(kSource + "/tools/cli/epsfilt.1");
    ASSERT_FALSE(page.empty());
    for (size_t at = 0; at < page.size(); ++at) {
        auto c = static_cast<unsigned char>(page[at]);
        EXPECT_TRUE(c >= 0x20 || c == '\n')
            << "byte " << int(c) << " at " << at << ": " << page.substr(at > 20 ? at - 20 : 0, 40);
    }
}

// The README's "Using the command" examples: each "$ " line, and the lines it prints.
struct Examples {
    std::string script;
    std::vector<std::string> output;
};

Examples readmeExamples() {
    std::string readme = readFile(kSource + "/README.md");
    size_t start = readme.find("## Using the command");
    size_t end = readme.find("\n## ", start + 1);
    std::istringstream section(readme.substr(start, end - start));
    Examples examples;
    std::string line;
    while (std::getline(section, line)) {
        if (line.rfind("    $ ", 0) == 0) {
            examples.script += line.substr(6) + "\n";
        } else if (line.rfind("    ", 0) == 0) {
            examples.output.push_back(line.substr(4));
        }
    }
    return examples;
}

// "/.../" and "..." in the README stand for any text.
bool matches(const std::string& shown, const std::string& line) {
    std::string pattern;
    for (size_t at = 0; at < shown.size(); ++at) {
        if (shown.compare(at, 3, "...") == 0) {
            pattern += ".*";
            at += 2;
        } else if (isalnum(static_cast<unsigned char>(shown[at])) || shown[at] == ' ') {
            pattern += shown[at];
        } else {
            pattern += std::string("\\") + shown[at];
        }
    }
    return std::regex_match(line, std::regex(pattern));
}

// Run from a stand-in for the repository (its examples, and the command where a native build
// puts it), the examples print what the README shows and leave the folder as it was.
TEST(Readme, ExamplesRunAsShownAndLeaveNothingBehind) {
    namespace fs = std::filesystem;
    std::string repository = scratchFolder();
    fs::create_directory_symlink(kSource + "/examples", repository + "/examples");
    fs::create_directories(repository + "/build/native/bin");
    fs::create_symlink(EPSFILT_COMMAND, repository + "/build/native/bin/epsfilt");
    Examples examples = readmeExamples();
    ASSERT_FALSE(examples.script.empty());
    std::string scriptFile = repository + "/../readme-examples.sh";
    cli_testing::writeFile(scriptFile, examples.script);
    std::string command = "cd '" + repository + "' && bash '" + scriptFile + "' 2>&1";
    FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string printed;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, run)) > 0;) printed.append(buffer, got);
    int status = pclose(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    std::vector<std::string> lines;
    std::istringstream stream(printed);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), examples.output.size()) << printed;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(matches(examples.output[i], lines[i]))
            << "shown: " << examples.output[i] << "\nprinted: " << lines[i];
    }
    EXPECT_EQ(folderEntries(repository), (std::vector<std::string>{"build", "examples"}));
}

}  // namespace
