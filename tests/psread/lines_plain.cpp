// The plain reading of the logical-line rules, kept apart from the filter's tuned reader so
// that the two share nothing but the rules' constants: its own byte tests, its own ends.
#include "lines_plain.h"

#include <string.h>

#include "host/kernel_services.h"
#include "psread/lines.h"

namespace {

bool readByte(int32_t handle, uint8_t* byte) { return krnRead(handle, byte, 1) == 1; }

bool isLetter(uint8_t byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

// Ends a read: the text is terminated unless nothing was stored, which leaves the previous
// line in the buffer (rule 13).
int32_t finishLine(char* line, uint32_t length, uint32_t* lineLength, int32_t result) {
    if (length > 0) line[length] = '\0';
    *lineLength = length;
    return result;
}

bool endsWith(const char* text, uint32_t length, const char* tail, uint32_t tailLength) {
    return tailLength <= length && memcmp(text + length - tailLength, tail, tailLength) == 0;
}

}  // namespace

// The rules (numbered in psread/lines.h) one after another, each byte through every test that
// may apply to it, with the state named as the rules name it.
int32_t readLogicalLinePlain(int32_t handle, char* line, const char* abbreviationName,
                             uint32_t abbreviationLength, uint32_t* lineLength) {
    uint32_t length = 0;
    // 64 bits: it grows by one for each byte read at most, so no file makes it overflow.
    int64_t openDefinitions = 0;
    int32_t braceDepth = 0;
    int32_t separatorsInserted = 0;
    uint32_t lastSlashPosition = 0;
    bool separatorPending = false, slashJustSeen = false, hasLetter = false;
    for (;;) {
        uint8_t byte;
        if (!readByte(handle, &byte) || length > kLineLengthLimit) {  // rules 1, 2
            return finishLine(line, length, lineLength, -1);
        }
        if (isLetter(byte)) hasLetter = true;  // for rule 8
        if (byte == '/') {                     // rule 3
            ++openDefinitions;
            lastSlashPosition = length;
            slashJustSeen = true;
            continue;
        }
        if (byte == '{' || byte == '}') {  // rule 5
            braceDepth = byte == '{' ? countUp(braceDepth) : countDown(braceDepth);
            continue;
        }
        if ((byte == ' ' || byte == '\t') && length > 0) {  // rule 6
            separatorPending = true;
            continue;
        }
        if (byte == '\r' || byte == '\n') {  // rules 7, 8
            if (openDefinitions > 0) separatorPending = true;
            if (byte == '\r' && (!readByte(handle, &byte) || byte != '\n')) {
                return finishLine(line, length, lineLength, -1);
            }
            if (openDefinitions == 0 && length > 0 && hasLetter) {
                return finishLine(line, length, lineLength, 1);
            }
            continue;
        }
        if (separatorPending && length > 0) {  // rule 6
            line[length++] = ' ';
            separatorPending = false;
            ++separatorsInserted;
        }
        if (openDefinitions > 0 && slashJustSeen) {  // rules 3, 4
            line[length++] = '/';
            if (byte >= '0' && byte <= '9') --openDefinitions;
        }
        slashJustSeen = false;
        line[length++] = static_cast<char>(byte);
        if (openDefinitions <= 0) continue;
        if ((braceDepth == 0 || lastSlashPosition > 0) &&
            endsWith(line, length, "def", 3)) {  // rule 9
            --openDefinitions;
        } else if (braceDepth == 0 && abbreviationLength > 0 && abbreviationLength < length &&
                   endsWith(line, length, abbreviationName, abbreviationLength)) {  // rules 10, 11
            openDefinitions = separatorsInserted == 2 ? 0 : openDefinitions - 1;
        } else {
            continue;
        }
        if (openDefinitions > 0) continue;  // rule 12 from here
        uint8_t peeked;
        if (!readByte(handle, &peeked)) return finishLine(line, length, lineLength, -1);
        krnSeek(handle, -1, kSeekCurrent);
        if (static_cast<int8_t>(peeked) >= 32) return finishLine(line, length, lineLength, 1);
    }
}

int32_t readLogicalLine(int32_t handle, char* line, const char* abbreviationName) {
    uint32_t length;
    return readLogicalLineMeasured(handle, line, abbreviationName,
                                   static_cast<uint32_t>(strlen(abbreviationName)), &length);
}
