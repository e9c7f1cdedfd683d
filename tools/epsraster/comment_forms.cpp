#include "epsraster/comment_forms.h"

#include "epsraster/byte_source.h"
#include "epsraster/filters.h"
#include "epsraster/text_lines.h"
#include "host/sizes.h"

#include <string.h>

#include <new>

namespace epsraster {
namespace {

// More extra channels than this is a damaged comment, not a picture: real files carry one or
// two (an alpha channel, a spot colour).
constexpr int64_t kMaxPadChannels = 64;
// Comment fields are small numbers; one past this is a damaged comment.
constexpr int64_t kMaxField = INT32_MAX;

// Reads the decimal fields of a comment from `at`; false when one is missing or too large.
bool readFields(const uint8_t* text, size_t end, size_t& at, int64_t* fields, int count) {
    for (int f = 0; f < count; ++f) {
        while (at < end && isBlank(text[at])) ++at;
        if (at >= end || text[at] < '0' || text[at] > '9') return false;
        int64_t value = 0;
        while (at < end && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at] - '0');
            if (value > kMaxField) return false;
            ++at;
        }
        fields[f] = value;
    }
    return true;
}

// The quoted entry string after the fields: `"beginimage"`.
bool readEntry(const uint8_t* text, size_t end, size_t at, std::string& entry) {
    while (at < end && isBlank(text[at])) ++at;
    if (at >= end || text[at] != '"') return false;
    size_t close = at + 1;
    while (close < end && text[close] != '"') ++close;
    if (close >= end || close == at + 1) return false;
    entry.assign(reinterpret_cast<const char*>(text + at + 1), close - at - 1);
    return true;
}

void placeTopFirst(ImageCall& call) {
    // The picture's first row is its top: the matrix a writer gives such an image.
    call.imageMatrix =
        Matrix{static_cast<double>(call.width),   0, 0,
               -static_cast<double>(call.height), 0, static_cast<double>(call.height)};
    call.transform = Matrix{};
}

struct ImageDataComment {
    int64_t columns, rows, depth, mode, pad, blockSize, encoding;
    std::string entry;
};

std::string checkImageData(const ImageDataComment& c) {
    if (c.columns == 0 || c.rows == 0) return "its %ImageData comment gives no picture";
    if (c.mode != 1 && c.mode != 3 && c.mode != 4)
        return "its %ImageData mode " + std::to_string(c.mode) +
               " is not grey, RGB or CMYK (modes 1, 3 and 4 are read)";
    if (c.depth != 1 && c.depth != 2 && c.depth != 4 && c.depth != 8 && c.depth != 16)
        return "its %ImageData depth " + std::to_string(c.depth) + " is not read";
    if (c.depth == 1 && c.mode != 1) return "its %ImageData gives 1-bit colour, which is not read";
    if (c.pad > kMaxPadChannels)
        return "its %ImageData claims " + std::to_string(c.pad) + " extra channels";
    if (c.encoding < 1 || c.encoding > 7)
        return "its %ImageData encoding " + std::to_string(c.encoding) + " is not read";
    return std::string();
}

// Bytes of one channel's row, and of a whole row, as the comment lays them out; false when the
// sizes cannot be held.
bool rowSizes(const ImageDataComment& c, bool lineInterleaved, int64_t& channelRow, int64_t& row) {
    // Every field is at most 2^31 - 1 (readFields): a channel's row bits fit in 64 bits.
    const auto channels = static_cast<uint64_t>(c.mode + c.pad);
    const uint64_t channelBits = static_cast<uint64_t>(c.columns) * static_cast<uint64_t>(c.depth);
    channelRow = static_cast<int64_t>(
        packedRowBytes(static_cast<uint32_t>(c.columns), static_cast<uint32_t>(c.depth)));
    uint64_t bytes = 0;
    if (lineInterleaved) {
        if (!productWithin(static_cast<uint64_t>(channelRow), channels, INT32_MAX, &bytes)) {
            return false;
        }
    } else {
        uint64_t bits = 0;  // at most 8 x (2^31 - 1), whose bytes fit in 31 bits
        if (!productWithin(channelBits, channels, uint64_t{INT32_MAX} * 8, &bits)) return false;
        bytes = (bits + 7) / 8;
    }
    row = static_cast<int64_t>(bytes);
    return true;
}

