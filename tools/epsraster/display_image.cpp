/*
 * Reads the image of a file that draws it with a `DisplayImage` procedure, taking the parameter
 * lines after the call instead of running the program. findDisplayImage looks for the definition
 * and its single call, then picks readLevel3 when the file has a /ByteStreamDecodeFilter and
 * readLevel1 when not. Both go through the lines in fixed order with one ParameterLines, whose
 * position after the last parameter is where the samples start. Level 1 samples are hex, with run
 * lengths expanded here into memory; level 3 samples stay in the file behind filters named by its
 * own table. A layout that does not fit is refused with a reason.
 */
#include "epsraster/display_image.h"

#include <stdlib.h>

#include <new>
#include <vector>

#include "epsraster/byte_source.h"
#include "epsraster/filters.h"
#include "epsraster/text_lines.h"

namespace epsraster {
namespace {

constexpr const char* kUnknownLayout =
    "its DisplayImage parameters are not in a layout the reader "
    "knows";

// Sets the reason and gives the result in one step, so that each refusal is a single return.
CommentForm refuse(std::string& problem, std::string reason) {
    problem = std::move(reason);
    return CommentForm::Refused;
}

// The words of one parameter line.
class ParameterLines {
public:
    ParameterLines(const uint8_t* text, size_t size, size_t at)
        : text_(text), size_(size), at_(at) {}

