#include "psread/lines.h"

#include <string.h>

#include "host/kernel_services.h"

namespace {

// What each byte is to the reader: stored (a letter or not), a blank, or one of the other
// bytes the reader acts on. The kinds nearly every line is made of come first, so that one
// comparison tells them from the rest.
enum ByteKind : uint8_t {
    kStored = 0,
    kStoredLetter = 1,
    kBlank = 2,  // space or tab
    kSlash,
    kOpenBrace,
    kCloseBrace,
    kCarriageReturn,
    kLineFeed
};

struct ByteKinds {
    uint8_t of[256];
    constexpr ByteKinds() : of() {
        for (int byte = 'a'; byte <= 'z'; ++byte) of[byte] = kStoredLetter;
        for (int byte = 'A'; byte <= 'Z'; ++byte) of[byte] = kStoredLetter;
        of[static_cast<uint8_t>('/')] = kSlash;
        of[static_cast<uint8_t>('{')] = kOpenBrace;
        of[static_cast<uint8_t>('}')] = kCloseBrace;
        of[static_cast<uint8_t>(' ')] = kBlank;
        of[static_cast<uint8_t>('\t')] = kBlank;
        of[static_cast<uint8_t>('\r')] = kCarriageReturn;
        of[static_cast<uint8_t>('\n')] = kLineFeed;
    }
};

constexpr ByteKinds kByteKinds;

// What the next stored byte must be preceded by or checked for, as bits of one word so that
// the tuned reader's common path tests them all at once.
enum Waiting : uint32_t {
    kNothingWaiting = 0,
    kSeparatorWaiting = 1,
    kSlashWaiting = 2,
    kDefinitionOpen = 4,  // kept with every change of the open-definition count
};

bool readByte(int32_t handle, uint8_t* byte) { return krnRead(handle, byte, 1) == 1; }

bool isLetter(uint8_t byte) { return kByteKinds.of[byte] == kStoredLetter; }

// Whether the text stored so far holds a letter. Every letter read is stored and nothing the
// reader inserts is one, so this is the rules' has-letter flag, found at a line break instead
// of kept for every byte; `checked` carries how far earlier breaks of the same line looked.
bool storedALetter(const char* line, uint32_t length, uint32_t* checked) {
    for (uint32_t i = *checked; i < length; ++i) {
        if (isLetter(static_cast<uint8_t>(line[i]))) return true;
    }
    *checked = length;
    return false;
}

// Ends a read: the text is terminated once, on the way out, which leaves the same bytes as
// terminating it after every stored character.
int32_t finishLine(char* line, uint32_t length, uint32_t* lineLength, int32_t result) {
    if (length > 0) line[length] = '\0';
    *lineLength = length;
    return result;
}

}  // namespace

