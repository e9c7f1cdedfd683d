// PBM, PGM and PPM, read and written by hand (see imageio.h). The samples a header announces
// must fit in the rest of the file before the bitmap is made: raw samples take their bytes,
// plain (ASCII) ones at least a digit each and, in PGM and PPM, a separator between them.
#include <ctype.h>

#include "host/sizes.h"
#include "host/status.h"
#include "imageio/raster_io.h"

namespace imageio {

namespace {

// Largest number a PNM header field may hold; more digits mean a damaged header.
constexpr int64_t kMaxPnmNumber = int64_t{1} << 30;

// Skips white space and '#' comments; returns the next byte without taking it (EOF at the end).
int peekPnmToken(FILE* file) {
    for (;;) {
        int c = getc(file);
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = getc(file);
            continue;
        }
        if (c == EOF || !isspace(c)) {
            if (c != EOF) ungetc(c, file);
            return c;
        }
    }
}

// Reads a decimal number; -1 when there is none or it exceeds kMaxPnmNumber.
int64_t readPnmNumber(FILE* file) {
    int c = peekPnmToken(file);
    if (c == EOF || !isdigit(c)) return -1;
    int64_t value = 0;
    while ((c = getc(file)) != EOF && isdigit(c)) {
        value = value * 10 + (c - '0');
        if (value > kMaxPnmNumber) return -1;
    }
    if (c != EOF) ungetc(c, file);
    return value;
}

const char kDamaged[] = "not a readable PNM file";

struct PnmHeader {
    int kind = 0;  // 1 to 6, as in "P1" to "P6"
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxValue = 1;
    bool bilevel() const { return kind == 1 || kind == 4; }
    bool colour() const { return kind == 3 || kind == 6; }
    bool ascii() const { return kind <= 3; }
};

// Reads the header field `what`; returns why it cannot be had: the header ends first, or
// something else stands where its number belongs.
std::string readPnmField(FILE* in, const char* what, int64_t& value) {
    int c = peekPnmToken(in);
    if (c == EOF) return std::string(kDamaged) + ": the header ends before the " + what;
    if (!isdigit(c)) {
        char shown[8];
        if (isprint(c))
            snprintf(shown, sizeof shown, "%c", c);
        else
            snprintf(shown, sizeof shown, "\\x%02X", c);
        return std::string(kDamaged) + ": the header holds '" + shown + "' where the " + what +
               " belongs";
    }
    value = readPnmNumber(in);
    if (value < 0) return std::string(kDamaged) + ": bad header: the " + what + " is too large";
    return {};
}

// Reads the header up to the first sample; returns a message when it is not one.
std::string readPnmHeader(FILE* in, PnmHeader& h) {
    const std::string damaged = kDamaged;
    if (getc(in) != 'P') return damaged;
    h.kind = getc(in) - '0';
    if (h.kind < 1 || h.kind > 6) return damaged;
    std::string problem = readPnmField(in, "width", h.width);
    if (problem.empty()) problem = readPnmField(in, "height", h.height);
    if (problem.empty() && !h.bilevel()) problem = readPnmField(in, "maximum value", h.maxValue);
    if (!problem.empty()) return problem;
    if (h.width < 0 || h.height < 0 || h.maxValue < 1 || h.maxValue > 65535)
        return damaged + ": bad header";
    if (!h.ascii() && !isspace(getc(in))) return damaged + ": bad header";
    return {};
}

// The fewest bytes the samples of `h` can take in the file (within 63 bits: each side of the
// image is at most 2^30).
int64_t leastSampleBytes(const PnmHeader& h) {
    int64_t samples = h.width * h.height * (h.colour() ? 3 : 1);
    if (h.kind == 4) {
        return static_cast<int64_t>(packedRowBytes(static_cast<uint32_t>(h.width), 1)) * h.height;
    }
    if (h.kind == 1) return samples;              // "0110": digits need no separator
    if (h.ascii()) return samples * 2 - 1;        // a digit, then a separator
    return samples * (h.maxValue > 255 ? 2 : 1);  // raw bytes
}

std::string readPnmSamples(FILE* in, const PnmHeader& h, krn::Bitmap& bitmap) {
    const std::string damaged = kDamaged;
    const std::string truncated = damaged + ": " + krn::statusText(errRead);
    int32_t perRow = static_cast<int32_t>(h.colour() ? h.width * 3 : h.width);
    bool wide = h.maxValue > 255;
    std::vector<uint8_t> raw;
    if (!tryResize(raw, static_cast<size_t>(perRow) * (wide ? 2 : 1) + 1)) {
        return krn::statusText(errNoMemory);
    }
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        uint8_t* out = bitmap.row(y);
        if (h.kind == 4) {
            size_t bytes = static_cast<size_t>(bitmap.rowBytes());
            if (fread(out, 1, bytes, in) != bytes) return truncated;
            for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
            continue;
        }
        if (!h.ascii() && fread(raw.data(), wide ? 2 : 1, size_t(perRow), in) != size_t(perRow)) {
            return truncated;
        }
        if (!h.ascii() && h.maxValue == 255) {  // the samples are the bytes themselves
            memcpy(out, raw.data(), size_t(perRow));
            continue;
        }
        for (int32_t i = 0; i < perRow; ++i) {
            int64_t value;
            if (h.kind == 1) {
                int c = peekPnmToken(in);
                if (c != '0' && c != '1') return truncated;
                value = getc(in) - '0';
            } else if (h.ascii()) {
                value = readPnmNumber(in);
                if (value < 0) return truncated;
            } else {
                value = wide ? raw[size_t(i) * 2] << 8 | raw[size_t(i) * 2 + 1] : raw[size_t(i)];
            }
            if (value > h.maxValue) return damaged + ": a sample exceeds the maximum value";
            if (h.bilevel()) {
                if (value == 0) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
            } else {  // rounded; for 65535 this is the 16-bit rule of every reader
                out[i] = static_cast<uint8_t>((value * 255 + h.maxValue / 2) / h.maxValue);
            }
        }
    }
    return {};
}

