/*
 * Splits PostScript text into tokens, one for each call of `next`, which skips blanks and comments
 * and then picks a reader by the first byte or two. Each reader starts from `position_` and leaves
 * it past what it took, so the calls walk the text once from front to back. Structuring comments
 * passed on the way change shared state: the last announced data block, the depth of embedded
 * documents and whether the end-of-file comment has gone by. That state decides what bytes outside
 * printable ASCII mean later. Malformed input comes back as an Error token whose text is the
 * reason.
 */
#include "epsraster/tokens.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace epsraster {
namespace {

// The 99 for anything else is above every base in use here (at most 36), so callers reject a
// non-digit and a digit too large with one comparison.
int digitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hasPrefix(const uint8_t* at, size_t available, const char* prefix) {
    size_t length = strlen(prefix);
    return available >= length && memcmp(at, prefix, length) == 0;
}

// `base#digits`: the base in decimal from 2 to 36, the digits in that base, unsigned.
bool parseRadix(const char* bytes, size_t size, int64_t& integer) {
    size_t hash = 0;
    while (hash < size && bytes[hash] != '#') hash++;
    // One or two base digits and at least one digit after the `#` are required, so `16#` and `#FF`
    // are not numbers. `16#FF` passes with hash = 2 and gives 15 x 16 + 15 = 255.
    if (hash == 0 || hash > 2 || hash + 1 >= size) return false;
    int base = 0;
    for (size_t i = 0; i < hash; i++) {
        if (!isDigit(bytes[i])) return false;
        base = base * 10 + (bytes[i] - '0');
    }
    if (base < 2 || base > 36) return false;
    uint64_t value = 0;
    for (size_t i = hash + 1; i < size; i++) {
        int digit = digitValue(static_cast<uint8_t>(bytes[i]));
        if (digit >= base) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Tested after each digit, so the value stays within 32 bits and the next multiplication
        // by at most 36 cannot overflow 64.
        if (value > 0xFFFFFFFFu) return false;  // wider than PostScript's integers
    }
    // The value stays unsigned in the wider type: `16#FFFFFFFF` gives 4294967295, not -1.
    integer = static_cast<int64_t>(value);
    return true;
}

}  // namespace

// True only when all `size` bytes form one number; `isInteger` then says which of `integer` and
// `real` holds it. False means the bytes are to be taken as a name, so the outputs are to be used
// only on true.
bool parseNumber(const char* bytes, size_t size, bool& isInteger, int64_t& integer, double& real) {
    if (size == 0) return false;
    if (parseRadix(bytes, size, integer)) {
        isInteger = true;
        return true;
    }
    size_t i = 0;
    if (bytes[i] == '+' || bytes[i] == '-') i++;
    size_t integerDigits = 0, fractionDigits = 0;
    for (; i < size && isDigit(bytes[i]); i++) integerDigits++;
    bool point = false, exponent = false;
    if (i < size && bytes[i] == '.') {
        point = true;
        i++;
        for (; i < size && isDigit(bytes[i]); i++) fractionDigits++;
    }
    // `4.` and `.5` are numbers, but a lone `-`, `+` or `.` has no digit and stays a name.
    if (integerDigits + fractionDigits == 0) return false;
    if (i < size && (bytes[i] == 'e' || bytes[i] == 'E')) {
        exponent = true;
        i++;
        if (i < size && (bytes[i] == '+' || bytes[i] == '-')) i++;
        size_t exponentDigits = 0;
        for (; i < size && isDigit(bytes[i]); i++) exponentDigits++;
        if (exponentDigits == 0) return false;
    }
    // Anything left over, as in `12abc`, makes the whole a name.
    if (i != size) return false;
    // `bytes` points into the text with no terminator, which strtoll and strtod need.
    std::string copy(bytes, size);
    if (!point && !exponent) {
        // Integers beyond 32 bits are reals in PostScript.
        if (integerDigits <= 10) {
            // Ten digits always fit a long long, so the range test sees the true value. 2147483647
            // is an integer; 2147483648 fails the test and goes on to be read as a real.
            long long value = strtoll(copy.c_str(), nullptr, 10);
            if (value >= INT32_MIN && value <= INT32_MAX) {
                isInteger = true;
                integer = value;
                return true;
            }
        }
    }
    isInteger = false;
    real = strtod(copy.c_str(), nullptr);
    // A number too large for a double, such as `1e999`, comes back infinite and is refused.
    if (!isfinite(real)) return false;
    return true;
}

