// Lines of a PostScript text as the comment and layout readers walk them: a line ends at CR,
// LF or CR LF, or at the end of the text. Small helpers shared by those readers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace epsraster {

struct TextLine {
    size_t start = 0;
    size_t end = 0;   // past the last byte before the line end
    size_t next = 0;  // where the next line starts
};

inline TextLine lineAt(const uint8_t* text, size_t size, size_t start) {
    TextLine line;
    line.start = start;
    size_t i = start;
    while (i < size && text[i] != '\r' && text[i] != '\n') ++i;
    line.end = i;
    if (i < size && text[i] == '\r') ++i;
    if (i < size && text[i] == '\n' && (i == line.end || text[i - 1] == '\r')) ++i;
    line.next = i;
    return line;
}

inline bool lineStartsWith(const uint8_t* text, const TextLine& line, const char* prefix) {
    size_t length = strlen(prefix);
    return line.end - line.start >= length && memcmp(text + line.start, prefix, length) == 0;
}

inline bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// The line is `wanted`, but for spaces and tabs around it.
inline bool lineIs(const uint8_t* text, const TextLine& line, const std::string& wanted) {
    size_t start = line.start;
    size_t end = line.end;
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return end - start == wanted.size() && memcmp(text + start, wanted.data(), wanted.size()) == 0;
}

inline int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace epsraster