    // The next line's first `count` numbers; false when it has fewer or is not there.
    bool numbers(double* out, int count) {
        if (at_ >= size_) return false;
        TextLine line = lineAt(text_, size_, at_);
        // The position moves on before the line is parsed, so a line that fails is used up as
        // well.
        at_ = line.next;
        // The copy ends in a zero byte, which strtod needs and the file's bytes do not have. It
        // also keeps a number from being sought on the following line.
        std::string words(reinterpret_cast<const char*>(text_ + line.start), line.end - line.start);
        const char* p = words.c_str();
        for (int i = 0; i < count; ++i) {
            char* end = nullptr;
            out[i] = strtod(p, &end);
            // strtod leaves `end` at the start when it finds no number, as on an empty line or one
            // with too few.
            if (end == p) return false;
            p = end;
        }
        return true;
    }
    // Takes two numbers at most, the size of the local array; a larger count is refused before
    // anything is read.
    bool integers(int64_t* out, int count, int64_t low, int64_t high) {
        double values[2];
        if (count > 2 || !numbers(values, count)) return false;
        for (int i = 0; i < count; ++i) {
            // The range is tested in a form that NaN fails, and before the cast, which would be
            // undefined for a huge value. 12.0 passes as 12, while 12.5 is refused.
            if (!(values[i] >= static_cast<double>(low) &&
                  values[i] <= static_cast<double>(high)) ||
                values[i] != static_cast<double>(static_cast<int64_t>(values[i])))
                return false;
            out[i] = static_cast<int64_t>(values[i]);
        }
        return true;
    }
    // The result says whether the line was one of the two words; the flag itself is in `out`. Any
    // other word gives false for both.
    bool flag(bool& out) {
        if (at_ >= size_) return false;
        TextLine line = lineAt(text_, size_, at_);
        at_ = line.next;
        out = lineIs(text_, line, "true");
        return out || lineIs(text_, line, "false");
    }
    // The start of the next unread line or, after moveTo(), the byte that was given. Once the
    // parameters are read, this is where the data begin.
    size_t position() const { return at_; }
    // Used to step over a colour map, which is counted in bytes and not in lines.
    void moveTo(size_t at) { at_ = at; }

private:
    const uint8_t* text_;
    size_t size_;
    size_t at_;
};

// Where the procedure is defined, and where the page calls it: the line after the call.
bool findCall(const uint8_t* text, size_t size, size_t& afterCall, int& calls) {
    bool defined = false;
    calls = 0;
    for (size_t at = 0; at < size;) {
        TextLine line = lineAt(text, size, at);
        // Only lines after the definition can count as calls, and a second definition is passed
        // over.
        if (!defined && lineStartsWith(text, line, "/DisplayImage")) {
            defined = true;
        } else if (defined && lineIs(text, line, "DisplayImage")) {
            // The scan goes on to the end of the text so that every call is counted, but the
            // position kept is that of the first.
            if (calls++ == 0) afterCall = line.next;
        }
        at = line.next;
    }
    return defined && calls > 0;
}

bool hasLineStarting(const uint8_t* text, size_t size, const char* prefix, size_t& where) {
    for (size_t at = 0; at < size;) {
        TextLine line = lineAt(text, size, at);
        if (lineStartsWith(text, line, prefix)) {
            where = line.start;
            return true;
        }
        at = line.next;
    }
    return false;
}

// Hex digits from `at`, passing over anything else as readhexstring does, into `out` until it
// holds `count` bytes; returns where the last digit ended, or 0 when the text ends first.
size_t readHexBytes(const uint8_t* text, size_t size, size_t at, size_t count,
                    std::vector<uint8_t>& out) {
    // The first digit of a pair waits here, with -1 for none, so a pair may be split by a line
    // break: `4`, a newline and `1` give 0x41.
    int high = -1;
    for (; at < size && out.size() < count; ++at) {
        int value = hexValue(text[at]);
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    // The size of `out` is compared with `count`, so `out` must come in empty. The position
    // returned is just past the last digit used, not at a line start.
    return out.size() == count ? at : 0;
}

// The row is the number of whole rows already filled: 250 pixels at 100 columns end at row 2.
std::string endsEarly(int64_t pixels, int64_t columns, int64_t rows) {
    return "the image data end at row " + std::to_string(pixels / columns) + " of " +
           std::to_string(rows);
}

// Expands run-length packets (`packet` bytes of colour or index, then a count less one) into
// `pixels` pixels of `packet` bytes each.
std::string expandRuns(const uint8_t* text, size_t size, size_t at, int64_t pixels, int64_t columns,
                       int packet, std::vector<uint8_t>& out) {
    // Each packet covers at most 256 pixels with (packet + 1) * 2 digits: a file too short to
    // hold the picture is refused before its memory is taken.
    uint64_t leastDigits = static_cast<uint64_t>((pixels + 255) / 256) * (packet + 1) * 2;
    // 1000 RGB pixels need at least 4 packets of 4 bytes, which is 32 digits.
    if (leastDigits > size - at) return endsEarly(0, columns, pixels / columns);
    size_t total = static_cast<size_t>(pixels) * packet;
    out.reserve(total);
    std::vector<uint8_t> one;
    while (out.size() < total) {
        // Must be emptied each time, because readHexBytes counts the bytes already in it.
        one.clear();
        at = readHexBytes(text, size, at, packet + 1, one);
        if (at == 0)
            return endsEarly(static_cast<int64_t>(out.size()) / packet, columns, pixels / columns);
        // The count is stored less one, so `FF 00 00 04` is five red pixels, and a byte of 255
        // stands for 256.
        size_t run = static_cast<size_t>(one[packet]) + 1;
        // Runs may cross from one row to the next, and the last one is cut where the picture is
        // full.
        for (size_t i = 0; i < run && out.size() < total; ++i)
            out.insert(out.end(), one.begin(), one.begin() + packet);
    }
    return std::string();
}

void placeAt(ImageCall& call, const double* position, const double* scale) {
    // Maps the unit square to samples with the first row on top: y = 1 gives -height + height = 0,
    // and y = 0 gives the height. The call's width and height must therefore be set before this.
    call.imageMatrix =
        Matrix{static_cast<double>(call.width),   0, 0,
               -static_cast<double>(call.height), 0, static_cast<double>(call.height)};
    // Stretches the unit square by the scale and moves its lower left corner to the position.
    call.transform = Matrix{scale[0], 0, 0, scale[1], position[0], position[1]};
}

std::string checkSize(int64_t columns, int64_t rows, int64_t maxPixels) {
    // Needs at least one row, which the range given to integers() ensures. Passing this also keeps
    // the later product of columns and rows from overflowing.
    if (columns > maxPixels / rows)
        return "it claims " + std::to_string(columns) + " x " + std::to_string(rows) +
               " pixels, more than the limit of " + std::to_string(maxPixels);
    return std::string();
}

// ---- level 1 ----

CommentForm readLevel1(const uint8_t* text, size_t size, uint64_t textOffset, size_t at,
                       int64_t maxPixels, ImageCall& call, std::string& problem) {
    ParameterLines lines(text, size, at);
    double position[2], scale[2], pointSize;
    int64_t size2[2], klass, compression;
    // Each test reads one line, and `||` runs them from left to right, so their order is the
    // layout itself. The point size is read only to get past its line.
    if (!lines.numbers(position, 2) || !lines.numbers(scale, 2) || !lines.numbers(&pointSize, 1) ||
        !lines.integers(size2, 2, 1, INT32_MAX) || !lines.integers(&klass, 1, 0, 1) ||
        !lines.integers(&compression, 1, 0, 1))
        return refuse(problem, kUnknownLayout);
    int64_t columns = size2[0], rows = size2[1];
    std::string tooLarge = checkSize(columns, rows, maxPixels);
    if (!tooLarge.empty()) return refuse(problem, tooLarge);
    int64_t pixels = columns * rows;

    // A refusal after this point can leave `call` partly filled, so it is to be used only with
    // Found.
    call = ImageCall{};
    call.form = ImageCall::Form::Image;
    call.width = static_cast<int32_t>(columns);
    call.height = static_cast<int32_t>(rows);
    call.bitsPerComponent = 8;
    placeAt(call, position, scale);
    DataSource source;
    source.kind = DataSource::Kind::ReadHex;

    int64_t grey = 0;
    // This line is there only for class 1. Reading it for class 0 would swallow the first line of
    // samples.
    if (klass == 1 && !lines.integers(&grey, 1, 0, 1)) return refuse(problem, kUnknownLayout);
    if (klass == 0) {
        call.space = ColourSpace::Rgb;
        call.formText = "DisplayImage, DirectClass";
    } else if (grey == 1) {
        int64_t depth = 0;
        // A power of two shares no bit with the number below it, so 1, 2, 4 and 8 pass, while 6 &
        // 5 is 4 and is refused.
        if (!lines.integers(&depth, 1, 1, 8) || (depth & (depth - 1)) != 0)
            return refuse(problem, kUnknownLayout);
        call.space = ColourSpace::Grey;
        call.bitsPerComponent = static_cast<int32_t>(depth);
        call.formText = "DisplayImage, grey";
        compression = 0;  // grey rows are never run-length packed
    } else {
        int64_t colours = 0;
        if (!lines.integers(&colours, 1, 1, 256)) return refuse(problem, kUnknownLayout);
        std::vector<uint8_t> map;
        // The map follows the line with the number of colours, three hex bytes a colour: 16
        // colours are 48 bytes, or 96 digits.
        size_t after =
            readHexBytes(text, size, lines.position(), static_cast<size_t>(colours) * 3, map);
        if (after == 0) return refuse(problem, "its colour map ends early");
        lines.moveTo(after);
        call.space = ColourSpace::Indexed;
        call.base = ColourSpace::Rgb;
        call.highestIndex = static_cast<int32_t>(colours - 1);
        call.lookup = std::move(map);
        call.formText = "DisplayImage, PseudoClass";
    }
    // Must be taken after the last parameter or the colour map has been passed. `textOffset` turns
    // the position in the text into one in the file.
    source.fileOffset = textOffset + lines.position();
    if (compression == 1) {
        // An indexed pixel is one byte and an RGB pixel three. Grey does not come here, as its
        // compression was set to 0 above.
        int packet = call.space == ColourSpace::Rgb ? 3 : 1;
        std::string failed =
            expandRuns(text, size, lines.position(), pixels, columns, packet, source.literal);
        if (!failed.empty()) return refuse(problem, failed);
        // From here the samples are the expanded bytes in memory, no longer the hex digits in the
        // file.
        source.kind = DataSource::Kind::Literal;
        call.formText += ", run lengths";
    }
    call.sources.push_back(std::move(source));
    return CommentForm::Found;
}

// ---- level 3 ----

// The text of the definition that starts on the line beginning `/name`, up to its closing
// `} bind def` line, its lines joined by spaces; empty when the file has none. Definitions of
// these layouts are short: a longer one is cut, and then matches nothing it should not.
std::string definitionBody(const uint8_t* text, size_t size, const char* name) {
    constexpr size_t kLongestDefinition = 16384;
    std::string body;
    size_t start = 0;
    if (!hasLineStarting(text, size, name, start)) return body;
    // The length is tested before each line, so the body can pass the limit by the last line
    // added.
    for (size_t at = start; at < size && body.size() < kLongestDefinition;) {
        TextLine line = lineAt(text, size, at);
        body.append(reinterpret_cast<const char*>(text + line.start), line.end - line.start);
        // The space keeps the last word of one line apart from the first of the next.
        body.push_back(' ');
        if (lineStartsWith(text, line, "} bind def")) break;
        at = line.next;
    }
    return body;
}

// The words of a definition, braces on their own.
std::vector<std::string> wordsOf(const std::string& body) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&]() {
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    for (char c : body) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            flush();
        } else if (c == '{' || c == '}') {
            // A brace ends the word before it even without a space, so `filter}if` becomes
            // `filter`, `}` and `if`.
            flush();
            words.push_back(std::string(1, c));
        } else {
            word.push_back(c);
        }
    }
    flush();
    return words;
}