bool Scanner::insideBinaryBlock() const {
    return haveBlock_ && block_.binary && position_ >= block_.start && position_ < block_.end;
}

// Knows only the block announced last. `block` is left as it was when the answer is false.
bool Scanner::blockHolding(size_t position, DataBlock& block) const {
    if (!haveBlock_ || position < block_.start || position >= block_.end) return false;
    block = block_;
    return true;
}

// A structuring comment at the start of a line may announce a block of data, an embedded
// document (whose own end-of-file comment is not ours) or the end of the program.
void Scanner::readComment() {
    // Entered at the `%`. The line and its end (CR, LF or CR LF) are consumed before the text is
    // examined, so every return below leaves `position_` at the next line, which is also where an
    // announced block starts.
    size_t start = position_;
    bool lineStart = start == 0 || text_[start - 1] == '\n' || text_[start - 1] == '\r';
    while (position_ < size_ && text_[position_] != '\n' && text_[position_] != '\r') position_++;
    size_t lineEnd = position_;
    if (position_ < size_ && text_[position_] == '\r') position_++;
    if (position_ < size_ && text_[position_] == '\n' &&
        (position_ == lineEnd || text_[position_ - 1] == '\r'))
        position_++;
    if (!lineStart) return;
    const uint8_t* at = text_ + start;
    size_t length = lineEnd - start;
    bool data = hasPrefix(at, length, "%%BeginData:");
    bool binary = hasPrefix(at, length, "%%BeginBinary:");
    if (data || binary) {
        // 12 and 14 are the lengths of the two prefixes, colon included.
        std::string rest(reinterpret_cast<const char*>(at) + (data ? 12 : 14),
                         length - (data ? 12 : 14));
        uint64_t count = 0;
        size_t i = 0;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) i++;
        size_t digits = 0;
        // Stopping once the count reaches 2^48 keeps the multiplication by ten from overflowing.
        for (; i < rest.size() && isDigit(rest[i]) && count < (uint64_t{1} << 48); i++) {
            count = count * 10 + static_cast<uint64_t>(rest[i] - '0');
            digits++;
        }
        if (digits == 0) return;
        std::string words = rest.substr(i);
        // Upper case makes the searches below indifferent to case.
        for (char& c : words) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        bool binaryData = binary || words.find("BINARY") != std::string::npos;
        bool lines = words.find("LINES") != std::string::npos;
        DataBlock block;
        block.start = position_;
        block.binary = binaryData;
        if (lines) {
            // Counted in lines, the block's end has to be found by walking them; CR LF counts as
            // one line end. Without the word LINES the count is in bytes.
            size_t end = position_;
            for (uint64_t line = 0; line < count && end < size_; line++) {
                while (end < size_ && text_[end] != '\n' && text_[end] != '\r') end++;
                if (end < size_ && text_[end] == '\r') end++;
                if (end < size_ && text_[end] == '\n') end++;
            }
            block.end = end;
        } else {
            // Comparing with what remains, rather than adding first, avoids overflow and cuts the
            // block at the end of the text.
            block.end = count < size_ - position_ ? position_ + count : size_;
        }
        // The block is only recorded, replacing any earlier one; scanning goes on inside it.
        block_ = block;
        haveBlock_ = true;
    } else if (hasPrefix(at, length, "%%BeginDocument")) {
        documentDepth_++;
    } else if (hasPrefix(at, length, "%%EndDocument")) {
        // An end with no matching beginning is ignored, so the depth never goes below zero.
        if (documentDepth_ > 0) documentDepth_--;
    } else if (hasPrefix(at, length, "%%EOF") && documentDepth_ == 0) {
        // This does not stop the scan: printable text after the comment still gives tokens, until
        // a byte that is not text.
        pastEnd_ = true;
    }
}

