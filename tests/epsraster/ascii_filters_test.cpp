// ASCIIHexDecode and ASCII85Decode: tables of text and the bytes it holds (the ASCII85 ones
// written by Python's base64.a85encode), then round trips through a small encoder of the test's
// own over every group length.
#include <gtest/gtest.h>

#include "filter_support.h"

namespace {

using epsraster::FilterKind;
using epsraster::FilterParameters;
using namespace filter_tests;

struct TextCase {
    const char* name;
    std::string text;
    const char* expected;  // hexadecimal
    int64_t inputUsed;
};

TEST(AsciiHexDecode, GivesTheBytesOfItsDigits) {
    const TextCase cases[] = {
        {"plain", "48656c6c6f>", "48656c6c6f", 11},
        {"white space and either case", " 48 65\n6C\t6c\r\n6F\f>tail", "48656c6c6f", 18},
        {"NUL is white space", std::string("41\0 42>", 7), "4142", 7},
        {"an odd last digit is followed by 0", "123>", "1230", 4},
        {"an odd last digit before space", "1 2 3 >", "1230", 7},
        {"digits split by spaces", "4 1 4 2>", "4142", 8},
        {"the input's end ends the data", "4142", "4142", 4},
        {"an odd digit at the input's end", "414", "4140", 3},
        {"only the marker", ">", "", 1},
        {"nothing", "", "", 0},
        {"text after the marker stays", "00>ff>", "00", 3},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(FilterKind::AsciiHex, FilterParameters(), bytesOf(c.text), hex(c.expected),
                      c.inputUsed);
    }
}

TEST(AsciiHexDecode, RefusesAnythingButDigitsAndSpace) {
    const struct {
        std::string text;
        const char* problem;
    } cases[] = {
        {"41x2>", "'x', which is not a hexadecimal digit"},
        {"41 g>", "'g'"},
        {"4\x01", "byte 0x01"},
        {"~>", "'~'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectDamaged(FilterKind::AsciiHex, FilterParameters(), bytesOf(c.text), c.problem);
    }
}

TEST(Ascii85Decode, GivesTheBytesOfItsGroups) {
    const TextCase cases[] = {
        {"a whole group and a short one", "87cURDZ~>", "48656c6c6f", 9},
        {"z is four zeros", "z~>", "00000000", 3},
        {"z then a short group", "z!<~>", "0000000001", 5},
        {"three bytes", "@:E^~>", "616263", 6},
        {"two bytes", "@:B~>", "6162", 5},
        {"one byte", "@/~>", "61", 4},
        {"the largest group", "s8W-!~>", "ffffffff", 7},
        {"white space anywhere", "9jqo^ Blb\nD-B\r\nleB1DJ+*\t+F(f,q\n~>",
         "4d616e2069732064697374696e67756973686564", 33},
        // Accepted though unusual: a line end between '~' and '>'.
        {"the marker split by a line end", "@/~\n>", "61", 5},
        {"the input's end ends the data", "87cURDZ", "48656c6c6f", 7},
        {"text after the marker stays", "@/~>@/~>", "61", 4},
        {"only the marker", "~>", "", 2},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(FilterKind::Ascii85, FilterParameters(), bytesOf(c.text), hex(c.expected),
                      c.inputUsed);
    }
}

TEST(Ascii85Decode, RefusesDamagedGroups) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"87z~>", "'z' inside a group"},
        {"87cv~>", "'v', which is not an ASCII85 digit"},
        {"87cUR{~>", "'{'"},
        {"@/~x", "'~' without the '>'"},
        {"@/~", "'~' without the '>'"},
        {"87cUR!~>", "a lone digit"},
        {"s8W-\"~>", "past 2^32"},
        {"uuuuu~>", "past 2^32"},
        {"uu~>", "past 2^32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectDamaged(FilterKind::Ascii85, FilterParameters(), bytesOf(c.text), c.problem);
    }
}

// A byte outside the digits at each place of a whole group, where the groups are read five bytes
// at a time, is refused as the byte-at-a-time reading refuses it.
TEST(Ascii85Decode, RefusesAnyOtherByteAtEveryPlaceOfAGroup) {
    const struct {
        char byte;
        const char* problem;
    } cases[] = {
        {'v', "'v', which is not an ASCII85 digit"},
        {'y', "'y', which is not an ASCII85 digit"},
        {'{', "'{', which is not an ASCII85 digit"},
        {'\x7f', "byte 0x7F, which is not an ASCII85 digit"},
        {'\x80', "byte 0x80, which is not an ASCII85 digit"},
        {'\xff', "byte 0xFF, which is not an ASCII85 digit"},
        {'\x1f', "byte 0x1F, which is not an ASCII85 digit"},
        {'\x01', "byte 0x01, which is not an ASCII85 digit"},
    };
    for (size_t place = 0; place < 5; ++place) {
        for (const auto& c : cases) {
            std::string text = "87cUR87cUR87cUR~>";
            text[5 + place] = c.byte;
            SCOPED_TRACE(::testing::Message() << "place " << place << " " << c.problem);
            expectDamaged(FilterKind::Ascii85, FilterParameters(), bytesOf(text), c.problem);
        }
        if (place == 0) continue;  // there 'z' is a group of its own
        std::string text = "87cUR87cUR87cUR~>";
        text[5 + place] = 'z';
        expectDamaged(FilterKind::Ascii85, FilterParameters(), bytesOf(text), "'z' inside a group");
    }
}

// ASCII85 as a writer makes it: z for zero groups, lines of 64 characters, ~> at the end.
std::string encodeAscii85(const Bytes& bytes) {
    std::string text;
    size_t line = 0;
    auto put = [&](char c) {
        text += c;
        if (++line == 64) {
            text += '\n';
            line = 0;
        }
    };
    for (size_t at = 0; at < bytes.size(); at += 4) {
        size_t count = bytes.size() - at < 4 ? bytes.size() - at : 4;
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | (i < count ? bytes[at + i] : 0);
        if (count == 4 && value == 0) {
            put('z');
            continue;
        }
        char digits[5];
        for (int i = 4; i >= 0; --i) {
            digits[i] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        for (size_t i = 0; i < count + 1; ++i) put(digits[i]);
    }
    return text + "~>";
}

TEST(Ascii85Decode, ReadsWhatAnEncoderWrites) {
    for (size_t size : {0, 1, 2, 3, 4, 5, 8, 9, 1000, 70001}) {
        SCOPED_TRACE(size);
        Bytes bytes = pictureBytes(size, static_cast<uint32_t>(size));
        if (size >= 8) bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0;  // a z group
        std::string text = encodeAscii85(bytes);
        expectDecodes(FilterKind::Ascii85, FilterParameters(), bytesOf(text + "\nrest"), bytes,
                      static_cast<int64_t>(text.size()));
    }
}

TEST(AsciiHexDecode, ReadsWhatAnEncoderWrites) {
    Bytes bytes = pictureBytes(50001, 7);
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t at = 0; at < bytes.size(); ++at) {
        text += digits[bytes[at] >> 4];
        text += digits[bytes[at] & 15];
        if (at % 39 == 38) text += "\r\n";
    }
    text += '>';
    expectDecodes(FilterKind::AsciiHex, FilterParameters(), bytesOf(text + "rest"), bytes,
                  static_cast<int64_t>(text.size()));
}

}  // namespace