// The samples must fit in what follows the header (read up to the first sample).
std::string checkSamplesFit(FILE* in, const PnmHeader& h) {
    int64_t size = fileSize(in);
    long at = ftell(in);
    if (h.width <= 0 || h.height <= 0 || size < 0 || at < 0) return {};
    int64_t left = size - int64_t{at};
    int64_t least = leastSampleBytes(h);
    if (least <= left) return {};
    return std::string(kDamaged) + ": " + krn::statusText(errRead) + " (" +
           std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels need " +
           (h.ascii() ? "at least " : "") + std::to_string(least) + " bytes, the file holds " +
           std::to_string(left) + " after its header)";
}

int32_t bitsFor(int64_t maxValue) {
    int32_t bits = 1;
    while ((int64_t{1} << bits) <= maxValue) ++bits;
    return bits;
}

}  // namespace

std::string readPnm(const std::string& path, krn::Bitmap& bitmap) {
    std::vector<char> buffer;
    File file(fopen(path.c_str(), "rb"));
    if (!file) return systemError("cannot open the file");
    bufferRasterFile(file.get(), buffer);
    FILE* in = file.get();
    PnmHeader h;
    std::string problem = readPnmHeader(in, h);
    if (problem.empty()) problem = pixelLimitProblem(h.width, h.height);
    if (!problem.empty()) return problem;
    problem = checkSamplesFit(in, h);
    if (!problem.empty()) return problem;
    problem = createBitmap(bitmap, h.width, h.height, h.bilevel() ? 1 : h.colour() ? 24 : 8);
    if (!problem.empty()) return problem;
    return readPnmSamples(in, h, bitmap);
}

