#include <gtest/gtest.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "eps_text.h"
#include "pswrite/hexformat.h"

using eps_text::expectedRowLines;

namespace {

const char* formName(HexFormatter formatter) {
    switch (formatter) {
        case HexFormatter::Portable: return "Portable";
        case HexFormatter::Ssse3: return "Ssse3";
        case HexFormatter::Avx2: return "Avx2";
    }
    return "Unknown";
}

std::string formParamName(const testing::TestParamInfo<HexFormatter>& info) {
    return formName(info.param);
}

// Each form is a case of its own, skipped where this processor or build lacks it.
class HexFormatterForm : public testing::TestWithParam<HexFormatter> {
protected:
    void SetUp() override {
        if (!hexFormatterAvailable(GetParam())) {
            GTEST_SKIP() << formName(GetParam()) << " is not available here";
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, HexFormatterForm,
                         testing::Values(HexFormatter::Portable, HexFormatter::Ssse3,
                                         HexFormatter::Avx2),
                         formParamName);

// The forms that are measured against the portable one.
class HexFormatterVectorForm : public HexFormatterForm {};

INSTANTIATE_TEST_SUITE_P(Forms, HexFormatterVectorForm,
                         testing::Values(HexFormatter::Ssse3, HexFormatter::Avx2), formParamName);

enum : size_t { kGuardBytes = 64 };

std::string expectedText(const std::vector<uint8_t>& samples) {
    std::string expected;
    for (const std::string& line : expectedRowLines(samples)) expected += line + "\r\n";
    return expected;
}

// The formatter the saves use, whichever form it is.
TEST(HexRows, FormatterMatchesTheLineRule) {
    for (uint32_t count : {0u, 1u, 60u, 61u, 256u}) {
        std::vector<uint8_t> samples(count);
        for (uint32_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(255 - i);
        const std::string expected = expectedText(samples);
        ASSERT_EQ(hexRowTextSize(count), expected.size()) << count;
        std::string text(expected.size(), '\0');
        char* end = formatHexRow(samples.data(), count, &text[0]);
        EXPECT_EQ(static_cast<size_t>(end - &text[0]), expected.size());
        EXPECT_EQ(text, expected);
    }
}

// The two parts the writer puts together: full lines, then the row's last line.
TEST(HexRows, FullLinesAndTheLastLineMakeTheRow) {
    for (uint32_t count : {0u, 59u, 60u, 61u, 300u, 301u}) {
        std::vector<uint8_t> samples(count);
        for (uint32_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(i * 37 + 11);
        const std::string expected = expectedText(samples);
        std::string text(expected.size() + kGuardBytes, '#');
        const uint32_t lines = count / kHexBytesPerLine;
        char* end = formatFullHexLines(samples.data(), lines, &text[0]);
        ASSERT_EQ(static_cast<size_t>(end - &text[0]), lines * size_t{kLongestHexLine}) << count;
        end =
            formatHexLine(samples.data() + lines * kHexBytesPerLine, count % kHexBytesPerLine, end);
        ASSERT_EQ(static_cast<size_t>(end - &text[0]), expected.size()) << count;
        EXPECT_EQ(text, expected + std::string(kGuardBytes, '#')) << count;
    }
}

// Each form against the line rule on random rows of random length, with guard bytes after the
// text that must stay as they were.
TEST_P(HexFormatterForm, MatchesTheLineRuleOnRandomRows) {
    std::mt19937 random(8000);
    std::uniform_int_distribution<uint32_t> countOf(0, 1500);
    for (int round = 0; round < 300; ++round) {
        const uint32_t count = round < 130 ? static_cast<uint32_t>(round) : countOf(random);
        std::vector<uint8_t> samples(count);
        for (uint8_t& sample : samples) sample = static_cast<uint8_t>(random());
        const std::string expected = expectedText(samples);
        std::string text(expected.size() + kGuardBytes, '#');
        char* end = formatHexRowWith(GetParam(), samples.data(), count, &text[0]);
        ASSERT_EQ(static_cast<size_t>(end - &text[0]), expected.size()) << count;
        ASSERT_EQ(text, expected + std::string(kGuardBytes, '#')) << count;
    }
}

// Each vector form against the portable one on the same rows: lengths about the vectors' 16 and
// 32 bytes and the 60-byte line, with every byte value, the extreme half-bytes and random bytes;
// the text, where it ends and the guard bytes after it must be the same.
TEST_P(HexFormatterVectorForm, GivesWhatThePortableFormGives) {
    const uint32_t counts[] = {0,  1,  15,  16,  17,  31,  32,  33,  44,  59,  60,
                               61, 92, 119, 120, 121, 180, 256, 479, 480, 8000};
    struct Pattern {
        const char* name;
        uint8_t (*byteAt)(uint32_t index, std::mt19937& random);
    };
    const Pattern patterns[] = {
        {"every value", [](uint32_t i, std::mt19937&) { return static_cast<uint8_t>(i); }},
        {"every value backwards",
         [](uint32_t i, std::mt19937&) { return static_cast<uint8_t>(255 - i * 7); }},
        {"zeros", [](uint32_t, std::mt19937&) { return uint8_t{0}; }},
        {"ones", [](uint32_t, std::mt19937&) { return uint8_t{0xFF}; }},
        {"halves apart",
         [](uint32_t i, std::mt19937&) { return static_cast<uint8_t>(i % 2 ? 0x0F : 0xF0); }},
        {"random", [](uint32_t, std::mt19937& random) { return static_cast<uint8_t>(random()); }},
    };
    std::mt19937 random(61);
    for (const Pattern& pattern : patterns) {
        for (uint32_t count : counts) {
            SCOPED_TRACE(std::string(pattern.name) + ", " + std::to_string(count) + " bytes");
            std::vector<uint8_t> samples(count);
            for (uint32_t i = 0; i < count; ++i) samples[i] = pattern.byteAt(i, random);
            const size_t size = static_cast<size_t>(hexRowTextSize(count)) + kGuardBytes;
            std::string plain(size, '#'), form(size, '#');
            const char* plainEnd =
                formatHexRowWith(HexFormatter::Portable, samples.data(), count, &plain[0]);
            const char* formEnd = formatHexRowWith(GetParam(), samples.data(), count, &form[0]);
            EXPECT_EQ(formEnd - &form[0], plainEnd - &plain[0]);
            EXPECT_EQ(form, plain);
        }
    }
}

#if defined(EPSFILT_PORTABLE_ONLY)
// A build that forces the portable forms has no other, so that the table is what every save uses.
TEST(HexRows, APortableOnlyBuildHasThePortableFormatterAlone) {
    EXPECT_TRUE(hexFormatterAvailable(HexFormatter::Portable));
    EXPECT_FALSE(hexFormatterAvailable(HexFormatter::Ssse3));
    EXPECT_FALSE(hexFormatterAvailable(HexFormatter::Avx2));
}
#endif

}  // namespace
