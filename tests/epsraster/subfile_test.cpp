// SubFileDecode: a count of bytes, or the data up to the EODCount-th occurrence of an end
// string, found in one pass even where partial matches overlap.
#include <gtest/gtest.h>

#include "epsraster/epsraster.h"
#include "filter_support.h"
#include "support/files.h"

namespace {

using epsraster::FilterKind;
using epsraster::FilterParameters;
using namespace filter_tests;

FilterParameters subFile(int64_t count, const std::string& end) {
    FilterParameters parameters;
    parameters.eodCount = count;
    parameters.eodString = end;
    return parameters;
}

TEST(SubFileDecode, EndsAtItsCountOrItsString) {
    const struct {
        const char* name;
        int64_t count;
        std::string end;
        std::string input;
        std::string expected;
        int64_t inputUsed;
    } cases[] = {
        {"a count of bytes", 5, "", "abcdefg", "abcde", 5},
        {"a count past the input", 9, "", "abc", "abc", 3},
        {"no count and no string: all of it", 0, "", "abc", "abc", 3},
        // The counts as Ghostscript reads them: the data end at the count-th occurrence, the
        // first for 0 and 1.
        {"the first occurrence", 0, "%%EOD", "data%%EODrest", "data", 9},
        {"a count of 1 is the first occurrence too", 1, "X", "aXbXc", "a", 2},
        {"the second occurrence", 2, "%%EOD", "a%%EODb%%EODc", "a%%EODb", 12},
        {"the third occurrence", 3, "X", "aXbXcXd", "aXbXc", 6},
        {"no occurrence", 0, "END", "abc", "abc", 3},
        {"a partial match at the input's end is data", 0, "END", "abcEN", "abcEN", 5},
        {"a partial match that overlaps the string", 0, "aab", "aaab", "a", 4},
        {"a match found after falling back", 0, "abac", "ababac", "ab", 6},
        {"falling back twice", 0, "abcabd", "abcabcabd", "abc", 9},
        {"a mismatch gives back the partial match", 0, "abc", "abxabc", "abx", 6},
        {"the string at the start", 0, "~>", "~>abc", "", 2},
        {"a string of one byte", 0, "~", "ab~c", "ab", 3},
        {"binary bytes", 0, std::string("\0\xff", 2), std::string("a\0b\0\xff", 5),
         std::string("a\0b", 3), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(FilterKind::SubFile, subFile(c.count, c.end), bytesOf(c.input),
                      bytesOf(c.expected), c.inputUsed);
    }
}

TEST(SubFileDecode, TakesItsStringWhenTheLimitIsMetJustBeforeIt) {
    DecodeOptions options;
    options.limit = 4;
    Decoded decoded =
        decode(FilterKind::SubFile, subFile(0, "%%EOD"), bytesOf("data%%EODrest"), options);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.bytes, bytesOf("data"));
    EXPECT_EQ(decoded.inputUsed, 9);
}

TEST(SubFileDecode, FindsItsStringInLongDataInOnePass) {
    // A string that almost matches again and again: a search that backs up would be quadratic.
    std::string end(1000, 'a');
    end += 'b';
    std::string data(200000, 'a');
    std::string input = data + end + "rest";
    expectDecodes(FilterKind::SubFile, subFile(0, end), bytesOf(input), bytesOf(data),
                  static_cast<int64_t>(data.size() + end.size()));
}

// Through the whole reader: an image whose data are `currentfile 0 () /SubFileDecode filter`
// takes the rest of the file, binary bytes and all, as Ghostscript does.
TEST(SubFileDecode, WithNoCountAndNoStringGivesAnImageTheRestOfTheFile) {
    Bytes samples = hex("00 ff 28 29 0a 7b 7d 25 3c 3e 80 81 5b 5d 2f 00 01 02 03 04");
    std::string text =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 5 4\n5 4 scale\n"
        "5 4 8 [5 0 0 -4 0 4] currentfile 0 () /SubFileDecode filter image\n" +
        std::string(samples.begin(), samples.end());
    std::string path = testing_support::writeScratchFile("subfile-to-the-end.eps", text);
    epsraster::Description description;
    epsraster::Picture picture;
    std::string problem =
        epsraster::readRasterFile(path, epsraster::Limits(), description, picture);
    ASSERT_EQ(problem, "");
    EXPECT_EQ(picture.format.width, 5);
    EXPECT_EQ(picture.format.height, 4);
    EXPECT_EQ(hexOf(picture.samples), hexOf(samples));
}

}  // namespace