std::string describePnm(const std::string& path, ImageFacts& description) {
    File file(fopen(path.c_str(), "rb"));
    if (!file) return systemError("cannot open the file");
    PnmHeader h;
    std::string problem = readPnmHeader(file.get(), h);
    if (problem.empty()) problem = checkSamplesFit(file.get(), h);
    if (!problem.empty()) return problem;
    description.type = h.bilevel() ? "PBM" : h.colour() ? "PPM" : "PGM";
    description.width = h.width;
    description.height = h.height;
    description.bitsPerSample = bitsFor(h.maxValue);
    description.colour = h.bilevel() ? "bilevel" : h.colour() ? "RGB" : "grey";
    return {};
}

size_t pnmRowBufferBytes(const krn::Bitmap& bitmap) {
    return static_cast<size_t>(packedRowBytes(static_cast<uint32_t>(bitmap.width()), 24)) + 4;
}

PnmLayout pnmLayout(const krn::Bitmap& bitmap, FileKind kind) {
    Model model = modelOf(bitmap);
    PnmLayout layout;
    layout.colour = kind == FileKind::Ppm ||
                    (kind == FileKind::Pnm && model != Model::Grey && model != Model::Bilevel);
    layout.bilevel = kind == FileKind::Pbm || (kind == FileKind::Pnm && model == Model::Bilevel);
    layout.threshold = layout.bilevel && model != Model::Bilevel;
    const uint32_t bits = layout.bilevel ? 1 : layout.colour ? 24 : 8;
    layout.rowBytes =
        static_cast<size_t>(packedRowBytes(static_cast<uint32_t>(bitmap.width()), bits));
    if (!layout.bilevel || layout.threshold) layout.greys = greyTableOf(bitmap);
    layout.header = std::string("P") +
                    (layout.bilevel  ? '4'
                     : layout.colour ? '6'
                                     : '5') +
                    "\n" + std::to_string(bitmap.width()) + " " + std::to_string(bitmap.height()) +
                    "\n" + (layout.bilevel ? "" : "255\n");
    return layout;
}

void pnmRow(const krn::Bitmap& bitmap, const PnmLayout& layout, int32_t y, uint8_t* out) {
    if (layout.threshold) {
        // The grey row is built in place; each byte of bits is written behind the greys it
        // came from, so none is overwritten before it is read.
        greyRow(bitmap, layout.greys, y, out);
        int32_t width = bitmap.width();
        for (size_t i = 0; i < layout.rowBytes; ++i) {
            uint8_t bits = 0;
            for (int32_t k = 0; k < 8; ++k) {
                int32_t x = static_cast<int32_t>(i * 8) + k;
                if (x < width && out[x] < 128) bits = static_cast<uint8_t>(bits | (0x80 >> k));
            }
            out[i] = bits;
        }
    } else if (layout.bilevel) {
        bilevelRow(bitmap, y, out);
        for (size_t i = 0; i < layout.rowBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
        int spare = static_cast<int>(layout.rowBytes * 8) - bitmap.width();  // padding stays 0
        out[layout.rowBytes - 1] = static_cast<uint8_t>(out[layout.rowBytes - 1] & (0xFF << spare));
    } else if (layout.colour) {
        rgbRow(bitmap, y, out);
    } else {
        greyRow(bitmap, layout.greys, y, out);
    }
}

std::string writePnm(const krn::Bitmap& bitmap, FileKind kind, const std::string& path) {
    File file(openForWriting(path));
    if (!file) return systemError("cannot create the file");
    return writePnm(bitmap, kind, file);
}

std::string writePnm(const krn::Bitmap& bitmap, FileKind kind, File& file) {
    PnmLayout layout = pnmLayout(bitmap, kind);
    std::vector<uint8_t> row;
    if (!tryResize(row, pnmRowBufferBytes(bitmap))) {
        return krn::statusText(errNoMemory);
    }
    // Closed by closeWritten below, before the buffer goes.
    std::vector<char> buffer;
    bufferRasterFile(file.get(), buffer);
    fputs(layout.header.c_str(), file.get());
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        pnmRow(bitmap, layout, y, row.data());
        if (fwrite(row.data(), 1, layout.rowBytes, file.get()) != layout.rowBytes) break;
    }
    return closeWritten(file);
}

}  // namespace imageio