// How many hex digits follow `at` before anything but digits and white space, up to `wanted`.
uint64_t countHexDigits(const uint8_t* text, size_t size, size_t at, uint64_t wanted) {
    uint64_t digits = 0;
    for (; at < size && digits < wanted; ++at) {
        uint8_t c = text[at];
        if (hexValue(c) >= 0) {
            ++digits;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f') {
            break;
        }
    }
    return digits;
}

// Whether the hex digits go on right after the first `wanted` of them from `at`: samples
// longer than the comment says, which it cannot be describing.
bool hexGoesOn(const uint8_t* text, size_t size, size_t at, uint64_t wanted) {
    uint64_t digits = 0;
    for (; at < size && digits < wanted; ++at) {
        if (hexValue(text[at]) >= 0) ++digits;
    }
    return at < size && hexValue(text[at]) >= 0;
}

// Whether a JPEG's markers, before its scan, hold the APP14 segment of the writers that store
// CMYK inverted ("Adobe"). `bytes` is the start of the JPEG.
bool hasAdobeMarker(const uint8_t* bytes, size_t size) {
    for (size_t at = 2; at + 4 <= size && bytes[at] == 0xFF;) {
        uint8_t marker = bytes[at + 1];
        size_t length = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (marker == 0xDA || length < 2) break;
        if (marker == 0xEE && at + 9 <= size && memcmp(bytes + at + 4, "Adobe", 5) == 0)
            return true;
        at += 2 + length;
    }
    return false;
}

