// The documents say what the command does: the man page renders as written, and the README's
// examples run as shown, leaving nothing in the folder they are run from. The README and the
// developers' pages name the runs of scripts/test.sh as it makes them, link to and name only
// files that exist, name each bound's constant where it is defined and list every status with
// its value and text; a comment that sends its reader to bench/README.md for figures names a
// section that is there.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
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

// Run from a stand-in for the repository (its examples, and the command where scripts/demo.sh's
// release build puts it), the examples print what the README shows and leave the folder as it
// was.
TEST(Readme, ExamplesRunAsShownAndLeaveNothingBehind) {
    namespace fs = std::filesystem;
    std::string repository = scratchFolder();
    fs::create_directory_symlink(kSource + "/examples", repository + "/examples");
    fs::create_directories(repository + "/build/release/bin");
    fs::create_symlink(EPSFILT_COMMAND, repository + "/build/release/bin/epsfilt");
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

// The presets scripts/test.sh runs, in order: its `run_preset NAME` lines.
std::vector<std::string> testScriptPresets() {
    std::istringstream script(readFile(kSource + "/scripts/test.sh"));
    std::vector<std::string> presets;
    std::smatch match;
    const std::regex run("^run_preset ([a-z0-9_-]+)$");
    for (std::string line; std::getline(script, line);) {
        if (std::regex_match(line, match, run)) presets.push_back(match[1]);
    }
    return presets;
}

// The section of a Markdown page under `heading`, up to the next heading of that level.
std::string section(const std::string& page, const std::string& heading) {
    size_t start = page.find(heading + "\n");
    if (start == std::string::npos) return {};
    size_t end = page.find("\n" + heading.substr(0, heading.find(' ') + 1), start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Each `word` in `text`, in order.
std::vector<std::string> quotedWords(const std::string& text) {
    std::vector<std::string> words;
    const std::regex quoted("`([^`]+)`");
    for (std::sregex_iterator at(text.begin(), text.end(), quoted), end; at != end; ++at) {
        words.push_back((*at)[1]);
    }
    return words;
}

// Both documents that list the runs of scripts/test.sh name its presets, in its order: the
// README's paragraph on it, and the developers' page's list (one "- `preset`: ..." a run).
TEST(Documents, ListTheRunsOfTheTestScriptAsItRunsThem) {
    const std::vector<std::string> presets = testScriptPresets();
    ASSERT_FALSE(presets.empty());

    std::string twoCommands = section(readFile(kSource + "/README.md"), "## The two commands");
    size_t paragraph = twoCommands.find("\n`scripts/test.sh` ");
    ASSERT_NE(paragraph, std::string::npos) << twoCommands;
    size_t paragraphEnd = twoCommands.find("\n\n", paragraph + 1);
    std::vector<std::string> named =
        quotedWords(twoCommands.substr(paragraph, paragraphEnd - paragraph));
    ASSERT_FALSE(named.empty());
    named.erase(named.begin());  // `scripts/test.sh` itself
    EXPECT_EQ(named, presets) << "README.md, The two commands";

    std::string runs =
        section(readFile(kSource + "/docs/developing.md"), "## What scripts/test.sh runs");
    std::vector<std::string> listed;
    std::istringstream lines(runs);
    const std::regex item("^- `([^`]+)`.*");
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, item)) listed.push_back(match[1]);
    }
    EXPECT_EQ(listed, presets) << "docs/developing.md, What scripts/test.sh runs";
}

// Every relative link of the README and the pages in docs/ leads to a file of the repository.
TEST(Documents, LinkOnlyToFilesThatExist) {
    namespace fs = std::filesystem;
    std::vector<std::string> pages = {"README.md", "bench/README.md"};
    for (const auto& entry : fs::directory_iterator(kSource + "/docs")) {
        pages.push_back("docs/" + entry.path().filename().string());
    }
    const std::regex link("\\]\\(([^)#]+)(#[^)]*)?\\)");
    int links = 0;
    for (const std::string& page : pages) {
        std::string text = readFile(kSource + "/" + page);
        ASSERT_FALSE(text.empty()) << page;
        std::string folder = fs::path(kSource + "/" + page).parent_path().string();
        for (std::sregex_iterator at(text.begin(), text.end(), link), end; at != end; ++at) {
            std::string target = (*at)[1];
            if (target.find("://") != std::string::npos) continue;
            ++links;
            EXPECT_TRUE(fs::exists(folder + "/" + target)) << page << " links to " << target;
        }
    }
    EXPECT_GT(links, 0);
}

// Every file or folder of the repository that the README and the pages in docs/ name by its
// path from the top (tools/cli/main.cpp, filter/psread/, ...) is there: a page that names a file
// moved or removed says something false.
TEST(Documents, NameOnlyPathsThatExist) {
    namespace fs = std::filesystem;
    std::vector<std::string> pages = {"README.md"};
    for (const auto& entry : fs::directory_iterator(kSource + "/docs")) {
        pages.push_back("docs/" + entry.path().filename().string());
    }
    const std::regex path(
        "(^|[^A-Za-z0-9_./$<>-])((filter|standins|tools|tests|bench|fuzz|scripts|cmake|examples|"
        "docs)/[A-Za-z0-9_./-]*[A-Za-z0-9_])");
    int named = 0;
    for (const std::string& page : pages) {
        std::string text = readFile(kSource + "/" + page);
        ASSERT_FALSE(text.empty()) << page;
        for (std::sregex_iterator at(text.begin(), text.end(), path), end; at != end; ++at) {
            std::string target = (*at)[2];
            ++named;
            EXPECT_TRUE(fs::exists(kSource + "/" + target)) << page << " names " << target;
        }
    }
    EXPECT_GT(named, 0);
}