// The filters the file's /ByteStreamDecodeFilter applies for `code`, the one nearest the file
// first: those it applies whatever the code, and those of the `z N eq { ... } if` block for N.
std::vector<std::string> filtersForCode(const std::string& table, int64_t code) {
    std::vector<std::string> words = wordsOf(table);
    std::vector<std::string> names;
    int64_t blockCode = -1;  // the code of the block being read, -1 outside any
    int depth = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // With `/ASCII85Decode filter z 1 eq { /RunLengthDecode filter } if`, code 1 gives both
        // names and code 0 only the first.
        if (blockCode < 0 && w == "z" && i + 3 < words.size() && words[i + 2] == "eq" &&
            words[i + 3] == "{") {
            blockCode = strtoll(words[i + 1].c_str(), nullptr, 10);
            depth = 1;
            // Together with the loop's own step this passes `z N eq {`. The opening brace is
            // skipped, so the depth starts at 1.
            i += 3;
            continue;
        }
        // Inner braces are counted so that only the brace matching the block's own ends it.
        // Outside a block braces are ignored, including those around the whole definition.
        if (blockCode >= 0 && w == "{") ++depth;
        if (blockCode >= 0 && w == "}" && --depth == 0) {
            blockCode = -1;
            continue;
        }
        bool applies = blockCode < 0 || blockCode == code;
        // A name counts only when the word `filter` comes right after it.
        if (applies && w.size() > 1 && w[0] == '/' && i + 1 < words.size() &&
            words[i + 1] == "filter")
            names.push_back(w.substr(1));
    }
    return names;
}