// The first bytes of the JPEG at `dataStart`, through ASCII85 when it is wrapped so: enough
// for the markers before its scan.
bool jpegStoresCmykInverted(const uint8_t* text, size_t size, size_t dataStart, bool wrapped) {
    constexpr size_t kHeaderBytes = 4096;
    if (!wrapped) {
        size_t held = size - dataStart < kHeaderBytes ? size - dataStart : kHeaderBytes;
        return hasAdobeMarker(text + dataStart, held);
    }
    std::string ignored;
    std::unique_ptr<ByteSource> ascii85 =
        makeFilter(FilterKind::Ascii85, FilterParameters{},
                   makeMemorySource(text + dataStart, size - dataStart), kHeaderBytes, ignored);
    if (!ascii85) return false;
    uint8_t header[kHeaderBytes];
    size_t got = 0;
    while (got < kHeaderBytes) {
        int64_t n = ascii85->read(header + got, kHeaderBytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return hasAdobeMarker(header, got);
}

std::string shortData(uint64_t needed, uint64_t held) {
    return "its %ImageData needs " + std::to_string(needed) + " bytes of samples but the file " +
           "holds " + std::to_string(held);
}

// Where the samples start, and how they are stored: sets the call's filters.
std::string chooseEncoding(const ImageDataComment& c, const uint8_t* text, size_t size,
                           size_t dataStart, uint64_t needed, DataSource& source) {
    uint64_t held = size - dataStart;
    auto add = [&source](FilterKind kind) { source.filters.push_back({kind, FilterParameters{}}); };
    switch (c.encoding) {
        case 1:
        case 2: {
            // One writer labels its hex lines binary; binary samples that happen to be nothing but
            // hex digits for the whole image are too unlikely to be worth reading as such.
            uint64_t digits = countHexDigits(text, size, dataStart, needed * 2);
            if (digits == needed * 2) {
                if (hexGoesOn(text, size, dataStart, needed * 2))
                    return "its %ImageData needs " + std::to_string(needed) +
                           " bytes of samples but its hex digits go on past them";
                add(FilterKind::AsciiHex);
                return std::string();
            }
            if (c.encoding == 2) return shortData(needed, digits / 2);
            if (held < needed) return shortData(needed, held);
            return std::string();
        }
        case 7: add(FilterKind::Ascii85); return std::string();
        default:  // 3 to 6: JPEG, as it is or wrapped in ASCII85
            if (held >= 2 && text[dataStart] == 0xFF && text[dataStart + 1] == 0xD8) {
                add(FilterKind::Dct);
            } else {
                add(FilterKind::Ascii85);
                add(FilterKind::Dct);
            }
            return std::string();
    }
}

// The lines after `from` that are exactly the entry string: the first, and whether another
// follows. Binary samples are passed over by their size so that no byte of them counts.
bool findEntryLines(const uint8_t* text, size_t size, size_t from, const std::string& entry,
                    size_t& first, bool& another, uint64_t binaryBytes) {
    bool found = false;
    another = false;
    for (size_t at = from; at < size;) {
        TextLine line = lineAt(text, size, at);
        if (lineIs(text, line, entry)) {
            if (found) {
                another = true;
                return true;
            }
            found = true;
            first = line.next;
            if (binaryBytes > 0) {
                if (binaryBytes >= size - line.next) break;
                at = line.next + static_cast<size_t>(binaryBytes);
                continue;
            }
        }
        at = line.next;
    }
    return found;
}

CommentForm refuse(std::string& problem, std::string reason) {
    problem = std::move(reason);
    return CommentForm::Refused;
}

}  // namespace

CommentForm findImageData(const uint8_t* text, size_t size, uint64_t textOffset, ImageCall& call,
                          std::string& problem) {
    problem.clear();
    TextLine line;
    size_t at = 0;
    bool present = false;
    while (at < size) {
        line = lineAt(text, size, at);
        if (lineStartsWith(text, line, "%ImageData:") ||
            lineStartsWith(text, line, "%%ImageData:")) {
            present = true;
            break;
        }
        at = line.next;
    }
    if (!present) return CommentForm::Absent;

    size_t fieldsAt = line.start + (text[line.start + 1] == '%' ? 12 : 11);
    ImageDataComment c{};
    int64_t fields[7];
    if (!readFields(text, line.end, fieldsAt, fields, 7) ||
        !readEntry(text, line.end, fieldsAt, c.entry))
        return refuse(problem, "its %ImageData comment is damaged");
    c.columns = fields[0];
    c.rows = fields[1];
    c.depth = fields[2];
    c.mode = fields[3];
    c.pad = fields[4];
    c.blockSize = fields[5];
    c.encoding = fields[6];
    std::string bad = checkImageData(c);
    if (!bad.empty()) return refuse(problem, bad);

    int64_t channels = c.mode + c.pad;
    int64_t channelRow = static_cast<int64_t>(
        packedRowBytes(static_cast<uint32_t>(c.columns), static_cast<uint32_t>(c.depth)));
    bool jpeg = c.encoding >= 3 && c.encoding <= 6;
    bool lineInterleaved = channels > 1 && !jpeg && c.blockSize == channelRow && c.blockSize != 1;
    if (channels > 1 && !jpeg && !lineInterleaved && c.blockSize != 1)
        return refuse(problem, "its %ImageData block size " + std::to_string(c.blockSize) +
                                   " is neither a pixel nor a channel's row");
    if (jpeg && c.pad > 0)
        return refuse(problem, "its %ImageData gives extra channels in JPEG data, not read");
    int64_t rowBytes = 0;
    uint64_t needed = 0;
    if (!rowSizes(c, lineInterleaved, channelRow, rowBytes) ||
        !productWithin(static_cast<uint64_t>(rowBytes), static_cast<uint64_t>(c.rows), INT64_MAX,
                       &needed))
        return refuse(problem, "its %ImageData claims a picture too large to hold");

    size_t dataStart = 0;
    bool another = false;
    // Binary samples are passed over by their size in the search for a second entry line, so
    // their bytes never count; text samples (hex, ASCII85) cannot hold an entry line.
    bool mayBeBinary = c.encoding == 1;
    if (!findEntryLines(text, size, line.next, c.entry, dataStart, another, 0))
        return refuse(problem,
                      "its %ImageData names \"" + c.entry + "\", which no line of the file is");
    if (mayBeBinary && countHexDigits(text, size, dataStart, needed * 2) != needed * 2) {
        size_t first = 0;
        findEntryLines(text, size, line.next, c.entry, first, another, needed);
    }
    if (another) return refuse(problem, "it paints vector art or text beside its image");

    DataSource source;
    source.kind = DataSource::Kind::File;
    source.fileOffset = textOffset + dataStart;
    std::string dataProblem = chooseEncoding(c, text, size, dataStart, needed, source);
    if (!dataProblem.empty()) return refuse(problem, dataProblem);

    call = ImageCall{};
    call.form = ImageCall::Form::ImageData;
    call.formText = "%ImageData";
    call.width = static_cast<int32_t>(c.columns);
    call.height = static_cast<int32_t>(c.rows);
    call.bitsPerComponent = static_cast<int32_t>(c.depth);
    call.space = c.mode == 1   ? ColourSpace::Grey
                 : c.mode == 3 ? ColourSpace::Rgb
                               : ColourSpace::Cmyk;
    // Writers that store CMYK JPEG inverted say so in an APP14 marker, and draw it through an
    // inverting Decode array; the picture is the one drawn.
    if (jpeg && call.space == ColourSpace::Cmyk &&
        jpegStoresCmykInverted(text, size, dataStart, source.filters.size() > 1))
        call.decode = {1, 0, 1, 0, 1, 0, 1, 0};
    call.lineInterleaved = lineInterleaved;
    call.padChannels = static_cast<int32_t>(c.pad);
    placeTopFirst(call);
    try {
        call.sources.push_back(std::move(source));
    } catch (const std::bad_alloc&) {
        return refuse(problem, "out of memory");
    }
    return CommentForm::Found;
}

CommentForm findPreview(const uint8_t* text, size_t size, ImageCall& call, std::string& problem) {
    problem.clear();
    TextLine line;
    size_t at = 0;
    bool present = false;
    while (at < size) {
        line = lineAt(text, size, at);
        if (lineStartsWith(text, line, "%%BeginPreview:")) {
            present = true;
            break;
        }
        // The preview comes among the comments that open the file, before the program: the
        // search ends at the program's first line, so a large file costs no more than its
        // header.
        if (line.end > line.start && text[line.start] != '%') break;
        at = line.next;
    }
    if (!present) return CommentForm::Absent;

    size_t fieldsAt = line.start + 15;
    int64_t f[4];
    if (!readFields(text, line.end, fieldsAt, f, 4))
        return refuse(problem, "its %%BeginPreview comment is damaged");
    int64_t width = f[0], height = f[1], depth = f[2];
    if (width == 0 || height == 0) return refuse(problem, "its preview has no pixels");
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
        return refuse(problem, "its preview's depth " + std::to_string(depth) + " is not read");
    // Both sides at most 2^31 - 1 (readFields) and depth at most 8: the product fits.
    uint64_t rowBytes = packedRowBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(depth));
    uint64_t needed = rowBytes * static_cast<uint64_t>(height);
    // Two digits a byte must be in the file; a header claiming more is refused before any
    // memory is taken for it.
    if (needed > (size - line.next) / 2)
        return refuse(problem, "its preview claims " + std::to_string(width) + " x " +
                                   std::to_string(height) +
                                   " pixels but the file cannot hold "
                                   "them");

    std::vector<uint8_t> samples;
    try {
        samples.reserve(static_cast<size_t>(needed));
    } catch (const std::bad_alloc&) {
        return refuse(problem, "out of memory");
    }
    int high = -1;
    for (at = line.next; at < size && samples.size() < needed;) {
        TextLine data = lineAt(text, size, at);
        if (data.end == data.start || text[data.start] != '%' || lineStartsWith(text, data, "%%"))
            break;
        for (size_t i = data.start + 1; i < data.end && samples.size() < needed; ++i) {
            int value = hexValue(text[i]);
            if (value < 0) continue;
            if (high < 0) {
                high = value;
            } else {
                samples.push_back(static_cast<uint8_t>(high << 4 | value));
                high = -1;
            }
        }
        at = data.next;
    }
    if (samples.size() < needed)
        return refuse(problem, "its preview's data end at row " +
                                   std::to_string(samples.size() / rowBytes) + " of " +
                                   std::to_string(height));

    call = ImageCall{};
    call.form = ImageCall::Form::Preview;
    call.formText = "EPSI preview";
    call.width = static_cast<int32_t>(width);
    call.height = static_cast<int32_t>(height);
    call.bitsPerComponent = static_cast<int32_t>(depth);
    call.space = ColourSpace::Grey;
    call.decode = {1, 0};  // a preview's 0 is white
    placeTopFirst(call);
    DataSource source;
    source.kind = DataSource::Kind::Literal;
    source.literal = std::move(samples);
    try {
        call.sources.push_back(std::move(source));
    } catch (const std::bad_alloc&) {
        return refuse(problem, "out of memory");
    }
    return CommentForm::Found;
}

}  // namespace epsraster
