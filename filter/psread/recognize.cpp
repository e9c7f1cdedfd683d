// Recognition of PostScript files that draw a raster with `image` or `colorimage`: logical lines
// are read one after another, definitions are stored, and each other line is searched from its
// end for the operator, substituting definitions for names; the operator's width, height and
// bits per sample are then resolved through numbers, the image matrix and definitions. The
// numbered rules this follows are listed in psread/psread.h; "rule N" below is one of them.
#include <string.h>

#include "host/kernel_services.h"
#include "host/sizes.h"
#include "host/status.h"
#include "psread/definitions.h"
#include "psread/lines.h"
#include "psread/psread.h"

namespace {

// What the search puts in place of a definition's name, worked out once when the definition is
// stored: the text (a part of the entry) that becomes the line, and whether the token rule 13
// then leaves as the current one is "image" (one leading token to skip). A drawing uses the
// same few procedures on line after line, and searching one's text finds nothing until a name
// it passed over is defined (rule 16): `fruitlessWith` remembers that, as the search generation
// then (0 while not known). Since a substitution replaces the whole text, every entry a fruitless
// search passed through leads to the same end, and all of them are marked: within one
// generation the text of each entry is searched at most once.
struct Replacement {
    uint16_t start;
    uint16_t length;
    bool saysImage;
    uint16_t fruitlessWith;
};
static_assert(uint32_t{kLineBufferSize} <= 0xFFFF, "an entry's offsets fit 16 bits");

// 8192 bits (1 KiB) keep chance sharing rare for the few hundred names a drawing's procedures
// pass over. Once a quarter of them are set, a new name would often share one by chance, and
// the names are no longer hashed: every new name then begins a generation, as if all were set,
// so a file made to pass over many names costs no hashing beyond that quarter in each
// generation. A generation begins at most once for each stored definition, so 16 bits count
// them.
enum : uint32_t { kPassedNamesFull = kPassedNameBits / 4 };
static_assert((kPassedNameBits & (kPassedNameBits - 1)) == 0, "a power of two");
static_assert(uint32_t{kMaxDefinitions} < 0xFFFF, "generations fit 16 bits");

struct Recognition {
    FileInfoRequest* request;
    char* line;  // the working buffer
    DefinitionTable definitions;
    Replacement replacements[kMaxDefinitions];  // one for each stored entry
    char abbreviation[kAbbreviationSize];
    uint32_t abbreviationLength;
    uint32_t lineLength;     // of the line last read
    char token[kTokenSize];  // the current token; kept between resolutions (rule 20)
    int32_t skip;
    int32_t components;
    int32_t bitsPerSample;  // once resolved
    uint64_t searchedText;  // characters the search set out to walk, for the layout
    // The entries the current search passed through, in order; a search that enters more than
    // the table holds goes round in a circle and ends before it would need more room.
    uint16_t walk[kMaxDefinitions];
    // What the fruitless marks rest on: the names passed over inside replacements since the
    // generation began, as bits of their hashes. A definition of a new name whose bit is set
    // may make a marked replacement lead somewhere, and begins the next generation; any other
    // definition changes no search. A bit shared by chance costs only a search done again.
    uint16_t generation;
    uint32_t passedNameCount;  // bits set
    uint64_t passedNames[kPassedNameBits / 64];
};

enum class SearchOutcome { operatorFound, nextLine, notRecognized };

// The bit of a name: of the table's keyed hash, so that no file can choose names that share
// one.
uint64_t passedNameBit(const Recognition& r, const char* name, uint32_t length, uint32_t* word) {
    const uint32_t bit = hashDefinitionName(&r.definitions, name, length) & (kPassedNameBits - 1);
    *word = bit / 64;
    return uint64_t{1} << (bit % 64);
}

bool endsWith(const char* text, uint32_t length, const char* tail, uint32_t tailLength) {
    return tailLength <= length && memcmp(text + length - tailLength, tail, tailLength) == 0;
}

// "/name bind def" style definitions make `name` stand for "bind def" from then on: the entry
// becomes "name def" and, when the name fits, the name becomes the abbreviation.
void noteAbbreviation(Recognition& r, char* entry, uint32_t cutLength, const char* cutLine) {
    // Rule 9 exactly: "bind def" counts only from the second character to two characters
    // before the cut line's end, so something must follow the procedure (as the "bind" of
    // "/bd {bind def} bind def" does); a cut line of 10 has no such place. See tests
    // abbreviation_at_the_last_place and abbreviation_one_place_too_late.
    if (cutLength <= 9) return;
    for (uint32_t j = 1; j <= cutLength - 10; ++j) {
        if (memcmp(cutLine + j, "bind def", 8) != 0 && memcmp(cutLine + j, "load def", 8) != 0) {
            continue;
        }
        char name[kTokenSize] = "";
        pickToken(entry, name, 1);
        const uint32_t nameLength = static_cast<uint32_t>(strlen(name));
        // The entry has room: "bind def" lies past the name's end inside the same text.
        memcpy(entry, name, nameLength);
        memcpy(entry + nameLength, " def", 5);
        if (nameLength <= kAbbreviationMaxLength) {
            memcpy(r.abbreviation, name, nameLength + 1);
            r.abbreviationLength = nameLength;
        }
        return;
    }
}

bool isWord(const char* token, uint32_t tokenLength, const char* word, uint32_t wordLength) {
    return tokenLength == wordLength && memcmp(token, word, wordLength) == 0;
}

// The replacement for `entry` by rule 13: the line becomes the entry's text after its name and
// the space that follows it; when that value has a second token but no third, the line becomes
// the second token alone (cut like a token). The current token is then
// the third token, the second, or still the name (which is not "image", or the search would
// have stopped at it), in that order of preference.
Replacement replacementFor(const char* entry) {
    const char* space = strchr(entry, ' ');
    const uint32_t entryLength = static_cast<uint32_t>(strlen(entry));
    const uint32_t valueStart =
        space != nullptr ? static_cast<uint32_t>(space + 1 - entry) : entryLength;
    const char* value = entry + valueStart;
    const uint32_t valueLength = entryLength - valueStart;
    Replacement replacement{static_cast<uint16_t>(valueStart), static_cast<uint16_t>(valueLength),
                            false, 0};
    uint32_t start, tokenLength;
    if (findToken(value, valueLength, 3, &start, &tokenLength)) {
        replacement.saysImage = isWord(value + start, tokenLength, "image", 5);
    } else if (findToken(value, valueLength, 2, &start, &tokenLength)) {
        if (tokenLength > kTokenMaxLength) tokenLength = kTokenMaxLength;
        replacement.start = static_cast<uint16_t>(valueStart + start);
        replacement.length = static_cast<uint16_t>(tokenLength);
        replacement.saysImage = isWord(value + start, tokenLength, "image", 5);
    }
    return replacement;
}

// A line "/name value def": kept as "name value" (without the '/' and the " def").
int32_t storeDefinitionLine(Recognition& r, uint32_t length) {
    const uint32_t cutLength = length - 4;
    r.line[cutLength] = '\0';
    if (cutLength <= 1) return fltSuccess;  // "/def" and the like leave no name to store
    auto* entry = static_cast<char*>(krnAlloc(cutLength));
    if (entry == nullptr) return errNoMemory;
    memcpy(entry, r.line + 1, cutLength);  // cutLength - 1 characters and the terminator
    noteAbbreviation(r, entry, cutLength, r.line);
    const uint32_t stored = r.definitions.count;
    const uint32_t nameLength = definitionNameLength(entry, kTokenMaxLength);
    const bool newName = findDefinitionNumber(&r.definitions, entry, nameLength) < 0;
    uint32_t word;
    const uint64_t bit = passedNameBit(r, entry, nameLength, &word);
    const int32_t status = storeDefinition(&r.definitions, entry);
    if (r.definitions.count == stored) return status;
    r.replacements[stored] = replacementFor(entry);
    if (newName && (r.passedNameCount >= kPassedNamesFull || (r.passedNames[word] & bit) != 0)) {
        ++r.generation;
        r.passedNameCount = 0;
        memset(r.passedNames, 0, sizeof r.passedNames);
    }
    return status;
}

// The search has found the operator `token` at the end of the first `length` characters of
// `text` (the line, or a replacement inside an entry): that text becomes the line, and the
// token the current one, as the argument rules (17 to 20) expect.
SearchOutcome foundOperator(Recognition& r, const char* text, uint32_t length, const char* token,
                            uint32_t tokenLength) {
    memcpy(r.token, token, tokenLength);
    r.token[tokenLength] = '\0';
    if (text != r.line) memcpy(r.line, text, length);  // an entry is shorter than a line
    r.line[length] = '\0';
    return SearchOutcome::operatorFound;
}

// The search ends without the operator: every replacement it passed through (`walked` of them)
// leads nowhere for the rest of the generation.
SearchOutcome nothingFound(Recognition& r, uint32_t walked) {
    for (uint32_t i = 0; i < walked; ++i) r.replacements[r.walk[i]].fruitlessWith = r.generation;
    return SearchOutcome::nextLine;
}

// Looks for the operator in the current line, from its end, replacing a name by its definition.
// A definition may lead back to itself; since each substitution replaces the whole line, more
// substitutions than there are entries means a circle, and the file is not recognised.
//
// The search walks a text and its length rather than the buffer: a shortened line is its first
// characters, a replaced one the replacement inside the entry. Tokens are compared where they
// stand, cut to kTokenMaxLength as a copy would be; neither text holds a NUL. A token is
// compared with a name whole: a token that is the whole text may begin with a space, and then
// it equals no name.
SearchOutcome search(Recognition& r) {
    const char* text = r.line;
    uint32_t length = r.lineLength;
    uint32_t substitutions = 0;
    r.searchedText += length;
    for (;;) {
        if (length == 0) return nothingFound(r, substitutions);
        const uint32_t start = lastTokenStart(text, length);
        const char* token = text + start;
        uint32_t tokenLength = length - start;
        if (tokenLength > kTokenMaxLength) tokenLength = kTokenMaxLength;
        if (isWord(token, tokenLength, "image", 5)) {
            r.components = 1;
            return foundOperator(r, text, length, token, tokenLength);
        }
        if (isWord(token, tokenLength, "colorimage", 10)) {
            // "... false 3 colorimage": the component count is the digit 12 places from the end.
            if (length < 12) return SearchOutcome::notRecognized;
            const char digit = text[length - 12];
            if (digit < '1' || digit > '4') return SearchOutcome::notRecognized;
            r.components = digit - '0';
            return foundOperator(r, text, length, token, tokenLength);
        }
        const int32_t number = mayBeDefined(&r.definitions, token, tokenLength)
                                   ? findDefinitionNumber(&r.definitions, token, tokenLength)
                                   : -1;
        if (number >= 0) {
            if (substitutions == r.definitions.count) return SearchOutcome::notRecognized;
            Replacement& replacement = r.replacements[number];
            // Known to lead nowhere, and so does every replacement that led here.
            if (replacement.fruitlessWith == r.generation) {
                return nothingFound(r, substitutions);
            }
            r.walk[substitutions++] = static_cast<uint16_t>(number);
            if (replacement.saysImage) r.skip = 1;
            text = r.definitions.entries[number] + replacement.start;
            length = replacement.length;
            r.searchedText += length;
            continue;
        }
        // Passed over inside a replacement: a mark will rest on it.
        if (substitutions > 0 && r.passedNameCount < kPassedNamesFull) {
            uint32_t word;
            const uint64_t bit = passedNameBit(r, token, tokenLength, &word);
            if ((r.passedNames[word] & bit) == 0) {
                r.passedNames[word] |= bit;
                ++r.passedNameCount;
            }
        }
        if (start == 0) return nothingFound(r, substitutions);
        length = start - 1;
    }
}

// Resolves token k of `text` to a dimension: a positive number, a 0 when `zeroIsAnswer`
// (a fallback follows), or through the first definition of that name. -1: not resolvable,
// including chains of definitions longer than the table (they must go round in a circle).
int32_t resolveToken(Recognition& r, const char* text, int32_t k, bool zeroIsAnswer) {
    for (uint32_t depth = 0; depth <= r.definitions.count; ++depth) {
        pickToken(text, r.token, k);  // without such a token the previous content is used
        const int32_t value = parseDimension(r.token);
        if (value > 0 || (value == 0 && zeroIsAnswer)) return value;
        const char* entry = findDefinition(&r.definitions, r.token, kTokenMaxLength);
        if (entry == nullptr) return -1;
        text = entry;
        k = 2;
    }
    return -1;
}

// A dimension with the image matrix as fallback when it resolves to 0. A fallback that gives 0
// again (or nothing) leaves the image without that dimension: -1.
int32_t resolveDimension(Recognition& r, int32_t k, int32_t fallbackK) {
    int32_t value = resolveToken(r, r.line, k, true);
    if (value == 0) value = resolveToken(r, r.line, fallbackK, false);
    return value;
}

int32_t describeImage(Recognition& r) {
    FileDescription* description = r.request->description;
    if (strncmp(r.line, "gsave", 5) == 0) ++r.skip;
    const int32_t width = resolveDimension(r, r.skip + 1, r.skip + 4);
    if (width <= 0) return fltNotRecognized;
    description->width = width;
    const int32_t height = resolveDimension(r, r.skip + 2, r.skip + 9);
    if (height <= 0) return fltNotRecognized;
    description->height = height;
    const int32_t bitsPerSample = resolveToken(r, r.line, r.skip + 3, false);
    if (bitsPerSample <= 0) return fltNotRecognized;
    r.bitsPerSample = bitsPerSample;
    // 8-bit samples make 8-bit components; other sample sizes keep their size as the pixel size.
    const int64_t bitsPerPixel =
        bitsPerSample == 8 ? int64_t{8} * r.components : int64_t{bitsPerSample};
    // Neither a row's bits nor the image size may wrap in the 32-bit description (a pixel's bits,
    // 8 a component or the sample size, are below 2^31).
    int32_t rowBits = 0, imageSize = 0;
    const auto pixelBits = static_cast<uint32_t>(bitsPerPixel);
    if (!checkedMultiply(static_cast<uint64_t>(width), pixelBits, &rowBits) ||
        !checkedMultiply(paddedRowBytes(static_cast<uint32_t>(width), pixelBits),
                         static_cast<uint64_t>(height), &imageSize)) {
        return fltNotRecognized;
    }
    description->formatCode = formatEpsImage;
    description->bitsPerPixel = static_cast<int32_t>(bitsPerPixel);
    description->imageSize = imageSize;
    memcpy(description->compressionName, "None", 5);
    return fltSuccess;
}

// Reads the next logical line. The line is text up to its first NUL: a NUL byte the reader
// stored ends it for everything that follows.
bool nextLine(Recognition& r) {
    if (readLogicalLineMeasured(r.request->handle, r.line, r.abbreviation, r.abbreviationLength,
                                &r.lineLength) != 1) {
        return false;
    }
    if (memchr(r.line, '\0', r.lineLength) != nullptr) {
        r.lineLength = static_cast<uint32_t>(strlen(r.line));
    }
    return true;
}

int32_t recognize(Recognition& r) {
    krnSeek(r.request->handle, 0, kSeekStart);
    nextLine(r);  // the "%!PS" header line
    // Lines running out before an image operator was found: nothing to describe.
    if (!nextLine(r)) return fltNotRecognized;
    for (;;) {
        const uint32_t length = r.lineLength;
        if (r.line[0] == '%') {
            // a comment
        } else if (r.line[0] == '/' && endsWith(r.line, length, "def", 3)) {
            const int32_t status = storeDefinitionLine(r, length);
            if (status != fltSuccess) return status;
        } else {
            switch (search(r)) {
                case SearchOutcome::operatorFound: return describeImage(r);
                case SearchOutcome::notRecognized: return fltNotRecognized;
                // A leading token to skip belongs to the line whose search found the operator.
                case SearchOutcome::nextLine: r.skip = 0; break;
            }
        }
        if (!nextLine(r)) return fltNotRecognized;
    }
}

}  // namespace

