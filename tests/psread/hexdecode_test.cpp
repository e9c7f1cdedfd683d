#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "psread/hexdecode.h"

namespace {

// The plain rule, one byte at a time: digits (either case) make nibbles, all else is passed over.
std::vector<uint8_t> referenceDecode(const std::string& text, size_t rowBytes, size_t rows) {
    std::vector<uint8_t> out(rowBytes * rows, 0);
    size_t d = 0;
    for (unsigned char c : text) {
        if (d == 2 * out.size()) break;
        int value;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else {
            continue;
        }
        if (d % 2 == 0) {
            out[d / 2] = static_cast<uint8_t>(value << 4);
        } else {
            out[d / 2] = static_cast<uint8_t>(out[d / 2] | value);
        }
        ++d;
    }
    return out;
}

// Hex text for `bytes` in lines of `lineDigits` digits that run on across rows, with the given
// line end, some digits in lower case and, when asked, stray bytes that are not digits.
std::string encode(const std::vector<uint8_t>& bytes, size_t lineDigits, const std::string& lineEnd,
                   bool strayBytes, std::mt19937& random) {
    static const char upper[] = "0123456789ABCDEF";
    static const char lower[] = "0123456789abcdef";
    std::string text;
    size_t inLine = 0;
    std::uniform_int_distribution<int> percent(0, 99);
    for (uint8_t byte : bytes) {
        for (int nibble : {byte >> 4, byte & 15}) {
            text += percent(random) < 30 ? lower[nibble] : upper[nibble];
            if (strayBytes && percent(random) < 3) text += "\t \x01\xFFGz%"[percent(random) % 7];
            if (++inLine == lineDigits) {
                text += lineEnd;
                inLine = 0;
            }
        }
    }
    return text + lineEnd;
}

const char* formName(HexDecoder decoder) {
    switch (decoder) {
        case HexDecoder::Portable: return "Portable";
        case HexDecoder::Sse2: return "Sse2";
        case HexDecoder::Avx2: return "Avx2";
    }
    return "Unknown";
}

// Each form is a case of its own, skipped where this processor or build lacks it.
class HexDecoderForm : public testing::TestWithParam<HexDecoder> {
protected:
    void SetUp() override {
        if (!hexDecoderAvailable(GetParam())) {
            GTEST_SKIP() << formName(GetParam()) << " is not available here";
        }
    }
};

std::string formParamName(const testing::TestParamInfo<HexDecoder>& info) {
    return formName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Forms, HexDecoderForm,
                         testing::Values(HexDecoder::Portable, HexDecoder::Sse2, HexDecoder::Avx2),
                         formParamName);

// The forms that are measured against the portable one.
class HexDecoderVectorForm : public HexDecoderForm {};

INSTANTIATE_TEST_SUITE_P(Forms, HexDecoderVectorForm,
                         testing::Values(HexDecoder::Sse2, HexDecoder::Avx2), formParamName);

enum : size_t { kGuardBytes = 64 };

// Feeds the text in pieces of random size, as reads of any chunk size would, row by row. Each row
// is decoded into a buffer with guard bytes after it, which must stay as they were.
std::vector<uint8_t> chunkedDecode(HexDecoder decoder, const std::string& text, size_t rowBytes,
                                   size_t rows, size_t maxPiece, std::mt19937& random) {
    std::vector<uint8_t> out(rowBytes * rows, 0xEE);
    std::uniform_int_distribution<size_t> pieceSize(1, maxPiece);
    const auto* input = reinterpret_cast<const uint8_t*>(text.data());
    const std::vector<uint8_t> guard(kGuardBytes, 0xEE);
    size_t position = 0, pieceEnd = 0;
    for (size_t row = 0; row < rows; ++row) {
        std::vector<uint8_t> buffer(rowBytes + kGuardBytes, 0xEE);
        uint32_t digits = 0;
        const auto wanted = static_cast<uint32_t>(2 * rowBytes);
        while (digits < wanted) {
            if (position == pieceEnd) {
                if (position == text.size()) return out;
                pieceEnd = std::min(text.size(), position + pieceSize(random));
            }
            position += decodeHexDigitsWith(decoder, input + position,
                                            static_cast<uint32_t>(pieceEnd - position),
                                            buffer.data(), wanted, &digits);
        }
        EXPECT_TRUE(std::equal(guard.begin(), guard.end(), buffer.begin() + rowBytes)) << row;
        std::copy(buffer.begin(), buffer.begin() + rowBytes, out.begin() + row * rowBytes);
    }
    return out;
}

// Each form against the plain rule.
TEST_P(HexDecoderForm, AgreesWithThePlainRuleOnRandomText) {
    const HexDecoder decoder = GetParam();
    std::mt19937 random(20261222);
    const size_t lineDigits[] = {120, 78, 64, 7, 1000000};
    const std::string lineEnds[] = {"\r\n", "\n"};
    for (int round = 0; round < 200; ++round) {
        // Some rows long enough for many whole lines, so that line layouts repeat within a row.
        std::uniform_int_distribution<size_t> rowBytesOf(1, round % 8 == 6 ? 3000 : 300),
            rowsOf(1, 12);
        const size_t rowBytes = rowBytesOf(random), rows = rowsOf(random);
        std::vector<uint8_t> bytes(rowBytes * rows);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        const std::string text =
            encode(bytes, lineDigits[round % 5], lineEnds[round % 2], round % 3 == 0, random);
        const size_t maxPiece = round % 4 == 0 ? 1 : round % 4 == 1 ? 7 : 5000;
        const std::vector<uint8_t> expected = referenceDecode(text, rowBytes, rows);
        ASSERT_EQ(expected, bytes);  // the encoding is what the plain rule reads back
        ASSERT_EQ(chunkedDecode(decoder, text, rowBytes, rows, maxPiece, random), expected)
            << round;
    }
}

// Each byte value in each lane of the vector blocks, among digits of both cases: values next to
// the digit and letter ranges, and those that differ from a digit by the case bit or the top bit,
// are where a vector classification would go wrong.
TEST_P(HexDecoderForm, PassesOverEveryOtherByteInEveryLane) {
    const HexDecoder decoder = GetParam();
    std::string digits;
    for (int i = 0; i < 200; ++i) digits += "0123456789ABCDEFabcdef"[i % 22];
    for (int value = 0; value < 256; ++value) {
        for (size_t lane = 0; lane < 130; ++lane) {
            std::string text = digits;
            text[lane] = static_cast<char>(value);
            const std::vector<uint8_t> expected = referenceDecode(text, 90, 1);
            std::vector<uint8_t> row(90 + kGuardBytes, 0xEE);
            uint32_t count = 0;
            decodeHexDigitsWith(decoder, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()), row.data(), 180, &count);
            ASSERT_TRUE(
                std::all_of(row.begin() + 90, row.end(), [](uint8_t b) { return b == 0xEE; }));
            row.resize(90);
            ASSERT_EQ(row, expected) << value << " " << lane;
        }
    }
}

