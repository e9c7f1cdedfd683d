/*
 * Checks the logical-line readers on small hand-written files, and the token picker and bounded
 * counters on tables of values. Each row of the line table is written to a scratch file and read
 * to its end by the tuned reader and then by the plain one, so a row has to hold for both.
 * Successive reads depend on each other: each starts where the last one left the file, and a read
 * that stores nothing leaves the earlier text in the buffer. The limit and token-cutting tests put
 * guard bytes behind the buffer to show any overrun.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lines_plain.h"
#include "psread/lines.h"
#include "psread/psread.h"
#include "scratch_handle.h"

namespace {

struct LineCase {
    // Names the scratch file and, through the generator at the end of the table, the test itself,
    // so it must be unique and hold only letters, digits and underscores.
    const char* name;
    std::string input;
    // Empty turns the abbreviation rule off, leaving `def` or a digit after a slash to close a
    // definition.
    const char* abbreviation;
    std::vector<std::string> lines;  // each returned with 1
    // Equals the last returned line when the final read stores nothing, and the unfinished text
    // otherwise.
    std::string rest;                // the buffer after the final -1
};

class LogicalLines : public ::testing::TestWithParam<LineCase> {};

// The reader in use and its plain form, each reading by the rules in psread/lines.h.
int32_t readPlainLine(int32_t handle, char* line, const char* abbreviationName) {
    // Dropped, so that this function has the same type as readLogicalLine and both fit in one list
    // of readers.
    uint32_t length;
    return readLogicalLinePlain(handle, line, abbreviationName,
                                static_cast<uint32_t>(strlen(abbreviationName)), &length);
}

TEST_P(LogicalLines, ReadsTheLinesInOrder) {
    const LineCase& c = GetParam();
    for (auto* reader : {readLogicalLine, readPlainLine}) {
        SCOPED_TRACE(reader == readLogicalLine ? "tuned" : "plain");
        // Opened anew for each reader, so that the second also starts at the first byte.
        ScratchHandle file(std::string(c.name) + ".ps", c.input);
        ASSERT_GE(file.handle(), 0);
        std::vector<char> line(kWorkingBufferSize, 'X');
        // The first read may store nothing, as with an empty file, and the buffer must then
        // already hold a valid empty string.
        line[0] = '\0';
        for (const std::string& expected : c.lines) {
            // Stops at the first wrong result, since later reads would start from the wrong place.
            ASSERT_EQ(reader(file.handle(), line.data(), c.abbreviation), 1) << expected;
            EXPECT_EQ(std::string(line.data()), expected);
        }
        EXPECT_EQ(reader(file.handle(), line.data(), c.abbreviation), -1);
        EXPECT_EQ(std::string(line.data()), c.rest);
    }
}

// In the plain reader the first space is stored as a character because the line is still empty;
// the second only marks a separator, which is written before `a`. Both therefore survive in "
// abc".
const std::string kSpaces(2, ' ');

// Two rows differ by one separator. In "/x /y ed" two separators were inserted, so the
// abbreviation closes both open definitions; in "/x /y 1 ed" there are three, so it closes one of
// two and the line runs on to `def`. Inside braces, `def` counts only if the latest slash came
// after stored text: "/a {/b 1 def} def" closes one definition at each `def`, while the first
// `def` of "/p {x def} def" is passed over.
INSTANTIATE_TEST_SUITE_P(
    Table, LogicalLines,
    ::testing::Values(
        LineCase{
            "two_definitions", "/a 1 def /b 2 def\n", "", {"/a 1 def", " /b 2 def"}, " /b 2 def"},
        LineCase{"procedure",
                 "/dopic {\ngsave\nimage\n} def\n",
                 "",
                 {"/dopic gsave image def"},
                 "/dopic gsave image def"},
        LineCase{"digits_glued",
                 "100 50 8\n{currentfile picstr readhexstring pop}\n",
                 "",
                 {"100 50 8currentfile picstr readhexstring pop"},
                 "100 50 8currentfile picstr readhexstring pop"},
        LineCase{"abbreviation_ends", "/x {exch} bd\nnext\n", "bd", {"/x exch bd", "next"}, "next"},
        LineCase{"two_names_one_abbreviation", "/x /y ed\nz\n", "ed", {"/x /y ed", "z"}, "z"},
        LineCase{"three_separators_run_on",
                 "/x /y 1 ed\nz def\n",
                 "ed",
                 {"/x /y 1 ed z def"},
                 "/x /y 1 ed z def"},
        LineCase{"abbreviation_unused_when_empty", "/x /y ed\nz def\n", "", {}, "/x /y ed z def"},
        LineCase{
            "abbreviation_inside_braces", "/x {a ed} ed\n", "ed", {"/x a ed ed"}, "/x a ed ed"},
        LineCase{"inner_def_in_braces",
                 "/a {/b 1 def} def\n",
                 "",
                 {"/a /b 1 def def"},
                 "/a /b 1 def def"},
        LineCase{"procedure_body_def", "/p {x def} def\n", "", {"/p x def def"}, "/p x def def"},
        LineCase{"leading_spaces", kSpaces + "abc\n", "", {"  abc"}, "  abc"},
        LineCase{"tab_separates", "a\t\tb\n", "", {"a b"}, "a b"},
        LineCase{"crlf", "abc\r\ndef\r\n", "", {"abc", "def"}, "def"},
        LineCase{"crlf_inside_definition", "/a\r\n1 def\r\n", "", {"/a 1 def"}, "/a 1 def"},
        LineCase{"bare_carriage_return", "abc\rdef\n", "", {}, "abc"},
        LineCase{"bare_carriage_return_in_definition", "/a\rdef\n", "", {}, "/a"},
        LineCase{"carriage_return_at_end", "abc\r", "", {}, "abc"},
        LineCase{"end_inside_line", "ab cd", "", {}, "ab cd"},
        LineCase{"no_letters_glued", "123\n456\nabc\n789\n", "", {"123456abc"}, "789"},
        LineCase{"digit_after_slash_closes", "/1 x\ny\n", "", {"/1 x", "y"}, "y"},
        LineCase{"peek_high_byte_continues", "/a 1 def\xC3x\nb\n", "", {"/a 1 def\xC3x", "b"}, "b"},
        LineCase{"peek_at_end_of_file", "/a 1 def", "", {}, "/a 1 def"},
        LineCase{"undef_closes_too", "/a 1 undef x\n", "", {"/a 1 undef", " x"}, " x"},
        LineCase{"empty_file", "", "", {}, ""}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

// Nothing stored: the buffer keeps the previous line.
TEST(LogicalLineReader, KeepsThePreviousLineWhenNothingWasStored) {
    // The first newline ends the line; the other two are skipped because nothing is stored yet,
    // and the second read then meets the end of the file.
    ScratchHandle file("previous.ps", "first\n\n\n");
    std::vector<char> line(kWorkingBufferSize);
    ASSERT_EQ(readLogicalLine(file.handle(), line.data(), ""), 1);
    EXPECT_EQ(readLogicalLine(file.handle(), line.data(), ""), -1);
    EXPECT_STREQ(line.data(), "first");
}

// The limit is checked before each byte; the last step before it may add a separator, a '/'
// and the byte itself, which must stay inside the working buffer.
TEST(LogicalLineReader, StopsAtTheLengthLimitInsideTheBuffer) {
    struct Case {
        std::string input;
        // For the last case, the slash and 4998 letters make 4999, which still passes the check;
        // the next stored byte brings a separator, '/' and `b`, giving 5002, and the read after it
        // fails.
        size_t storedLength;
    } cases[] = {
        {std::string(4999, 'a') + "\n", 4999},  // at the limit: still a line
        {std::string(5000, 'a') + "b\n", 5000},
        {"/" + std::string(4998, 'a') + " /b def\n", 5002},
    };
    for (const Case& c : cases) {
        ScratchHandle file("limit.ps", c.input);
        // Exactly the working buffer, so that a write past it is caught by the sanitizer and
        // by the check of the guard bytes.
        std::vector<char> line(kWorkingBufferSize + 4, 'G');
        int32_t result = readLogicalLine(file.handle(), line.data(), "");
        EXPECT_EQ(strlen(line.data()), c.storedLength);
        EXPECT_EQ(result, c.storedLength <= 4999 ? 1 : -1);
        for (size_t i = kWorkingBufferSize; i < line.size(); ++i) EXPECT_EQ(line[i], 'G');
    }
}

struct TokenCase {
    const char* text;
    // Counts tokens from 1, with -1 for the last; 0 and other negative values are refused.
    int32_t k;
    int32_t result;
    const char* token;  // what `out` holds afterwards (it starts as "old")
};

TEST(PickToken, FollowsTheCountingRules) {
    // Two spaces in a row enclose an empty token, so `b` is third in "a  b", yet a trailing space
    // opens no second token in "a ". With -1 a space at the very start does not split, so " a"
    // comes back whole, and empty text gives 1 with `out` untouched.
    const TokenCase cases[] = {
        {"a b c", -1, 1, "c"}, {" a", -1, 1, " a"},    {"a b", 3, -1, "old"}, {"a ", 2, -1, "old"},
        {"", -1, 1, "old"},    {"", 1, -1, "old"},     {"a b ", -1, 1, ""},   {"abc", -1, 1, "abc"},
        {"a b", 1, 1, "a"},    {"a b", 2, 1, "b"},     {"a  b", 2, 1, ""},    {"a  b", 3, 1, "b"},
        {"a b", 0, -1, "old"}, {"a b", -2, -1, "old"}, {" a", 1, 1, ""},      {" a", 2, 1, "a"},
        {"a", 1, 1, "a"},      {"x y z w", 4, 1, "w"},
    };
    for (const TokenCase& c : cases) {
        char out[kTokenSize] = "old";
        EXPECT_EQ(pickToken(c.text, out, c.k), c.result) << '"' << c.text << "\" " << c.k;
        EXPECT_STREQ(out, c.token) << '"' << c.text << "\" " << c.k;
    }
}

TEST(PickToken, CutsLongTokensToNinetyNineCharacters) {
    const std::string longToken(150, 'q');
    const std::string text = "a " + longToken + " b " + longToken;
    // Covers a long token ended by a space, one ended by the text's end, and that same one found
    // from the back.
    for (int32_t k : {2, 4, -1}) {
        char out[kTokenSize + 8];
        memset(out, 'G', sizeof out);
        ASSERT_EQ(pickToken(text.c_str(), out, k), 1);
        EXPECT_EQ(std::string(out), std::string(99, 'q'));
        for (size_t i = kTokenSize; i < sizeof out; ++i) EXPECT_EQ(out[i], 'G');
    }
}

// Braces and '/' are not stored, so a line may hold billions of them: the counts stop at their
// bound rather than overflow, and count exactly below it.
TEST(ReaderCounts, StopAtTheirBound) {
    // The rows at either bound also show that a stopped count still moves back the other way.
    const struct {
        int32_t count, up, down;
    } cases[] = {{0, 1, -1},
                 {5, 6, 4},
                 {kReaderCountBound - 1, kReaderCountBound, kReaderCountBound - 2},
                 {kReaderCountBound, kReaderCountBound, kReaderCountBound - 1},
                 {-kReaderCountBound + 1, -kReaderCountBound + 2, -kReaderCountBound},
                 {-kReaderCountBound, -kReaderCountBound + 1, -kReaderCountBound}};
    for (const auto& c : cases) {
        EXPECT_EQ(countUp(c.count), c.up) << c.count;
        EXPECT_EQ(countDown(c.count), c.down) << c.count;
    }
}

}  // namespace
