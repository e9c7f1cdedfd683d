// The raster reader's PostScript scanner: each spelling of each token, the end of line a name
// takes with it, structuring comments that announce data and end the program.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "epsraster/tokens.h"

namespace epsraster {
namespace {

std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The tokens of `text` in a short notation: i:42 r:1.5 n:name l:literal m:immediate s:bytes
// { } [ ] << >> and E:reason for an error, which ends the list.
std::string tokensOf(const std::string& text) {
    Scanner scanner(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::string out;
    Token token;
    for (int guard = 0; guard < 1000; guard++) {
        scanner.next(token);
        std::string item;
        char number[64];
        switch (token.kind) {
            case Token::Kind::End: return out;
            case Token::Kind::Integer:
                snprintf(number, sizeof number, "i:%lld", static_cast<long long>(token.integer));
                item = number;
                break;
            case Token::Kind::Real:
                snprintf(number, sizeof number, "r:%g", token.real);
                item = number;
                break;
            case Token::Kind::Name: item = "n:" + token.text; break;
            case Token::Kind::LiteralName: item = "l:" + token.text; break;
            case Token::Kind::ImmediateName: item = "m:" + token.text; break;
            case Token::Kind::String: item = "s:" + printable(token.text); break;
            case Token::Kind::ProcedureBegin: item = "{"; break;
            case Token::Kind::ProcedureEnd: item = "}"; break;
            case Token::Kind::ArrayBegin: item = "["; break;
            case Token::Kind::ArrayEnd: item = "]"; break;
            case Token::Kind::DictionaryBegin: item = "<<"; break;
            case Token::Kind::DictionaryEnd: item = ">>"; break;
            case Token::Kind::Error: return out + (out.empty() ? "" : " ") + "E:" + token.text;
        }
        out += (out.empty() ? "" : " ") + item;
    }
    return out + " (too many tokens)";
}

// The bytes of a literal, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

struct TokenCase {
    const char* what;
    std::string text;
    std::string tokens;
};

TEST(Tokens, EachSpellingReadsAsPostScriptReadsIt) {
    const TokenCase cases[] = {
        {"integers", "42 -7 +3 0", "i:42 i:-7 i:3 i:0"},
        {"reals", "1.5 -.25 3. 1e3 2E-2 .5e1 -0.0", "r:1.5 r:-0.25 r:3 r:1000 r:0.02 r:5 r:-0"},
        {"radix numbers", "16#FF 2#1010 36#Zz 8#777 16#ffffffff",
         "i:255 i:10 i:1295 i:511 i:4294967295"},
        {"not radix numbers", "16#FG 1#0 37#1 #5 16# 16#100000000",
         "n:16#FG n:1#0 n:37#1 n:#5 n:16# n:16#100000000"},
        {"integers beyond 32 bits are reals", "2147483647 2147483648 -2147483648 -2147483649",
         "i:2147483647 r:2.14748e+09 i:-2147483648 r:-2.14748e+09"},
        {"not numbers", "1e 1.2.3 - + . e5 1x 0x10", "n:1e n:1.2.3 n:- n:+ n:. n:e5 n:1x n:0x10"},
        {"names",
         "abc /lit //imm a.b @x $error = ==", "n:abc l:lit m:imm n:a.b n:@x n:$error n:= n:=="},
        {"delimiters end names", "a/b{c}d[e]f(g)h<41>i",
         "n:a l:b { n:c } n:d [ n:e ] n:f s:g n:h s:A n:i"},
        {"an empty literal name", "/ x", "l: n:x"},
        {"string escapes", R"((a\n\r\t\b\f\\\(\)z))", "s:a\\x0A\\x0D\\x09\\x08\\x0C\\x5C()z"},
        {"octal escapes", R"((\101\60x\0\777\1234))", "s:A0x\\x00\\xFFS4"},
        {"an unknown escape is the character", R"((\q\%))", "s:q%"},
        {"nested parentheses", "(nest (inner (deep)) ok)", "s:nest (inner (deep)) ok"},
        {"a continued line", "(line\\\ncont\\\r\nmore\\\rend)", "s:linecontmoreend"},
        {"ends of line in strings are newlines", "(a\r\nb\rc\nd)", "s:a\\x0Ab\\x0Ac\\x0Ad"},
        {"hex strings", "<48 65 6C6c\n6F> <414> <>", "s:Hello s:A@ s:"},
        {"ASCII85 strings", "<~87cURD]j7BEbo7~> <~z@:B~> <~~> <~ 8 7 c U R ~>",
         "s:Hello world s:\\x00\\x00\\x00\\x00ab s: s:Hell"},
        {"procedures, arrays and dictionaries", "{1 {2} [3] << /a 4 >>}",
         "{ i:1 { i:2 } [ i:3 ] << l:a i:4 >> }"},
        {"comments", "1 % comment ) ( { \n 2%x\r3 %%DSC: x\r\n4", "i:1 i:2 i:3 i:4"},
        {"a comment runs to the end of the text", "5 % no end of line", "i:5"},
        {"an unclosed string", "1 (unclosed (x)", "i:1 E:a string is not closed"},
        {"a hex string with a letter", "<4G>",
         "E:a hexadecimal string holds a character that is "
         "not a digit, or is not closed"},
        {"an unclosed hex string", "<41",
         "E:a hexadecimal string holds a character that is not "
         "a digit, or is not closed"},
        {"a damaged ASCII85 string", "<~abc", "E:an ASCII85 string is damaged or not closed"},
        {"ASCII85 with a single last character", "<~87cURa~>",
         "E:an ASCII85 string is damaged or not closed"},
        {"ASCII85 beyond 32 bits", "<~s8W-\"~>", "E:an ASCII85 string is damaged or not closed"},
        {"a stray closing parenthesis", "a ) b", "n:a E:a ')' closes no string"},
        {"a stray closing angle", "> b", "E:a '>' closes nothing"},
        {"text goes on after the end-of-file comment", "1\n%%EOF\n2", "i:1 i:2"},
        {"up to a byte no text holds", "1\n%%EOF\n2\x04 3", "i:1 i:2"},
        {"which before it is a name", "1\n2\x04 3", "i:1 n:2\x04 i:3"},
        {"not at the start of a line the comment is no end", "1 %%EOF\n\x01", "i:1 n:\x01"},
        {"nor inside an embedded document",
         "%%BeginDocument: x.eps\n1\n%%EOF\n\x01\n%%EndDocument\n%%EOF\n2\n\x05 3",
         "i:1 n:\x01 i:2"},
        {"binary bytes of an announced block are passed over",
         bytes("a\n%%BeginData: 4 Binary Bytes\n\x01\x02xy\nb"), "n:a n:b"},
        {"text of a binary block is read until its first binary byte",
         bytes("%%BeginBinary: 10\nab \x00\x01\xFF{ (c\nd"), "n:ab n:d"},
        {"a hex block is text", "%%BeginData: 2 Hex Lines\nAB 12\nCD\nfoo", "n:AB i:12 n:CD n:foo"},
        {"a block longer than the text", bytes("%%BeginBinary: 999\nx\x01 y"), "n:x"},
        {"a NUL is white space", bytes("1\0002"), "i:1 i:2"},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(tokensOf(c.text), c.tokens) << c.what;
}

struct PositionCase {
    const char* what;
    std::string text;
    size_t after;  // where the next read of the program's own file begins
};

// A program reading `currentfile` right after an operator starts at the byte after the one
// white-space character that ended the operator's name.
TEST(Tokens, ANameTakesTheOneSpaceThatEndsIt) {
    const PositionCase cases[] = {
        {"a space", "image data", 6},
        {"LF", "image\ndata", 6},
        {"CR", "image\rdata", 6},
        {"CR LF as one", "image\r\ndata", 7},
        {"only one of two ends of line", "image\n\ndata", 6},
        {"LF CR is two", "image\n\rdata", 6},
        {"a delimiter stays", "image(data)", 5},
        {"a number too", "12 data", 3},
        {"at the end of the text", "image", 5},
        {"after a string nothing is taken", "(x) data", 3},
    };
    for (const PositionCase& c : cases) {
        Scanner scanner(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        Token token;
        scanner.next(token);
        EXPECT_EQ(scanner.position(), c.after) << c.what;
    }
}

TEST(Tokens, ABlockIsFoundByThePositionsItHolds) {
    std::string text = "%%BeginData: 9 Binary Bytes\r\nimage\nXY\nafter";
    Scanner scanner(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Token token;
    scanner.next(token);
    ASSERT_EQ(token.text, "image");
    DataBlock block;
    ASSERT_TRUE(scanner.blockHolding(scanner.position(), block));
    EXPECT_EQ(block.start, text.find("image"));
    EXPECT_EQ(block.end, text.find("XY") + 3);
    EXPECT_TRUE(block.binary);
    EXPECT_FALSE(scanner.blockHolding(block.end, block));
    EXPECT_FALSE(scanner.blockHolding(0, block));
}

TEST(Tokens, ThePositionMayBeMovedAndIsKeptInTheText) {
    std::string text = "one two three";
    Scanner scanner(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    scanner.setPosition(8);
    Token token;
    scanner.next(token);
    EXPECT_EQ(token.text, "three");
    EXPECT_EQ(token.start, 8u);
    EXPECT_EQ(token.end, 13u);
    scanner.setPosition(1000);
    EXPECT_EQ(scanner.position(), text.size());
    scanner.next(token);
    EXPECT_EQ(token.kind, Token::Kind::End);
}

}  // namespace
}  // namespace epsraster