// A row of `blocks` times 16 digits and `last` after them, then the line break and the next
// row's digits.
struct RowEndCase {
    std::string text;
    uint32_t wanted;
    std::vector<uint8_t> expected;
};

RowEndCase rowEndCase(size_t blocks, const std::string& last) {
    const std::string sixteen = "0123456789ABCDEF";
    const std::vector<uint8_t> bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::string digits;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < blocks; ++i) {
        digits += sixteen;
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    digits += last;
    if (!last.empty()) expected.push_back(0xFF);
    return {digits + "\r\nEE" + std::string(64, '7'), static_cast<uint32_t>(digits.size()),
            expected};
}

// The line break after a row's last digit, and what follows, stay for the next row: for a row
// shorter than a vector block, for one that ends inside its second block and for one that ends
// with a whole 64-digit block.
const struct {
    size_t blocks;
    const char* last;
} kRowEnds[] = {{2, "fF"}, {6, "fF"}, {4, ""}};

TEST_P(HexDecoderForm, StopsAtTheRowsEndAndCountsWhatItTook) {
    for (const auto& rowEnd : kRowEnds) {
        const size_t blocks = rowEnd.blocks;
        const RowEndCase c = rowEndCase(blocks, rowEnd.last);
        std::vector<uint8_t> row(c.expected.size(), 0);
        uint32_t count = 0;
        const uint32_t used =
            decodeHexDigitsWith(GetParam(), reinterpret_cast<const uint8_t*>(c.text.data()),
                                static_cast<uint32_t>(c.text.size()), row.data(), c.wanted, &count);
        EXPECT_EQ(count, c.wanted);
        EXPECT_EQ(used, c.wanted) << blocks;
        EXPECT_EQ(row, c.expected);
    }
}

// The same for the decoder the loads use, whichever form it is.
TEST(HexDecoder, TheFastestFormStopsAtTheRowsEnd) {
    for (const auto& rowEnd : kRowEnds) {
        const size_t blocks = rowEnd.blocks;
        const RowEndCase c = rowEndCase(blocks, rowEnd.last);
        std::vector<uint8_t> row(c.expected.size(), 0);
        uint32_t count = 0;
        EXPECT_EQ(
            decodeHexDigits(reinterpret_cast<const uint8_t*>(c.text.data()),
                            static_cast<uint32_t>(c.text.size()), row.data(), c.wanted, &count),
            c.wanted)
            << blocks;
        EXPECT_EQ(count, c.wanted);
        EXPECT_EQ(row, c.expected);
    }
}

// One call of a row's decoding, as the loader makes it: where the input piece started, how much
// of it the call took, and the row's digit count after it.
struct DecodeCall {
    size_t position;
    uint32_t consumed;
    uint32_t digits;
    bool operator==(const DecodeCall& other) const {
        return position == other.position && consumed == other.consumed && digits == other.digits;
    }
};