// The code in a `compression N eq` test shortly before `at` in `body`, or -1 when the text
// there tests nothing.
int64_t testedCodeBefore(const std::string& body, size_t at) {
    // Looks back 80 characters at most, so that a test belonging to some earlier part of the
    // definition is not taken for this one.
    size_t from = at > 80 ? at - 80 : 0;
    size_t found = body.rfind("compression ", at);
    if (found == std::string::npos || found < from) return -1;
    // The `eq` has to stand before `at` as well; when there is none, find() gives the largest
    // value and this returns -1 too.
    if (body.find(" eq", found) > at) return -1;
    // 12 is the length of `compression ` with its space, so `compression 2 eq` gives 2.
    return strtoll(body.c_str() + found + 12, nullptr, 10);
}

// The code whose CMYK samples the file inverts through its Decode array, or -1.
int64_t invertedCmykCode(const uint8_t* text, size_t size) {
    std::string body = definitionBody(text, size, "/DirectClassImageDict");
    size_t at = body.find("[1 0 1 0 1 0 1 0]");
    // The caller compares this with a code from 0 to 255, so -1 matches none and the samples are
    // left as they are.
    return at == std::string::npos ? -1 : testedCodeBefore(body, at);
}

// Whether the colour map is ASCII85 for `code`: one program encodes it so always, the other
// only when the data are ASCII85 and nothing else, which its prologue tests.
bool colourMapIsAscii85(const uint8_t* text, size_t size, int64_t code) {
    std::string body = definitionBody(text, size, "/PseudoClassImageDict");
    size_t at = body.find("/ASCII85Decode filter colormap");
    if (at == std::string::npos) return false;
    int64_t tested = testedCodeBefore(body, at);
    // Without a test the map is ASCII85 for every code; with one, only for the code it names.
    return tested < 0 || tested == code;
}

