// The hex digit count that finds where readhexstring data end and the decoding that pairs the
// digits, in every form the processor has: the count against the C library's own
// classification, the decoding against a pairing written out here, on every byte value and at
// every length, alignment and room.
#include "epsraster/hex_digits.h"

#include <ctype.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace epsraster {
namespace {

const HexForm kForms[] = {HexForm::Plain, HexForm::Sse2, HexForm::Avx2};

uint64_t libraryCount(const uint8_t* text, size_t size) {
    uint64_t digits = 0;
    for (size_t i = 0; i < size; ++i) digits += isxdigit(text[i]) ? 1 : 0;
    return digits;
}

// The bytes the digits of `text` pair into, a leftover digit dropped, by the C library's
// classification and strtol.
std::vector<uint8_t> libraryPairs(const uint8_t* text, size_t size) {
    std::string digits;
    for (size_t i = 0; i < size; ++i)
        if (isxdigit(text[i])) digits += static_cast<char>(text[i]);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(strtol(digits.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// Text mostly of digits, with the white space and the bytes next to the digit ranges mixed in
// one byte in `spread`.
std::vector<uint8_t> mixedText(size_t size, unsigned spread, unsigned seed) {
    std::mt19937 random(seed);
    const uint8_t digits[] = "0123456789abcdefABCDEF";
    const uint8_t others[] = {'/',  ':',  '@',  'G',  '`',  'g',  ' ',  '\n', '\r',
                              0x00, 0x80, 0xB0, 0xC6, 0xE1, 0xFF, 0x70, 0x7B};
    std::vector<uint8_t> text(size);
    for (uint8_t& c : text)
        c = random() % spread == 0 ? others[random() % sizeof others] : digits[random() % 22];
    return text;
}

TEST(HexDigits, EveryByteValueIsClassifiedAsTheLibraryDoes) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (HexForm form : kForms) {
        SCOPED_TRACE(static_cast<int>(form));
        EXPECT_EQ(countHexDigitsWith(form, all.data(), all.size()), 22u);
        for (size_t i = 0; i < 256; ++i) {
            SCOPED_TRACE(i);
            // Each value alone, in a full block of its own, and inside a block of digits, where
            // the decoding must pass over it or pair it.
            std::vector<uint8_t> block(64, all[i]);
            EXPECT_EQ(countHexDigitsWith(form, block.data(), block.size()),
                      libraryCount(block.data(), 64));
            std::vector<uint8_t> among(130, 'F');
            among[37] = all[i];
            std::vector<uint8_t> out(65, 0);
            int high = -1;
            size_t used = 0;
            size_t made = decodeHexDigitsWith(form, among.data(), among.size(), out.data(),
                                              out.size(), high, used);
            std::vector<uint8_t> expected = libraryPairs(among.data(), among.size());
            out.resize(made);
            EXPECT_EQ(out, expected);
            EXPECT_EQ(used, among.size());
            EXPECT_EQ(high, isxdigit(all[i]) ? -1 : 0xF);
        }
    }
}

TEST(HexDigits, CountsAnyLengthAndAlignment) {
    std::vector<uint8_t> text = mixedText(4096, 2, 5);
    for (HexForm form : kForms) {
        SCOPED_TRACE(static_cast<int>(form));
        for (size_t start = 0; start < 33; ++start)
            for (size_t length = 0; length + start <= 300; ++length)
                ASSERT_EQ(countHexDigitsWith(form, text.data() + start, length),
                          libraryCount(text.data() + start, length))
                    << start << " " << length;
        EXPECT_EQ(countHexDigitsWith(form, text.data(), text.size()),
                  libraryCount(text.data(), text.size()));
    }
    EXPECT_EQ(countHexDigits(text.data(), text.size()), libraryCount(text.data(), text.size()));
}

// Stretches cut anywhere and rooms of any size: the pairs come out whole and in order, a pair
// begun at a stretch's end carried to the next, and a full room stops right after the digit
// that filled it.
TEST(HexDigits, DecodesInPiecesOfAnyLengthAndRoom) {
    for (unsigned spread : {2u, 9u, 70u, 100000u}) {
        std::vector<uint8_t> text = mixedText(3000, spread, spread);
        std::vector<uint8_t> expected = libraryPairs(text.data(), text.size());
        for (HexForm form : kForms) {
            for (size_t piece : {1u, 7u, 31u, 32u, 33u, 64u, 65u, 200u, 3000u}) {
                for (size_t room : {1u, 15u, 16u, 17u, 32u, 33u, 100u, 2000u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << static_cast<int>(form) << " spread " << spread << " piece "
                                 << piece << " room " << room);
                    std::vector<uint8_t> out;
                    std::vector<uint8_t> buffer(room);
                    int high = -1;
                    size_t at = 0;
                    while (at < text.size()) {
                        size_t stretch = piece < text.size() - at ? piece : text.size() - at;
                        size_t used = 0;
                        size_t made = decodeHexDigitsWith(form, text.data() + at, stretch,
                                                          buffer.data(), room, high, used);
                        ASSERT_LE(used, stretch);
                        ASSERT_LE(made, room);
                        if (made == room && used > 0) {
                            ASSERT_TRUE(isxdigit(text[at + used - 1]));
                            ASSERT_EQ(high, -1);
                        } else {
                            ASSERT_EQ(used, stretch);
                        }
                        out.insert(out.end(), buffer.begin(),
                                   buffer.begin() + static_cast<ptrdiff_t>(made));
                        at += used;
                    }
                    ASSERT_EQ(out, expected);
                }
            }
        }
    }
}

// Lines of digits as programs write them, the room of a row at a time: the blocks' common
// case, with the pair split by a line end where a line holds an odd count.
TEST(HexDigits, DecodesLinesOfDigitsRowByRow) {
    std::mt19937 random(11);
    for (size_t line : {64u, 72u, 77u, 78u, 120u, 255u}) {
        std::string text;
        for (size_t i = 0; i < 20000; ++i) {
            text += "0123456789abcdefABCDEF"[random() % 22];
            if (i % line == line - 1) text += i % 2 ? "\r\n" : "\n";
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
        std::vector<uint8_t> expected = libraryPairs(bytes, text.size());
        for (HexForm form : kForms) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(form) << " line " << line);
            std::vector<uint8_t> out(expected.size() + 64, 0xAA);
            size_t at = 0, made = 0;
            int high = -1;
            while (made < expected.size()) {
                size_t room = expected.size() - made < 999 ? expected.size() - made : 999;
                size_t used = 0;
                size_t got = decodeHexDigitsWith(form, bytes + at, text.size() - at,
                                                 out.data() + made, room, high, used);
                ASSERT_EQ(got, room);
                made += got;
                at += used;
            }
            // Nothing past the rows was written.
            EXPECT_EQ(out[expected.size()], 0xAA);
            out.resize(expected.size());
            EXPECT_EQ(out, expected);
        }
    }
}

// ASCIIHexDecode's form: digits and white space of every kind, then a byte that is neither at
// any place (its marker, a letter past 'f', a byte past ASCII, alone or after a line end): the
// pairs before it, and the text taken up to it, not past it.
TEST(HexDigits, TextStopsBeforeTheFirstByteNeitherDigitNorSpace) {
    std::mt19937 random(17);
    const char spaces[] = {' ', '\t', '\r', '\n', '\f', '\0'};
    std::string body;
    for (size_t i = 0; i < 700; ++i) {
        body += "0123456789abcdefABCDEF"[random() % 22];
        if (random() % 40 == 0) {
            size_t run = 1 + random() % 3;
            for (size_t k = 0; k < run; ++k) body += spaces[random() % sizeof spaces];
        }
    }
    for (HexForm form : kForms) {
        for (const char* stop : {">", "G", "\x80", "\n>", " z", "\r\n\x01"}) {
            for (size_t place = 0; place < 400; ++place) {
                std::string text = body.substr(0, place) + stop + body.substr(place);
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
                size_t end = place;
                while (end < text.size() && (isxdigit(bytes[end]) || bytes[end] == ' ' ||
                                             bytes[end] == '\n' || bytes[end] == '\r'))
                    ++end;
                std::vector<uint8_t> expected = libraryPairs(bytes, end);
                std::vector<uint8_t> out(text.size());
                int high = -1;
                size_t used = 0;
                size_t made =
                    decodeHexTextWith(form, bytes, text.size(), out.data(), out.size(), high, used);
                out.resize(made);
                ASSERT_EQ(used, end) << static_cast<int>(form) << " " << place;
                ASSERT_EQ(out, expected) << static_cast<int>(form) << " " << place;
                bool odd = countHexDigitsPlain(bytes, end) % 2 == 1;
                ASSERT_EQ(high >= 0, odd) << static_cast<int>(form) << " " << place;
            }
        }
    }
}

}  // namespace
}  // namespace epsraster
