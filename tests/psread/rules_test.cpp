// The numbered rules of the line reader (psread/lines.h) and of recognition (psread/psread.h)
// name the tests that hold them; each name must be a test of the suites, so that a renamed or
// dropped test does not leave a rule citing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The comment block of `header` that begins with `opening`, its "//" taken off each line.
std::string ruleBlock(const std::string& header, const std::string& opening) {
    std::string block;
    const size_t start = header.find("// " + opening);
    if (start == std::string::npos) return block;
    std::istringstream lines(header.substr(start));
    for (std::string line; std::getline(lines, line) && line.rfind("//", 0) == 0;) {
        block += line.substr(2) + " ";
    }
    return block;
}

// The names in the block's parentheses: the comma-separated items that are one word (a table
// case, a test, a suite) or Suite.Test, each with no space in it.
std::vector<std::string> citedTests(const std::string& block) {
    std::vector<std::string> names;
    const std::regex name("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$");
    size_t open = 0;
    while ((open = block.find('(', open)) != std::string::npos) {
        const size_t close = block.find(')', open);
        if (close == std::string::npos) break;
        std::istringstream items(block.substr(open + 1, close - open - 1));
        for (std::string item; std::getline(items, item, ',');) {
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            if (std::regex_match(item, name)) names.push_back(item);
        }
        open = close;
    }
    return names;
}

// Whether some test source defines `cited`: a table case "name", TEST(Suite, Test) for
// Suite.Test, or a suite or test of that name.
bool isDefined(const std::string& sources, const std::string& cited) {
    const size_t dot = cited.find('.');
    if (dot != std::string::npos) {
        const std::regex test("TEST(_F|_P)?\\(" + cited.substr(0, dot) + ", " +
                              cited.substr(dot + 1) + "\\)");
        return std::regex_search(sources, test);
    }
    if (sources.find("\"" + cited + "\"") != std::string::npos) return true;
    const std::regex suiteOrTest("TEST(_F|_P)?\\((" + cited + ",|[A-Za-z]+, " + cited + "\\))");
    return std::regex_search(sources, suiteOrTest);
}

TEST(Rules, EveryCitedTestExists) {
    const fs::path source(EPSFILT_SOURCE_DIR);
    std::string sources;
    for (const auto& entry : fs::recursive_directory_iterator(source / "tests")) {
        if (entry.path().extension() == ".cpp") sources += readText(entry.path());
    }
    ASSERT_FALSE(sources.empty());
    const struct {
        const char* header;
        const char* opening;
    } lists[] = {{"filter/psread/lines.h", "The reader's rules"},
                 {"filter/psread/psread.h", "The recognition rules"}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.header);
        const std::vector<std::string> cited =
            citedTests(ruleBlock(readText(source / list.header), list.opening));
        EXPECT_GT(cited.size(), 20u) << "the rules were not found";
        for (const std::string& name : cited) EXPECT_TRUE(isDefined(sources, name)) << name;
    }
}

}  // namespace