// Decodes the ASCII85 colour map at `at`; returns where the text resumes after its end marker.
size_t readAscii85Map(const uint8_t* text, size_t size, size_t at, size_t count,
                      std::vector<uint8_t>& map) {
    std::string ignored;
    // The filter reads from its own view of the text and does not move the caller's position,
    // which is why the end is sought separately below.
    std::unique_ptr<ByteSource> filter =
        makeFilter(FilterKind::Ascii85, FilterParameters{}, makeMemorySource(text + at, size - at),
                   count, ignored);
    if (!filter) return 0;
    map.resize(count);
    size_t got = 0;
    while (got < count) {
        int64_t n = filter->read(map.data() + got, count - got);
        // Both a failure and an early end give 0, which the caller reports as a map that ends
        // early.
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    // `~` is not an ASCII85 digit, so the first `~>` from the start of the map closes it, whatever
    // white space or line breaks come before.
    for (size_t i = at; i + 1 < size; ++i)
        if (text[i] == '~' && text[i + 1] == '>') return i + 2;
    return 0;
}

CommentForm readLevel3(const uint8_t* text, size_t size, uint64_t textOffset, size_t at,
                       int64_t maxPixels, ImageCall& call, std::string& problem) {
    ParameterLines lines(text, size, at);
    double position[2], scale[2], pointSize;
    bool clipped, showPage, alpha, stencil;
    int64_t size2[2], space, klass, compression;
    // As in level 1, the order of the tests is the order of the lines. The point size and the
    // first two flags are read only to get past them.
    if (!lines.numbers(position, 2) || !lines.numbers(scale, 2) || !lines.numbers(&pointSize, 1) ||
        !lines.flag(clipped) || !lines.flag(showPage) || !lines.integers(size2, 2, 1, INT32_MAX) ||
        !lines.integers(&space, 1, 0, 1) || !lines.flag(alpha) || !lines.flag(stencil) ||
        !lines.integers(&klass, 1, 0, 1) || !lines.integers(&compression, 1, 0, 255))
        return refuse(problem, kUnknownLayout);
    if (alpha || stencil) return refuse(problem, "its image is drawn through a mask");
    int64_t columns = size2[0], rows = size2[1];
    std::string tooLarge = checkSize(columns, rows, maxPixels);
    if (!tooLarge.empty()) return refuse(problem, tooLarge);

    std::vector<std::pair<FilterKind, FilterParameters>> chain;
    // The names come nearest the file first, and the chain keeps that order for decoding.
    for (const std::string& name :
         filtersForCode(definitionBody(text, size, "/ByteStreamDecodeFilter"), compression)) {
        FilterKind kind;
        // One unknown filter refuses the whole image, since leaving it out would hand still
        // encoded bytes on as samples.
        if (!filterKindFromName(name, kind))
            return refuse(problem, "its data pass through /" + name + ", which is not read");
        chain.push_back({kind, FilterParameters{}});
    }
    if (chain.empty())
        return refuse(problem, "its compression code " + std::to_string(compression) +
                                   " is not in the file's table of filters");

    call = ImageCall{};
    call.form = ImageCall::Form::DictionaryImage;
    call.width = static_cast<int32_t>(columns);
    call.height = static_cast<int32_t>(rows);
    call.bitsPerComponent = 8;
    placeAt(call, position, scale);
    if (klass == 0) {
        call.space = space == 0 ? ColourSpace::Rgb : ColourSpace::Cmyk;
        // Each pair `1 0` turns its component round, so that a stored 0 means full ink. Only the
        // code named in the file's image dictionary gets this.
        if (call.space == ColourSpace::Cmyk && compression == invertedCmykCode(text, size))
            call.decode = {1, 0, 1, 0, 1, 0, 1, 0};
        call.formText = "DisplayImage, DirectClass";
    } else {
        int64_t colours = 0;
        // Zero colours marks a grey image, and the line after it then gives the bits a sample: 1,
        // 2, 4, 8 or 16.
        if (!lines.integers(&colours, 1, 0, 256)) return refuse(problem, kUnknownLayout);
        if (colours == 0) {
            int64_t bits = 0;
            if (!lines.integers(&bits, 1, 1, 16) || (bits & (bits - 1)) != 0)
                return refuse(problem, kUnknownLayout);
            call.space = ColourSpace::Grey;
            call.bitsPerComponent = static_cast<int32_t>(bits);
            call.formText = "DisplayImage, grey";
        } else {
            size_t count = static_cast<size_t>(colours) * 3;
            std::vector<uint8_t> map;
            size_t after = 0;
            if (colourMapIsAscii85(text, size, compression)) {
                after = readAscii85Map(text, size, lines.position(), count, map);
            } else if (size - lines.position() >= count) {
                // Otherwise the map is raw bytes right after its line, 768 of them for 256
                // colours. If fewer are left, `after` stays 0 and the image is refused.
                map.assign(text + lines.position(), text + lines.position() + count);
                after = lines.position() + count;
            }
            if (after == 0) return refuse(problem, "its colour map ends early");
            lines.moveTo(after);
            call.space = ColourSpace::Indexed;
            call.base = ColourSpace::Rgb;
            call.highestIndex = static_cast<int32_t>(colours - 1);
            call.lookup = std::move(map);
            call.formText = "DisplayImage, PseudoClass";
        }
    }
    DataSource source;
    source.kind = DataSource::Kind::File;
    // The filters start at exactly this byte, so any change in how lines or the map are stepped
    // over shifts the data they decode.
    source.fileOffset = textOffset + lines.position();
    source.filters = std::move(chain);
    call.sources.push_back(std::move(source));
    return CommentForm::Found;
}

}  // namespace

CommentForm findDisplayImage(const uint8_t* text, size_t size, uint64_t textOffset,
                             int64_t maxPixels, ImageCall& call, std::string& problem) {
    problem.clear();
    size_t afterCall = 0;
    int calls = 0;
    // A file that defines the procedure but never calls it counts as absent, not as refused.
    if (!findCall(text, size, afterCall, calls)) return CommentForm::Absent;
    // The record holds one image, so a file that calls the procedure more than once is refused
    // rather than shown in part.
    if (calls > 1) return refuse(problem, "it draws " + std::to_string(calls) + " images");
    // Colour maps, expanded runs and strings are allocated on the way; running out of memory
    // becomes a refusal instead of leaving this function as an exception.
    try {
        size_t tableAt = 0;
        // Having the filter table is what tells the two layouts apart; where it stands is not used
        // here.
        if (hasLineStarting(text, size, "/ByteStreamDecodeFilter", tableAt))
            return readLevel3(text, size, textOffset, afterCall, maxPixels, call, problem);
        return readLevel1(text, size, textOffset, afterCall, maxPixels, call, problem);
    } catch (const std::bad_alloc&) {
        return refuse(problem, "out of memory");
    }
}

}  // namespace epsraster