// The rules tuned for speed, worth their weight: with their plain form (the tests' reference,
// tests/psread/lines_plain.cpp), fltInfo takes about a quarter more instructions on a large
// drawing and a fifth more on the adversarial one (callgrind; bench/README.md, "The figures in
// the code's comments"). The state every byte needs is kept apart from the rest. Runs of
// common bytes (stored, with nothing waiting and no definition open) go through an inner loop
// of a read, a table look-up and a store; blanks are told apart next; the tests for a closing
// `def` or abbreviation run only for their last character while a definition is open.
int32_t readLogicalLineMeasured(int32_t handle, char* line, const char* abbreviationName,
                                uint32_t abbreviationLength, uint32_t* lineLength) {
    uint32_t length = 0;
    // 64 bits: the count grows by one for each byte read at most, so it cannot overflow (no
    // file gives 2^63 bytes). A 32-bit count stopped at kReaderCountBound gives the same results
    // below the bound but cost the common path a register.
    int64_t openDefinitions = 0;
    // What sends a stored byte down the careful path (Waiting bits).
    uint32_t waiting = kNothingWaiting;
    auto setOpenDefinitions = [&](int64_t count) {
        openDefinitions = count;
        waiting = (waiting & ~uint32_t{kDefinitionOpen}) |
                  (count > 0 ? uint32_t{kDefinitionOpen} : uint32_t{kNothingWaiting});
    };
    int32_t braceDepth = 0;
    int32_t separatorsInserted = 0;
    uint32_t lastSlashPosition = 0;
    uint32_t letterChecked = 0;  // how far storedALetter has looked
    // A byte that never equals a stored byte when there is no abbreviation.
    const int32_t abbreviationLast =
        abbreviationLength > 0 ? static_cast<uint8_t>(abbreviationName[abbreviationLength - 1])
                               : -1;
    for (;;) {
        uint8_t byte;
        uint8_t kind;
        if (waiting == kNothingWaiting) {
            // The common run: stored bytes one after another, until a byte that is not simply
            // stored.
            for (;;) {
                if (!readByte(handle, &byte) || length > kLineLengthLimit) {
                    return finishLine(line, length, lineLength, -1);
                }
                kind = kByteKinds.of[byte];
                if (kind > kStoredLetter) break;
                line[length++] = static_cast<char>(byte);
            }
        } else {
            if (!readByte(handle, &byte) || length > kLineLengthLimit) {
                return finishLine(line, length, lineLength, -1);
            }
            kind = kByteKinds.of[byte];
        }
        if (kind <= kBlank) {
            if (kind != kBlank) {
                // Never taken, since the common run stores these bytes itself; without it the
                // compiler lays the branches out so that the reader costs some 1 to 2% more
                // instructions.
                if (waiting == kNothingWaiting) {
                    line[length++] = static_cast<char>(byte);
                    continue;
                }
            } else if (length > 0) {
                waiting |= kSeparatorWaiting;
                continue;
            }
            // a leading blank is stored like any other byte (rule 6)
        } else {
            switch (kind) {
                case kSlash:  // rule 3
                    setOpenDefinitions(openDefinitions + 1);
                    lastSlashPosition = length;
                    waiting |= kSlashWaiting;
                    continue;
                case kOpenBrace: braceDepth = countUp(braceDepth); continue;
                case kCloseBrace: braceDepth = countDown(braceDepth); continue;
                case kCarriageReturn:  // rules 7, 8
                    if (openDefinitions > 0) waiting |= kSeparatorWaiting;
                    if (!readByte(handle, &byte) || byte != '\n') {
                        return finishLine(line, length, lineLength, -1);
                    }
                    if (openDefinitions == 0 && length > 0 &&
                        storedALetter(line, length, &letterChecked)) {
                        return finishLine(line, length, lineLength, 1);
                    }
                    continue;
                default:  // line feed, rule 8
                    if (openDefinitions > 0) {
                        waiting |= kSeparatorWaiting;
                        continue;
                    }
                    if (length > 0 && storedALetter(line, length, &letterChecked)) {
                        return finishLine(line, length, lineLength, 1);
                    }
                    continue;
            }
        }
        if ((waiting & kSeparatorWaiting) != 0 && length > 0) {
            line[length++] = ' ';
            waiting &= ~uint32_t{kSeparatorWaiting};
            ++separatorsInserted;
        }
        if (openDefinitions > 0 && (waiting & kSlashWaiting) != 0) {
            line[length++] = '/';
            if (byte >= '0' && byte <= '9') setOpenDefinitions(openDefinitions - 1);
        }
        waiting &= ~uint32_t{kSlashWaiting};
        line[length++] = static_cast<char>(byte);
        if (openDefinitions <= 0) continue;
        // Only the last character of `def` or of the abbreviation can close a definition.
        if (byte == 'f' && (braceDepth == 0 || lastSlashPosition > 0) && length >= 3 &&
            line[length - 3] == 'd' && line[length - 2] == 'e') {
            setOpenDefinitions(openDefinitions - 1);
        } else if (byte == abbreviationLast && braceDepth == 0 && abbreviationLength < length &&
                   memcmp(line + length - abbreviationLength, abbreviationName,
                          abbreviationLength) == 0) {
            setOpenDefinitions(separatorsInserted == 2 ? 0 : openDefinitions - 1);
        } else {
            continue;
        }
        // The last open definition closed: peek (rule 12).
        if (openDefinitions > 0) continue;
        uint8_t peeked;
        if (!readByte(handle, &peeked)) return finishLine(line, length, lineLength, -1);
        krnSeek(handle, -1, kSeekCurrent);
        if (static_cast<int8_t>(peeked) >= 32) return finishLine(line, length, lineLength, 1);
    }
}

namespace {

// The highest byte of `word` (in memory order, on the little-endian targets this builds for)
// that is a space, as 0..7, or -1. The test is exact for each byte: no carry crosses bytes.
int32_t lastSpaceIn(uint64_t word) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t x = word ^ 0x2020202020202020ULL;
    const uint64_t spaces = ~(((x & low7) + low7) | x | low7);
    if (spaces == 0) return -1;
#if defined(__GNUC__)
    return (63 - __builtin_clzll(spaces)) >> 3;
#else
    int32_t byte = 7;
    while ((spaces >> (byte * 8)) == 0) --byte;
    return byte;
#endif
}

}  // namespace

// Tokens are a few characters long, so the search goes back eight bytes at a time: one load
// and a few operations for most tokens, and no branch that depends on where the space is
// within the word. The last eight bytes above index 0 go one at a time, since index 0 is no
// token boundary.
uint32_t lastTokenStart(const char* text, uint32_t length) {
    uint32_t end = length;
    while (end >= 9) {
        uint64_t word;
        memcpy(&word, text + end - 8, sizeof word);
        const int32_t space = lastSpaceIn(word);
        if (space >= 0) return end - 8 + static_cast<uint32_t>(space) + 1;
        end -= 8;
    }
    for (uint32_t i = end; i-- > 1;) {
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

bool findToken(const char* text, uint32_t length, int32_t k, uint32_t* start,
               uint32_t* tokenLength) {
    if (k < 1) return false;
    int32_t counter = 1;
    for (uint32_t i = 0; i < length; ++i) {
        if (counter == k) {
            const char* end = static_cast<const char*>(memchr(text + i, ' ', length - i));
            *start = i;
            *tokenLength = end != nullptr ? static_cast<uint32_t>(end - (text + i)) : length - i;
            return true;
        }
        if (text[i] == ' ') ++counter;
    }
    return false;
}

int32_t pickToken(const char* text, char* out, int32_t k) {
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    if (k == -1) {
        if (length == 0) return 1;
        uint32_t start = lastTokenStart(text, length);
        copyToken(text + start, length - start, out);
        return 1;
    }
    uint32_t start, tokenLength;
    if (!findToken(text, length, k, &start, &tokenLength)) return -1;
    copyToken(text + start, tokenLength, out);
    return 1;
}