// The order of tests matters: white space includes control characters, so it must be recognised
// before the tests for bytes below 0x20. The jump to the block's end always moves forward, since
// `insideBinaryBlock` requires `position_` to be before it.
void Scanner::skipSpaceAndComments() {
    while (position_ < size_ && !ended_) {
        uint8_t c = text_[position_];
        if (isSpace(c)) {
            position_++;
        } else if (c == '%') {
            readComment();
        } else if (pastEnd_ && (c < 0x20 || c >= 0x7F)) {
            // Past the end-of-file comment, what is not text (a control-D, a file appended)
            // is no longer the program's.
            ended_ = true;
        } else if (insideBinaryBlock() && (c < 0x20 || c >= 0x7F)) {
            // Bytes no program text holds: the block's data, read by something the reader
            // does not follow. Its announced length says where the text resumes.
            position_ = block_.end;
        } else {
            return;
        }
    }
}

// Takes exactly one white-space character, CR LF counting as one, after a name or number. Data may
// follow an operator directly, and a second blank could already be its first byte.
void Scanner::takeTerminatingSpace() {
    if (position_ >= size_ || !isSpace(text_[position_])) return;
    if (text_[position_] == '\r' && position_ + 1 < size_ && text_[position_ + 1] == '\n')
        position_++;
    position_++;
}

// `from` is where the characters begin, past any slashes. Only a plain Name is tried as a number,
// so `12` is an integer while `/12` is a literal name. `token.end` leaves out the terminating
// space, but `position_` is past it.
void Scanner::readNumberOrName(Token& token, Token::Kind nameKind, size_t from) {
    size_t end = from;
    // Within a binary block or after the end-of-file comment, a byte that is not text also ends
    // the token; elsewhere it is part of the name.
    bool binary = insideBinaryBlock() || pastEnd_;
    while (end < size_ && !isSpace(text_[end]) && !isDelimiter(text_[end]) &&
           !(binary && (text_[end] < 0x20 || text_[end] >= 0x7F)))
        end++;
    const char* bytes = reinterpret_cast<const char*>(text_ + from);
    size_t length = end - from;
    position_ = end;
    token.end = end;
    bool isInteger = false;
    if (nameKind == Token::Kind::Name &&
        parseNumber(bytes, length, isInteger, token.integer, token.real)) {
        token.kind = isInteger ? Token::Kind::Integer : Token::Kind::Real;
    } else {
        token.kind = nameKind;
        token.text.assign(bytes, length);
    }
    takeTerminatingSpace();
}

void Scanner::readString(Token& token) {
    position_++;  // (
    int32_t depth = 1;
    std::string& out = token.text;
    while (position_ < size_) {
        uint8_t c = text_[position_++];
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            // Inner parentheses stay in the text and only the closing one is dropped: `(a(b)c)`
            // gives `a(b)c`.
            if (--depth == 0) {
                token.kind = Token::Kind::String;
                token.end = position_;
                return;
            }
        } else if (c == '\r') {
            // An end of line in a string is a newline whatever its spelling.
            if (position_ < size_ && text_[position_] == '\n') position_++;
            c = '\n';
        } else if (c == '\\' && position_ < size_) {
            uint8_t e = text_[position_++];
            switch (e) {
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case '\r':
                    if (position_ < size_ && text_[position_] == '\n') position_++;
                    continue;  // a line continued
                case '\n': continue;
                default:
                    if (e >= '0' && e <= '7') {
                        // Up to three octal digits, of which the low eight bits are kept: `\101`
                        // is 65, `A`, and `\400` is 256, which becomes 0.
                        int value = e - '0';
                        for (int k = 0; k < 2 && position_ < size_ && text_[position_] >= '0' &&
                                        text_[position_] <= '7';
                             k++)
                            value = value * 8 + (text_[position_++] - '0');
                        c = static_cast<uint8_t>(value & 0xFF);
                    } else {
                        c = e;  // an unknown escape is the character itself
                    }
            }
        }
        out.push_back(static_cast<char>(c));
    }
    // Reached only at the end of the text, so an unclosed string consumes all that remains. The
    // message replaces what had been collected.
    token.kind = Token::Kind::Error;
    token.end = position_;
    token.text = "a string is not closed";
}

void Scanner::readHexString(Token& token) {
    position_++;  // <
    // The first digit of a pair waits here; -1 means none is waiting.
    int high = -1;
    while (position_ < size_) {
        uint8_t c = text_[position_++];
        if (c == '>') {
            // An odd last digit counts as if followed by 0: `<9>` gives the byte 0x90.
            if (high >= 0) token.text.push_back(static_cast<char>(high << 4));
            token.kind = Token::Kind::String;
            token.end = position_;
            return;
        }
        if (isSpace(c)) continue;
        int digit = digitValue(c);
        if (digit > 15) break;
        if (high < 0) {
            high = digit;
        } else {
            token.text.push_back(static_cast<char>((high << 4) | digit));
            high = -1;
        }
    }
    token.kind = Token::Kind::Error;
    token.end = position_;
    token.text = "a hexadecimal string holds a character that is not a digit, or is not closed";
}

