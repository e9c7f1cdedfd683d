// The PostScript scanner of the raster reader: it cuts a program's text into tokens (numbers,
// names, strings in their three spellings, the brackets of procedures, arrays and dictionaries)
// one at a time, from a position the reader may move, since reading `currentfile` takes bytes
// out of the same text. It also reads the structuring comments that say how long a block of
// data is, and passes over the binary bytes of such a block that are not program text. Each
// byte is looked at a bounded number of times.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace epsraster {

struct Token {
    enum class Kind {
        End,            // no more text, or no more after the end-of-file comment
        Integer,        // `integer`
        Real,           // `real`
        Name,           // executable name, `text`
        LiteralName,    // `/name`, `text`
        ImmediateName,  // `//name`, `text`
        String,         // `(...)`, `<hex>` or `<~ASCII85~>`, the decoded bytes in `text`
        ProcedureBegin,
        ProcedureEnd,
        ArrayBegin,
        ArrayEnd,
        DictionaryBegin,
        DictionaryEnd,
        Error,  // a token PostScript cannot read; `text` says why
    };
    Kind kind = Kind::End;
    size_t start = 0;  // the token's bytes in the text
    size_t end = 0;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

// A block announced by `%%BeginData: count ...` or `%%BeginBinary: count`: its bytes begin on
// the line after the comment.
struct DataBlock {
    size_t start = 0;
    size_t end = 0;  // at most the text's size
    bool binary = false;
};

class Scanner {
public:
    Scanner(const uint8_t* text, size_t size) : text_(text), size_(size) {}

    // The next token. After a name or number the one white-space character that ends it is
    // taken too (CR LF counting as one), as PostScript's scanner does, so that position() is
    // where an operator reading `currentfile` begins.
    void next(Token& token);

    size_t position() const { return position_; }
    // Whether the end-of-file comment has been passed: what cannot be read after it ends the
    // program instead of being an error in it.
    bool pastEnd() const { return pastEnd_; }
    void setPosition(size_t position) { position_ = position < size_ ? position : size_; }
    size_t size() const { return size_; }
    const uint8_t* text() const { return text_; }

    // The latest data block whose bytes hold `position`, if any.
    bool blockHolding(size_t position, DataBlock& block) const;

private:
    void skipSpaceAndComments();
    void readComment();
    void readNumberOrName(Token& token, Token::Kind nameKind, size_t from);
    void readString(Token& token);
    void readHexString(Token& token);
    void readAscii85String(Token& token);
    void takeTerminatingSpace();
    bool insideBinaryBlock() const;

    const uint8_t* text_;
    size_t size_;
    size_t position_ = 0;
    // An interpreter runs on past `%%EOF` (seen outside an embedded document), so the text goes
    // on after it, up to bytes no program text holds.
    bool pastEnd_ = false;
    bool ended_ = false;
    int32_t documentDepth_ = 0;
    DataBlock block_;
    bool haveBlock_ = false;
};

// The number PostScript reads from the whole of `bytes`, if it is one: false for a name.
bool parseNumber(const char* bytes, size_t size, bool& isInteger, int64_t& integer, double& real);

// PostScript's white space and delimiters.
inline bool isSpace(uint8_t c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}
inline bool isDelimiter(uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

}  // namespace epsraster