int32_t parseDimension(const char* token) {
    int32_t value = 0;
    for (const char* c = token; *c != '\0'; ++c) {
        if (*c == '[' || *c == ']') continue;
        if (*c < '0' || *c > '9') return -1;
        const int32_t digit = *c - '0';
        if (value > (INT32_MAX - digit) / 10) return -1;  // too large to be a dimension
        value = value * 10 + digit;
    }
    return value;
}

int32_t readDescriptionHeader(int32_t handle, KernelBlock* workingBuffer) {
    krnSeek(handle, 0, kSeekStart);
    if (!workingBuffer->allocate(kWorkingBufferSize)) return errNoMemory;
    if (krnRead(handle, workingBuffer->bytes(), kDescriptionHeaderBytes) <
        static_cast<int32_t>(kDescriptionHeaderBytes)) {
        return fltNotRecognized;
    }
    return fltSuccess;
}

bool beginsPostScript(const uint8_t* header) { return memcmp(header, "%!PS", 4) == 0; }

int32_t describePostScriptFile(FileInfoRequest* request, PostScriptLayout* layout) {
    if (layout != nullptr) *layout = PostScriptLayout{0, 0, 0, 0, 0};
    KernelBlock workingBuffer;
    const int32_t status = readDescriptionHeader(request->handle, &workingBuffer);
    if (status != fltSuccess) return status;
    if (!beginsPostScript(workingBuffer.bytes())) return fltNotRecognized;
    return recognizePostScriptImage(request, workingBuffer.text(), layout);
}

bool isLoadableLayout(const PostScriptLayout& layout) {
    if (layout.components == 1) {
        return layout.bitsPerSample == 1 || layout.bitsPerSample == 4 || layout.bitsPerSample == 8;
    }
    return (layout.components == 3 || layout.components == 4) && layout.bitsPerSample == 8;
}

int32_t recognizePostScriptImage(FileInfoRequest* request, char* lineBuffer,
                                 PostScriptLayout* layout) {
    Recognition r;
    r.request = request;
    r.line = lineBuffer;
    initDefinitions(&r.definitions);
    r.abbreviation[0] = '\0';
    r.abbreviationLength = 0;
    r.lineLength = 0;
    r.token[0] = '\0';
    r.skip = 0;
    r.components = 0;
    r.bitsPerSample = 0;
    r.searchedText = 0;
    r.generation = 1;
    r.passedNameCount = 0;
    memset(r.passedNames, 0, sizeof r.passedNames);
    const int32_t status = recognize(r);
    releaseDefinitions(&r.definitions);
    if (layout != nullptr)
        *layout = PostScriptLayout{r.components, r.bitsPerSample, r.searchedText,
                                   r.definitions.indexProbes, r.definitions.keySeed};
    return status;
}