void Scanner::readAscii85String(Token& token) {
    position_ += 2;  // <~
    uint32_t group = 0;
    int count = 0;
    while (position_ < size_) {
        uint8_t c = text_[position_++];
        if (isSpace(c)) continue;
        if (c == '~') {
            // One character left over cannot encode a byte, so it is an error, as is a `~` without
            // its `>`.
            if (position_ >= size_ || text_[position_] != '>' || count == 1) break;
            position_++;
            if (count > 1) {
                // A short group of n characters gives n - 1 bytes, after filling up with the
                // highest digit, 84. For `5l` the digits 20 and 75 make 1775, filled to
                // 1090685999, whose top byte is 65, `A`.
                for (int k = count; k < 5; k++) group = group * 85 + 84;
                for (int k = 0; k < count - 1; k++)
                    token.text.push_back(static_cast<char>((group >> (24 - 8 * k)) & 0xFF));
            }
            token.kind = Token::Kind::String;
            token.end = position_;
            return;
        }
        // `z` stands for four zero bytes, but only between groups; inside one it is above `u` and
        // so an error.
        if (c == 'z' && count == 0) {
            token.text.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') break;
        // Worked out in 64 bits so that a group of five beyond 32 bits is noticed instead of
        // wrapping.
        uint64_t next = uint64_t{group} * 85 + (c - '!');
        if (next > 0xFFFFFFFFu) break;
        group = static_cast<uint32_t>(next);
        if (++count == 5) {
            for (int k = 0; k < 4; k++)
                token.text.push_back(static_cast<char>((group >> (24 - 8 * k)) & 0xFF));
            group = 0;
            count = 0;
        }
    }
    token.kind = Token::Kind::Error;
    token.end = position_;
    token.text = "an ASCII85 string is damaged or not closed";
}

// The token may be reused between calls: its values are cleared here, and its kind is set on every
// path. `start` is taken after the skipping, so it marks the token itself. At the end, each
// further call gives End again.
void Scanner::next(Token& token) {
    token.text.clear();
    token.integer = 0;
    token.real = 0;
    skipSpaceAndComments();
    token.start = position_;
    token.end = position_;
    if (ended_ || position_ >= size_) {
        token.kind = Token::Kind::End;
        return;
    }
    uint8_t c = text_[position_];
    // Zero at the end of the text matches none of the second characters looked for below.
    uint8_t following = position_ + 1 < size_ ? text_[position_ + 1] : 0;
    switch (c) {
        case '(': readString(token); return;
        case ')':
        case '>':
            if (c == '>' && following == '>') {
                position_ += 2;
                token.kind = Token::Kind::DictionaryEnd;
                token.end = position_;
                return;
            }
            // The stray character is consumed, so a caller that goes on after the error does not
            // meet it again.
            position_++;
            token.kind = Token::Kind::Error;
            token.end = position_;
            token.text = c == ')' ? "a ')' closes no string" : "a '>' closes nothing";
            return;
        case '<':
            if (following == '<') {
                position_ += 2;
                token.kind = Token::Kind::DictionaryBegin;
                token.end = position_;
            } else if (following == '~') {
                readAscii85String(token);
            } else {
                readHexString(token);
            }
            return;
        case '[':
        case ']':
        case '{':
        case '}':
            position_++;
            token.end = position_;
            token.kind = c == '['   ? Token::Kind::ArrayBegin
                         : c == ']' ? Token::Kind::ArrayEnd
                         : c == '{' ? Token::Kind::ProcedureBegin
                                    : Token::Kind::ProcedureEnd;
            return;
        case '/':
            if (following == '/')
                readNumberOrName(token, Token::Kind::ImmediateName, position_ + 2);
            else
                readNumberOrName(token, Token::Kind::LiteralName, position_ + 1);
            return;
        default: readNumberOrName(token, Token::Kind::Name, position_); return;
    }
}

}  // namespace epsraster
