#include "psread/lines.h"

#include <string.h>

#include "host/kernel_services.h"

namespace {

bool isLetter(uint8_t byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

bool endsWith(const char* text, uint32_t length, const char* tail, uint32_t tailLength) {
    return tailLength <= length && memcmp(text + length - tailLength, tail, tailLength) == 0;
}

// What one readLogicalLine call keeps while it walks the bytes.
struct ReaderState {
    uint32_t length = 0;
    int32_t openDefinitions = 0;
    int32_t braceDepth = 0;
    bool separatorPending = false;
    bool slashJustSeen = false;
    bool hasLetter = false;
    int32_t separatorsInserted = 0;
    uint32_t lastSlashPosition = 0;
};

enum class Step { nextByte, lineDone, failed };

bool readByte(int32_t handle, uint8_t* byte) { return krnRead(handle, byte, 1) == 1; }

// A definition just closed: if none remain open, peek at the next byte. A printable byte starts
// the next logical line, so this one ends here; a control byte (or any byte from 128 up) is
// left for the line-break steps to consume.
Step afterClosingDefinition(int32_t handle, const ReaderState& state) {
    if (state.openDefinitions > 0) return Step::nextByte;
    uint8_t peeked;
    if (!readByte(handle, &peeked)) return Step::failed;
    krnSeek(handle, -1, kSeekCurrent);
    if (static_cast<int8_t>(peeked) < 32) return Step::nextByte;
    return Step::lineDone;
}

Step storeByte(int32_t handle, char* line, uint8_t byte, ReaderState& state,
               const char* abbreviation, uint32_t abbreviationLength) {
    if (state.separatorPending && state.length > 0) {
        line[state.length++] = ' ';
        state.separatorPending = false;
        ++state.separatorsInserted;
    }
    if (state.openDefinitions > 0 && state.slashJustSeen) {
        line[state.length++] = '/';
        if (byte >= '0' && byte <= '9') --state.openDefinitions;
    }
    line[state.length++] = static_cast<char>(byte);
    line[state.length] = '\0';
    state.slashJustSeen = false;

    if ((state.braceDepth == 0 || state.lastSlashPosition > 0) && state.openDefinitions > 0 &&
        endsWith(line, state.length, "def", 3)) {
        --state.openDefinitions;
        return afterClosingDefinition(handle, state);
    }
    if (state.braceDepth != 0 || abbreviationLength == 0 || abbreviationLength >= state.length ||
        state.openDefinitions <= 0 ||
        !endsWith(line, state.length, abbreviation, abbreviationLength)) {
        return Step::nextByte;
    }
    // "/x /y ed": the abbreviation takes both names at once when exactly two separators came.
    if (state.separatorsInserted == 2) {
        state.openDefinitions = 0;
    } else {
        --state.openDefinitions;
    }
    return afterClosingDefinition(handle, state);
}

}  // namespace

int32_t readLogicalLine(int32_t handle, char* line, const char* abbreviationName) {
    ReaderState state;
    const uint32_t abbreviationLength = static_cast<uint32_t>(strlen(abbreviationName));
    uint8_t byte;
    for (;;) {
        if (!readByte(handle, &byte)) return -1;
        if (state.length > kLineLengthLimit) return -1;
        if (isLetter(byte)) state.hasLetter = true;
        switch (byte) {
            case '/':
                ++state.openDefinitions;
                state.lastSlashPosition = state.length;
                state.slashJustSeen = true;
                continue;
            case '{': ++state.braceDepth; continue;
            case '}': --state.braceDepth; continue;
            case ' ':
            case '\t':
                if (state.length > 0) {
                    state.separatorPending = true;
                    continue;
                }
                break;
            case '\r':
                if (state.openDefinitions > 0) {
                    state.separatorPending = true;
                    if (!readByte(handle, &byte) || byte != '\n') return -1;
                    continue;
                }
                if (!readByte(handle, &byte) || byte != '\n') return -1;
                if (state.length > 0 && state.hasLetter) return 1;
                continue;
            case '\n':
                if (state.openDefinitions > 0) {
                    state.separatorPending = true;
                    continue;
                }
                if (state.length > 0 && state.hasLetter) return 1;
                continue;
            default: break;
        }
        switch (storeByte(handle, line, byte, state, abbreviationName, abbreviationLength)) {
            case Step::nextByte: continue;
            case Step::lineDone: return 1;
            case Step::failed: return -1;
        }
    }
}

uint32_t lastTokenStart(const char* text, uint32_t length) {
    for (uint32_t i = length; i-- > 1;) {
        if (text[i] == ' ') return i + 1;
    }
    return 0;
}

namespace {

void copyToken(const char* start, uint32_t length, char* out) {
    if (length > kTokenMaxLength) length = kTokenMaxLength;
    memcpy(out, start, length);
    out[length] = '\0';
}

}  // namespace

int32_t pickToken(const char* text, char* out, int32_t k) {
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    if (k == -1) {
        if (length == 0) return 1;
        uint32_t start = lastTokenStart(text, length);
        copyToken(text + start, length - start, out);
        return 1;
    }
    if (k < 1) return -1;
    int32_t counter = 1;
    for (uint32_t i = 0; i < length; ++i) {
        if (counter == k) {
            const char* end = static_cast<const char*>(memchr(text + i, ' ', length - i));
            uint32_t tokenLength =
                end != nullptr ? static_cast<uint32_t>(end - (text + i)) : length - i;
            copyToken(text + i, tokenLength, out);
            return 1;
        }
        if (text[i] == ' ') ++counter;
    }
    return -1;
}