struct DecodeTrace {
    std::vector<DecodeCall> calls;
    std::vector<uint8_t> rows;  // each row as it stood when whole, then its guard bytes
};

// Decodes `rows` rows of `rowBytes` from `text` in the pieces that end at `pieceEnds`, recording
// every call.
DecodeTrace traceDecode(HexDecoder decoder, const std::string& text, size_t rowBytes, size_t rows,
                        const std::vector<size_t>& pieceEnds) {
    DecodeTrace trace;
    const auto* input = reinterpret_cast<const uint8_t*>(text.data());
    size_t position = 0, piece = 0;
    for (size_t row = 0; row < rows && piece < pieceEnds.size(); ++row) {
        std::vector<uint8_t> buffer(rowBytes + kGuardBytes, 0xEE);
        uint32_t digits = 0;
        const auto wanted = static_cast<uint32_t>(2 * rowBytes);
        while (digits < wanted && piece < pieceEnds.size()) {
            const uint32_t consumed = decodeHexDigitsWith(
                decoder, input + position, static_cast<uint32_t>(pieceEnds[piece] - position),
                buffer.data(), wanted, &digits);
            trace.calls.push_back({position, consumed, digits});
            position += consumed;
            if (position == pieceEnds[piece]) ++piece;
        }
        trace.rows.insert(trace.rows.end(), buffer.begin(), buffer.end());
    }
    return trace;
}

// Each vector form against the portable one on the same inputs fed in the same pieces: every
// call must take as many bytes and leave as many digits, and every row must come out the same
// with the bytes after it untouched. The cases are the block edges of the forms (rows and lines
// of 15 to 65 digits, a line break right after a whole 64-digit block), stray bytes between
// digits, and pieces from one byte to the whole text.
TEST_P(HexDecoderVectorForm, GivesWhatThePortableFormGives) {
    struct Case {
        const char* name;
        size_t rowBytes;
        size_t rows;
        size_t lineDigits;
        const char* lineEnd;
        bool strayBytes;
        size_t piece;  // largest piece; 0: the whole text at once
    };
    const Case cases[] = {
        {"one byte a row", 1, 40, 120, "\r\n", false, 0},
        {"rows below a block", 7, 30, 120, "\r\n", false, 0},
        {"rows of 15 to 17 bytes", 15, 20, 16, "\n", false, 0},
        {"rows of a half block", 16, 20, 64, "\r\n", false, 0},
        {"rows just past a half block", 17, 20, 78, "\n", false, 0},
        {"rows of a block", 32, 20, 64, "\n", false, 0},
        {"rows just past a block", 33, 20, 65, "\r\n", false, 0},
        {"writer's layout", 1000, 6, 120, "\r\n", false, 0},
        {"lines of 64 digits", 1000, 6, 64, "\n", false, 0},
        {"lines of 63 digits", 700, 6, 63, "\r\n", false, 0},
        {"short lines", 300, 6, 7, "\n", false, 0},
        {"one long line", 3000, 3, 1000000, "\n", false, 0},
        {"stray bytes", 500, 8, 120, "\r\n", true, 0},
        {"one-byte pieces", 200, 4, 120, "\r\n", true, 1},
        {"pieces below a block", 400, 4, 78, "\n", false, 31},
        {"pieces of about a wide block", 800, 4, 120, "\r\n", true, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(static_cast<uint32_t>(c.rowBytes * 131 + c.lineDigits));
        std::vector<uint8_t> bytes(c.rowBytes * c.rows);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        const std::string text = encode(bytes, c.lineDigits, c.lineEnd, c.strayBytes, random);
        std::vector<size_t> pieceEnds;
        std::uniform_int_distribution<size_t> pieceSize(1, c.piece == 0 ? 1 : c.piece);
        for (size_t end = 0; end < text.size();) {
            end = c.piece == 0 ? text.size() : std::min(text.size(), end + pieceSize(random));
            pieceEnds.push_back(end);
        }
        const DecodeTrace plain =
            traceDecode(HexDecoder::Portable, text, c.rowBytes, c.rows, pieceEnds);
        const DecodeTrace form = traceDecode(GetParam(), text, c.rowBytes, c.rows, pieceEnds);
        ASSERT_EQ(form.calls.size(), plain.calls.size());
        for (size_t i = 0; i < plain.calls.size(); ++i) {
            ASSERT_EQ(form.calls[i], plain.calls[i])
                << "call " << i << " at " << plain.calls[i].position;
        }
        EXPECT_EQ(form.rows, plain.rows);
    }
}

#if defined(EPSFILT_PORTABLE_ONLY)
// A build that forces the portable forms has no other, so that the plain loop is what every load
// uses.
TEST(HexDecoder, APortableOnlyBuildHasThePortableDecoderAlone) {
    EXPECT_TRUE(hexDecoderAvailable(HexDecoder::Portable));
    EXPECT_FALSE(hexDecoderAvailable(HexDecoder::Sse2));
    EXPECT_FALSE(hexDecoderAvailable(HexDecoder::Avx2));
}
#endif

}  // namespace