// Each bound of docs/limits.md names where it is defined: in the last cell of its row, groups
// separated by ';' of `names` and the files that hold them. Every name must be in its group's
// files, so that a constant renamed or moved cannot leave the page behind.
TEST(Documents, LimitsNameConstantsWhereTheyAreDefined) {
    std::istringstream page(readFile(kSource + "/docs/limits.md"));
    const std::regex quoted("`([^`]+)`");
    const std::regex path("(filter|standins|tools)/[A-Za-z0-9_./-]*[A-Za-z0-9_]");
    int checked = 0;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("| ", 0) != 0 || line.rfind("| bound ", 0) == 0) continue;
        std::string where = line.substr(0, line.find_last_of('|'));
        where = where.substr(where.find_last_of('|') + 1);
        std::istringstream groups(where);
        for (std::string group; std::getline(groups, group, ';');) {
            std::vector<std::string> files;
            for (std::sregex_iterator at(group.begin(), group.end(), path), end; at != end; ++at) {
                files.push_back(readFile(kSource + "/" + at->str()));
                EXPECT_FALSE(files.back().empty()) << at->str() << " in: " << line;
            }
            for (const std::string& name : quotedWords(group)) {
                EXPECT_FALSE(files.empty()) << name << " has no file beside it in: " << line;
                for (const std::string& file : files) {
                    ++checked;
                    EXPECT_NE(file.find(name), std::string::npos) << name << " in: " << line;
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// A comment that sends its reader to a section of bench/README.md for its figures
// (bench/README.md, "The figures in the code's comments") names a section that is there.
TEST(Documents, CommentsNameSectionsOfTheBenchmarkPageThatExist) {
    namespace fs = std::filesystem;
    const std::string bench = readFile(kSource + "/bench/README.md");
    ASSERT_FALSE(bench.empty());
    const std::regex commentBreak("\n[ \t]*// ?");
    const std::regex pointer("bench/README\\.md, \"([^\"]+)\"");
    int pointers = 0;
    for (const char* top : {"filter", "standins", "tools"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource + "/" + top)) {
            const std::string name = entry.path().string();
            if (!entry.is_regular_file() ||
                (entry.path().extension() != ".cpp" && entry.path().extension() != ".h")) {
                continue;
            }
            const std::string text = std::regex_replace(readFile(name), commentBreak, " ");
            for (std::sregex_iterator at(text.begin(), text.end(), pointer), end; at != end; ++at) {
                const std::string section = (*at)[1];
                ++pointers;
                EXPECT_TRUE(bench.find("\n## " + section + "\n") != std::string::npos ||
                            bench.find("\n### " + section + "\n") != std::string::npos)
                    << name << " names the section \"" << section << "\"";
            }
        }
    }
    EXPECT_GT(pointers, 0);
}

// name = value of every enumerator in a header's text.
std::map<std::string, std::string> enumValues(const std::string& header) {
    std::map<std::string, std::string> values;
    const std::regex enumerator("\\b([A-Za-z][A-Za-z0-9]*) = (-?[0-9]+)\\b");
    for (std::sregex_iterator at(header.begin(), header.end(), enumerator), end; at != end; ++at) {
        values[(*at)[1]] = (*at)[2];
    }
    return values;
}

// docs/statuses.md has a row "| value | `name` | text | ..." for every status the kernel's table
// of texts names and for every status of the raster reader, with the value of its header and
// the text its table gives; and no row names a status that is not there.
TEST(Documents, StatusesListEveryStatusWithItsValueAndText) {
    std::map<std::string, std::string> values =
        enumValues(readFile(kSource + "/filter/host/status.h"));
    for (const auto& more : {enumValues(readFile(kSource + "/standins/kernel/app.h")),
                             enumValues(readFile(kSource + "/tools/epsraster/raster_api.h"))}) {
        values.insert(more.begin(), more.end());
    }
    std::map<std::string, std::string> texts;
    const std::string kernelTexts = readFile(kSource + "/standins/kernel/status_text.cpp");
    const std::regex kernelText("\\{(\\w+), \"([^\"]*)\"\\}");
    for (std::sregex_iterator at(kernelTexts.begin(), kernelTexts.end(), kernelText), end;
         at != end; ++at) {
        texts[(*at)[1]] = (*at)[2];
    }
    const std::string rasterTexts = readFile(kSource + "/tools/epsraster/raster_api.cpp");
    const std::regex rasterText("case (epsRaster\\w+): return \"([^\"]*)\";");
    for (std::sregex_iterator at(rasterTexts.begin(), rasterTexts.end(), rasterText), end;
         at != end; ++at) {
        texts[(*at)[1]] = (*at)[2];
    }
    ASSERT_GT(texts.size(), 14u);

    std::set<std::string> listed;
    std::istringstream page(readFile(kSource + "/docs/statuses.md"));
    const std::regex row("^\\| (-?[0-9]+) \\| `(\\w+)` \\| ([^|]+) \\|.*");
    std::smatch match;
    for (std::string line; std::getline(page, line);) {
        if (!std::regex_match(line, match, row)) continue;
        const std::string name = match[2];
        listed.insert(name);
        EXPECT_EQ(values[name], match[1].str()) << name;
        EXPECT_EQ(texts[name], match[3].str()) << name;
    }
    for (const auto& [name, text] : texts) {
        EXPECT_EQ(listed.count(name), 1u) << name << " (\"" << text << "\") has no row";
    }
}

}  // namespace
