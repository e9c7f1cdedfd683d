// The tuned line reader against its plain form, a step-by-step reading of the rules, on random
// text made of the bytes the rules act on: the same results, the same text in the buffer (the bytes
// past its terminator are the reader's own), the same file position and the same sequence of reads
// and seeks seen by an installed read and seek routine.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/kernel_services.h"
#include "kernel/testing.h"
#include "lines_plain.h"
#include "psread/lines.h"
#include "psread/psread.h"
#include "scratch_handle.h"
#include "support/files.h"

namespace {

// Every read and seek made through the kernel while installed, with what it gave.
std::string calls;
ReadRoutine kernelRead = nullptr;
SeekRoutine kernelSeek = nullptr;

int32_t EPS_CALL tracingRead(int32_t handle, void* buffer, uint32_t count) {
    const int32_t got = kernelRead(handle, buffer, count);
    if (count == 1 && got == 1) {
        calls += static_cast<char>(*static_cast<uint8_t*>(buffer));
    } else {
        calls += "<read " + std::to_string(count) + ":" + std::to_string(got) + ">";
    }
    return got;
}

int32_t EPS_CALL tracingSeek(int32_t handle, int32_t offset, int32_t origin) {
    const int32_t reached = kernelSeek(handle, offset, origin);
    calls += "<seek " + std::to_string(offset) + "," + std::to_string(origin) + ":" +
             std::to_string(reached) + ">";
    return reached;
}

// One reader call on `handle` with the tracing routines installed: its result, and the reads
// and seeks it made.
template <typename Reader>
int32_t tracedCall(int32_t handle, char* line, Reader reader, std::string* trace) {
    KrnIoRoutines io;
    krnTestDefaultIo(&io);
    kernelRead = io.read;
    kernelSeek = io.seek;
    ReadRoutine read = tracingRead;
    SeekRoutine seek = tracingSeek;
    calls.clear();
    krnExchangeIo(nullptr, &read, nullptr, &seek, nullptr);
    const int32_t result = reader(handle, line);
    krnExchangeIo(nullptr, &read, nullptr, &seek, nullptr);
    *trace = calls;
    return result;
}

// Random text from the bytes the rules act on, with words that close definitions, digits
// after slashes, bytes from 128 up, NULs, and now and then a run long enough for the limit.
std::string randomText(std::mt19937& random) {
    static const char* const pieces[] = {
        "/",    "/",   "{",        "}",    " ",    " ",          "\t",
        "\r\n", "\n",  "\n",       "\r",   "def",  "de",         "f",
        "bd",   "ed",  "bind def", "a",    "x",    "1",          "2",
        "0",    "%",   "\x80",     "\xC3", "\0",   "image",      "A",
        ".",    "bdd", "e",        "d",    " def", "/x /y ed\n", "/a 1 def /b 2 def\n"};
    const size_t pieceCount = sizeof pieces / sizeof pieces[0];
    std::uniform_int_distribution<size_t> pick(0, pieceCount - 1);
    std::uniform_int_distribution<int> length(0, 400);
    std::uniform_int_distribution<int> longRun(0, 150);
    std::string text;
    const int count = length(random);
    for (int i = 0; i < count; ++i) {
        const char* piece = pieces[pick(random)];
        text += *piece == '\0' ? std::string(1, '\0') : std::string(piece);
        if (longRun(random) == 0)
            text += std::string(static_cast<size_t>(length(random)) * 13, 'q');
    }
    return text;
}

TEST(LogicalLineReader, MatchesTheStepByStepRulesOnRandomText) {
    const char* const abbreviations[] = {"", "bd", "ed", "f", "def", "d", "x1"};
    std::mt19937 random(20260101);
    for (int round = 0; round < 120; ++round) {
        std::string text;
        for (int part = 0; part < 8; ++part) text += randomText(random);
        const char* abbreviation = abbreviations[round % 7];
        const std::string path = testing_support::writeScratchFile("random-lines.ps", text);
        // The reference and the reader go through the file side by side, each on its own
        // handle and buffer.
        const int32_t expectedHandle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
        const int32_t actualHandle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
        ASSERT_GE(expectedHandle, 0);
        ASSERT_GE(actualHandle, 0);
        // Exactly the working buffer, so that the sanitizer sees any write past it.
        std::vector<char> expectedLine(kWorkingBufferSize, 'X'),
            actualLine(kWorkingBufferSize, 'X');
        expectedLine[0] = actualLine[0] = '\0';
        const auto fileSize = static_cast<int32_t>(text.size());
        // Bounded: every call reads at least one byte until the end of the file.
        const auto abbreviationLength = static_cast<uint32_t>(strlen(abbreviation));
        for (int32_t call = 0; call <= fileSize; ++call) {
            std::string expectedTrace, actualTrace;
            uint32_t expectedLength = 0, actualLength = 0;
            const int32_t expected = tracedCall(
                expectedHandle, expectedLine.data(),
                [&](int32_t h, char* line) {
                    return readLogicalLinePlain(h, line, abbreviation, abbreviationLength,
                                                &expectedLength);
                },
                &expectedTrace);
            const int32_t actual = tracedCall(
                actualHandle, actualLine.data(),
                [&](int32_t h, char* line) {
                    return readLogicalLineMeasured(h, line, abbreviation, abbreviationLength,
                                                   &actualLength);
                },
                &actualTrace);
            ASSERT_EQ(actual, expected) << "round " << round << " call " << call;
            ASSERT_EQ(actualLength, expectedLength) << "round " << round << " call " << call;
            // The text and its terminator (it may hold NULs of its own); with nothing stored,
            // the previous text.
            const size_t compared =
                expectedLength > 0 ? expectedLength + 1 : strlen(expectedLine.data()) + 1;
            ASSERT_EQ(std::string(actualLine.data(), compared),
                      std::string(expectedLine.data(), compared))
                << "round " << round << " call " << call;
            ASSERT_EQ(actualTrace, expectedTrace) << "round " << round << " call " << call;
            const int32_t position = krnSeek(expectedHandle, 0, kSeekCurrent);
            ASSERT_EQ(krnSeek(actualHandle, 0, kSeekCurrent), position) << "round " << round;
            if (position >= fileSize) break;
        }
        krnClose(expectedHandle);
        krnClose(actualHandle);
    }
}

// The last token's start, found eight bytes at a time, against the rule read one byte at a
// time: every length, a space at every place, and bytes that differ from a space by one bit.
TEST(LastTokenStart, MatchesTheByteByByteRule) {
    const char alphabet[] = {' ', ' ', 'a', '\xA0', '\0', '!', '\x7F', '\xFF'};
    std::mt19937 random(5);
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
    for (int round = 0; round < 20000; ++round) {
        const size_t length = static_cast<size_t>(round % 41);
        std::string text(length, 'x');
        for (char& c : text) c = alphabet[pick(random)];
        uint32_t expected = 0;
        for (size_t i = length; i-- > 1;) {
            if (text[i] == ' ') {
                expected = static_cast<uint32_t>(i + 1);
                break;
            }
        }
        // Exactly the text's bytes, so that the sanitizer sees any read outside them.
        std::vector<char> exact(text.begin(), text.end());
        ASSERT_EQ(lastTokenStart(exact.data(), static_cast<uint32_t>(length)), expected)
            << "round " << round;
    }
}

// The measured form gives the stored length, for lines and for what stays after -1.
TEST(LogicalLineReader, MeasuredFormGivesTheStoredLength) {
    ScratchHandle file("measured.ps", "/a 1 def /b 2 def\n  abc\n/x {y} bd\nend");
    std::vector<char> line(kWorkingBufferSize);
    const char* expected[] = {"/a 1 def", " /b 2 def", "  abc", "/x y bd", "end"};
    for (const char* text : expected) {
        uint32_t length = 9999;
        const int32_t result =
            readLogicalLineMeasured(file.handle(), line.data(), "bd", 2, &length);
        EXPECT_EQ(result, strcmp(text, "end") == 0 ? -1 : 1) << text;
        EXPECT_STREQ(line.data(), text);
        EXPECT_EQ(length, strlen(text));
    }
}

}  // namespace
