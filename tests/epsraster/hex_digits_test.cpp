// The hex digit count that finds where readhexstring data end, against a count by the C
// library's own classification, on every byte value and at every length and alignment.
#include "epsraster/hex_digits.h"

#include <ctype.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace epsraster {
namespace {

uint64_t libraryCount(const uint8_t* text, size_t size) {
    uint64_t digits = 0;
    for (size_t i = 0; i < size; ++i) digits += isxdigit(text[i]) ? 1 : 0;
    return digits;
}

TEST(HexDigits, EveryByteValueIsClassifiedAsTheLibraryDoes) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    EXPECT_EQ(countHexDigits(all.data(), all.size()), 22u);
    for (size_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        // Each value alone and in a full block of its own.
        std::vector<uint8_t> block(32, all[i]);
        EXPECT_EQ(countHexDigits(block.data(), block.size()), libraryCount(block.data(), 32));
    }
}

TEST(HexDigits, AnyLengthAndAlignment) {
    std::mt19937 random(5);
    // Mostly digits, with the white space and the bytes next to the digit ranges mixed in.
    const uint8_t alphabet[] = {'0', '5', '9', 'a',  'f',  'A',  'F',  '/',  ':',  '@', 'G',
                                '`', 'g', ' ', '\n', '\r', 0x00, 0x80, 0xB0, 0xE1, 0xFF};
    std::vector<uint8_t> text(4096);
    for (uint8_t& c : text) c = alphabet[random() % sizeof alphabet];
    for (size_t start = 0; start < 17; ++start)
        for (size_t length = 0; length + start <= 300; ++length)
            ASSERT_EQ(countHexDigits(text.data() + start, length),
                      libraryCount(text.data() + start, length))
                << start << " " << length;
    EXPECT_EQ(countHexDigits(text.data(), text.size()), libraryCount(text.data(), text.size()));
    EXPECT_EQ(countHexDigitsPlain(text.data(), text.size()),
              libraryCount(text.data(), text.size()));
}

}  // namespace
}  // namespace epsraster
