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

const HexDecoder kDecoders[] = {HexDecoder::Portable, HexDecoder::Sse2, HexDecoder::Avx2};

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

// Every form this processor runs, against the plain rule.
TEST(HexDecoder, AgreesWithThePlainRuleOnRandomText) {
    for (HexDecoder decoder : kDecoders) {
        if (!hexDecoderAvailable(decoder)) continue;
        SCOPED_TRACE(static_cast<int>(decoder));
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
}

// Each byte value in each lane of the vector blocks, among digits of both cases: values next to
// the digit and letter ranges, and those that differ from a digit by the case bit or the top bit,
// are where a vector classification would go wrong.
TEST(HexDecoder, PassesOverEveryOtherByteInEveryLane) {
    std::string digits;
    for (int i = 0; i < 200; ++i) digits += "0123456789ABCDEFabcdef"[i % 22];
    for (HexDecoder decoder : kDecoders) {
        if (!hexDecoderAvailable(decoder)) continue;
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
                ASSERT_EQ(row, expected)
                    << static_cast<int>(decoder) << " " << value << " " << lane;
            }
        }
    }
}

// The line break after a row's last digit, and what follows, stay for the next row: for a row
// shorter than a vector block and for one that ends inside its second block.
TEST(HexDecoder, StopsAtTheRowsEndAndCountsWhatItTook) {
    const std::string sixteen = "0123456789ABCDEF";
    const std::string tail = "\r\nEE" + std::string(64, '7');
    const std::vector<uint8_t> bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (size_t blocks : {2, 6}) {
        std::string digits;
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < blocks; ++i) {
            digits += sixteen;
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        digits += "fF";
        expected.push_back(0xFF);
        const std::string text = digits + tail;
        const auto wanted = static_cast<uint32_t>(digits.size());
        for (HexDecoder decoder : kDecoders) {
            if (!hexDecoderAvailable(decoder)) continue;
            std::vector<uint8_t> row(expected.size(), 0);
            uint32_t count = 0;
            const uint32_t used =
                decodeHexDigitsWith(decoder, reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<uint32_t>(text.size()), row.data(), wanted, &count);
            EXPECT_EQ(count, wanted);
            EXPECT_EQ(used, wanted) << static_cast<int>(decoder) << " " << blocks;
            EXPECT_EQ(row, expected);
        }
        std::vector<uint8_t> row(expected.size(), 0);
        uint32_t count = 0;
        EXPECT_EQ(decodeHexDigits(reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<uint32_t>(text.size()), row.data(), wanted, &count),
                  wanted);
        EXPECT_EQ(row, expected);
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
