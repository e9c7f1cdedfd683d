// Recognition of PostScript files that draw a raster with `image` or `colorimage`: logical lines
// are read one after another, definitions are stored, and each other line is searched from its
// end for the operator, substituting definitions for names; the operator's width, height and
// bits per sample are then resolved through numbers, the image matrix and definitions.
#include <string.h>

#include "host/kernel_services.h"
#include "host/status.h"
#include "psread/definitions.h"
#include "psread/lines.h"
#include "psread/psread.h"

namespace {

struct Recognition {
    FileInfoRequest* request;
    char* line;  // the working buffer
    DefinitionTable definitions;
    char abbreviation[kAbbreviationSize];
    char token[kTokenSize];  // the current token; kept between resolutions as the rules ask
    int32_t skip;
    int32_t components;
};

enum class SearchOutcome { operatorFound, nextLine, notRecognized };

bool endsWith(const char* text, uint32_t length, const char* tail, uint32_t tailLength) {
    return tailLength <= length && memcmp(text + length - tailLength, tail, tailLength) == 0;
}

// "/name bind def" style definitions make `name` stand for "bind def" from then on: the entry
// becomes "name def" and, when the name fits, the name becomes the abbreviation.
void noteAbbreviation(Recognition& r, char* entry, uint32_t cutLength, const char* cutLine) {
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
        if (nameLength <= kAbbreviationMaxLength) memcpy(r.abbreviation, name, nameLength + 1);
        return;
    }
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
    return storeDefinition(&r.definitions, entry);
}

// Looks for the operator in the current line, from its end, replacing a name by its definition.
// A definition may lead back to itself; since each substitution replaces the whole line, more
// substitutions than there are entries means a circle, and the file is not recognised.
// What pickToken(r.line, r.token, -1) does for a line of `length` characters (not empty),
// without measuring the line again; returns the token's length. The search takes the last
// token of every line it shortens, so this runs once for each token of the file.
uint32_t takeLastToken(Recognition& r, uint32_t length) {
    const uint32_t start = lastTokenStart(r.line, length);
    uint32_t tokenLength = length - start;
    if (tokenLength > kTokenMaxLength) tokenLength = kTokenMaxLength;
    memcpy(r.token, r.line + start, tokenLength);
    r.token[tokenLength] = '\0';
    return tokenLength;
}

bool isWord(const char* token, uint32_t tokenLength, const char* word, uint32_t wordLength) {
    return tokenLength == wordLength && memcmp(token, word, wordLength) == 0;
}

SearchOutcome search(Recognition& r) {
    uint32_t length = static_cast<uint32_t>(strlen(r.line));
    uint32_t substitutions = 0;
    for (;;) {
        if (length == 0) return SearchOutcome::nextLine;
        const uint32_t tokenLength = takeLastToken(r, length);
        if (isWord(r.token, tokenLength, "image", 5)) {
            r.components = 1;
            return SearchOutcome::operatorFound;
        }
        if (isWord(r.token, tokenLength, "colorimage", 10)) {
            // "... false 3 colorimage": the component count is the digit 12 places from the end.
            if (length < 12) return SearchOutcome::notRecognized;
            const char digit = r.line[length - 12];
            if (digit < '1' || digit > '4') return SearchOutcome::notRecognized;
            r.components = digit - '0';
            return SearchOutcome::operatorFound;
        }
        if (const char* entry = findDefinition(&r.definitions, r.token)) {
            if (++substitutions > r.definitions.count) return SearchOutcome::notRecognized;
            const char* space = strchr(entry, ' ');
            const char* value = space != nullptr ? space + 1 : "";
            length = static_cast<uint32_t>(strlen(value));  // an entry is shorter than a line
            memmove(r.line, value, length + 1);
            if (pickToken(r.line, r.token, 3) != 1 && pickToken(r.line, r.token, 2) == 1) {
                length = static_cast<uint32_t>(strlen(r.token));
                memcpy(r.line, r.token, length + 1);
            }
            if (strcmp(r.token, "image") == 0) r.skip = 1;
            continue;
        }
        const uint32_t start = lastTokenStart(r.line, length);
        if (start == 0) return SearchOutcome::nextLine;
        length = start - 1;
        r.line[length] = '\0';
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
        const char* entry = findDefinition(&r.definitions, r.token);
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
    // 8-bit samples make 8-bit components; other sample sizes keep their size as the pixel size.
    const int64_t bitsPerPixel =
        bitsPerSample == 8 ? int64_t{8} * r.components : int64_t{bitsPerSample};
    // Neither a row's bits nor the image size may wrap in the 32-bit description.
    const int64_t rowBits = int64_t{width} * bitsPerPixel;
    if (rowBits > INT32_MAX) return fltNotRecognized;
    const uint32_t rowBytes = (static_cast<uint32_t>(rowBits) + 31u) >> 3 & ~3u;
    const int64_t imageSize = int64_t{rowBytes} * height;
    if (imageSize > INT32_MAX) return fltNotRecognized;
    description->formatCode = formatEpsImage;
    description->bitsPerPixel = static_cast<int32_t>(bitsPerPixel);
    description->imageSize = static_cast<int32_t>(imageSize);
    memcpy(description->compressionName, "None", 5);
    return fltSuccess;
}

bool nextLine(Recognition& r) {
    return readLogicalLine(r.request->handle, r.line, r.abbreviation) == 1;
}

int32_t recognize(Recognition& r) {
    krnSeek(r.request->handle, 0, kSeekStart);
    nextLine(r);  // the "%!PS" header line
    // Lines running out before an image operator was found: nothing to describe.
    if (!nextLine(r)) return fltNotRecognized;
    for (;;) {
        const uint32_t length = static_cast<uint32_t>(strlen(r.line));
        if (r.line[0] == '%') {
            // a comment
        } else if (r.line[0] == '/' && endsWith(r.line, length, "def", 3)) {
            const int32_t status = storeDefinitionLine(r, length);
            if (status != fltSuccess) return status;
        } else {
            switch (search(r)) {
                case SearchOutcome::operatorFound: return describeImage(r);
                case SearchOutcome::notRecognized: return fltNotRecognized;
                case SearchOutcome::nextLine: break;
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

int32_t recognizePostScriptImage(FileInfoRequest* request, char* lineBuffer) {
    Recognition r;
    r.request = request;
    r.line = lineBuffer;
    initDefinitions(&r.definitions);
    r.abbreviation[0] = '\0';
    r.token[0] = '\0';
    r.skip = 0;
    r.components = 0;
    const int32_t status = recognize(r);
    releaseDefinitions(&r.definitions);
    krnFree(lineBuffer);
    return status;
}
