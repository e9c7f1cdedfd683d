// What the command's image files share: kinds of file, colour models and rows of bitmaps for
// the writers, the readers' options, and descriptions (see imageio.h and raster_io.h).
#include "imageio/imageio.h"

#include <ctype.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/status.h"
#include "imageio/raster_io.h"

namespace imageio {

namespace {

// Tells image files apart by extension or first bytes, holds the read options, words the
// descriptions of files, turns bitmaps into rows for the writers, and opens and closes output
// files. Writing starts at writeRasterFile or writeRasterStream, which refuse a bitmap modelOf
// cannot class and then pass it to the writer of the format. The row functions count rows from the
// top, whatever order the bitmap stores them in. The options are one plain object shared without a
// lock, so they have to be set before reading starts and left alone while it runs.
RasterReadOptions readOptions;

// ---- bitmaps: colour models and rows -------------------------------------------------------

bool isPaletteDepth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

bool tableIsGrey(const BitmapDescriptor& b) {
    // Stops at whichever is smaller, the descriptor's count or the size of the array, so an
    // overlarge count does not read past the table. An empty table passes as grey.
    for (int32_t i = 0; i < b.colourCount && i < static_cast<int32_t>(kColourTableEntries); ++i) {
        const RgbQuad& e = b.colourTable[i];
        if (e.red != e.green || e.green != e.blue) return false;
    }
    return true;
}

// A 1-bit bitmap whose index 0 is black and 1 white (or that has no table, which the kernel
// reads the same way) can be written as 1-bit without any loss.
bool tableIsBlackWhite(const BitmapDescriptor& b) {
    // The count is tested before the entries, since a bitmap without a table has none worth
    // comparing.
    if (b.colourCount == 0) return true;
    if (b.colourCount != 2) return false;
    const RgbQuad& black = b.colourTable[0];
    const RgbQuad& white = b.colourTable[1];
    return black.red == 0 && black.green == 0 && black.blue == 0 && white.red == 255 &&
           white.green == 255 && white.blue == 255;
}

// For a bottom-up bitmap of height 480, picture row 0 is stored row 479. Applying this twice gives
// back the first index, so a row must go through it once: code that already holds a stored index
// should call the bitmap's own row functions instead.
int32_t storedRowIndex(const krn::Bitmap& bitmap, int32_t y) {
    return bitmap.descriptor.rowOrder == static_cast<int32_t>(kRowOrderBottomUp)
               ? bitmap.height() - 1 - y
               : y;
}

bool endsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        // The file name's letters are lowered but the suffix is not, so suffixes must be passed in
        // lower case. The cast matters because tolower is undefined for the negative values a
        // plain char can have with non-ASCII names.
        if (tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
            return false;
    }
    return true;
}

// The first bytes of the kinds of image that are recognised only to be named.
FileKind unreadKindFromSignature(const unsigned char* head, size_t got) {
    // The length is tested first here and in the tests below, so a short file does not match on
    // bytes that were not read.
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::Jpeg;
    if (got >= 6 && (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0)) {
        return FileKind::Gif;
    }
    // "BM", the file size, then two reserved words of zero.
    if (got >= 10 && head[0] == 'B' && head[1] == 'M' && memcmp(head + 6, "\0\0\0\0", 4) == 0) {
        return FileKind::Bmp;
    }
    // P7 is the one PNM-style number handled here, as kindFromBytes takes P1 to P6 before it calls
    // this.
    if (got >= 3 && head[0] == 'P' && head[1] == '7' && isspace(head[2])) return FileKind::Pam;
    // Anything not recognised, an empty or very short file included, is left to the EPS side.
    return FileKind::Eps;
}

}  // namespace

Model modelOf(const krn::Bitmap& bitmap) {
    const BitmapDescriptor& b = bitmap.descriptor;
    if (b.bitsPerPixel == 24) return Model::Rgb;
    if (b.bitsPerPixel == 32) return Model::Cmyk;
    // From here on the bitmap has a palette depth, so the tests below may rely on the colour
    // table.
    if (!isPaletteDepth(b.bitsPerPixel)) return Model::Unsupported;
    // Tested ahead of grey because black and white are greys as well. A 1-bit bitmap with two
    // other greys, or with white at index 0, goes on to Grey, and one with real colours to Rgb.
    if (b.bitsPerPixel == 1 && tableIsBlackWhite(b)) return Model::Bilevel;
    return tableIsGrey(b) ? Model::Grey : Model::Rgb;
}

const uint8_t* sourceRow(const krn::Bitmap& bitmap, int32_t y) {
    return bitmap.row(storedRowIndex(bitmap, y));
}

void greyRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    bitmap.greyRow(storedRowIndex(bitmap, y), out);
}

// Gets the table by asking the kernel rather than computing luminance here, so that rows made from
// it match the kernel's own. It builds a one-row bitmap holding each index once, with the same
// depth and colours, and has the kernel convert that row. On any failure the result has palette
// false, and greyRow then goes to the kernel row by row.
GreyTable greyTableOf(const krn::Bitmap& bitmap) {
    GreyTable table;
    const BitmapDescriptor& b = bitmap.descriptor;
    if (!isPaletteDepth(b.bitsPerPixel) || bitmap.height() <= 0 || bitmap.width() <= 0) {
        return table;
    }
    std::vector<uint8_t> scratch;
    if (!tryResize(scratch, static_cast<size_t>(bitmap.width()))) return table;
    // Row 0 is converted for the answer alone and the samples are dropped; the buffer has to hold
    // a whole row of the bitmap, not of the probe.
    if (!bitmap.greyRow(0, scratch.data())) return table;  // not rows the kernel converts
    // Every index in one row of a bitmap like this one, converted by the kernel itself.
    const int32_t bits = b.bitsPerPixel;
    // 1 bit gives 2 indices, 4 bits give 16 and 8 bits give 256, which is the size of greys.
    const int32_t entries = 1 << bits;
    krn::Bitmap probe(entries, 1, bits);
    uint8_t* line = probe.row(0);
    if (line == nullptr) return table;
    probe.descriptor.colourCount = b.colourCount;
    memcpy(probe.descriptor.colourTable, b.colourTable, sizeof b.colourTable);
    for (int32_t index = 0; index < entries; ++index) {
        const int32_t bit = index * bits;
        // Index 3 at 4 bits starts at bit 12, so it goes into byte 1 with shift 8 - 4 - 4 = 0;
        // index 2 took the high half of that byte with shift 4.
        line[bit / 8] = static_cast<uint8_t>(line[bit / 8] | index << (8 - bits - bit % 8));
    }
    if (!probe.greyRow(0, table.greys)) return table;
    table.palette = true;
    // Narrower depths are ruled out because their indices are packed, so a row could not be copied
    // as bytes even if the greys equalled the indices.
    table.indicesAreGreys = bits == 8;
    for (int32_t index = 0; index < entries && table.indicesAreGreys; ++index) {
        table.indicesAreGreys = table.greys[index] == index;
    }
    return table;
}

void greyRow(const krn::Bitmap& bitmap, const GreyTable& table, int32_t y, uint8_t* out) {
    // A null line stands for two cases, a table that was not made and a row the bitmap does not
    // give; both go to the kernel's conversion.
    const uint8_t* line = table.palette ? sourceRow(bitmap, y) : nullptr;
    if (line == nullptr) {
        greyRow(bitmap, y, out);
        return;
    }
    const auto width = static_cast<size_t>(bitmap.width());
    const int32_t bits = bitmap.bitsPerPixel();
    if (table.indicesAreGreys) {
        memcpy(out, line, width);
    } else if (bits == 8) {
        for (size_t x = 0; x < width; ++x) out[x] = table.greys[line[x]];
    } else {
        const int32_t perByte = 8 / bits;
        const int32_t mask = (1 << bits) - 1;
        for (size_t x = 0; x < width; ++x) {
            // At 2 bits a byte holds 4 pixels: pixel 6 is in byte 1, 6 % 4 = 2, so the shift is 8
            // - 2 - 4 = 2 and the mask 3 keeps its two bits.
            const int32_t shift = 8 - bits - static_cast<int32_t>(x % perByte) * bits;
            out[x] = table.greys[(line[x / perByte] >> shift) & mask];
        }
    }
}

void rgbRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    const BitmapDescriptor& b = bitmap.descriptor;
    const uint8_t* line = sourceRow(bitmap, y);
    int32_t width = bitmap.width();
    if (b.bitsPerPixel == 24) {
        // The samples go out in the order they are stored, with no swap of red and blue.
        memcpy(out, line, static_cast<size_t>(width) * 3);
    } else if (b.bitsPerPixel == 32) {
        for (int32_t x = 0; x < width; ++x) {
            krn::cmykToRgb(line + size_t(x) * 4, out + size_t(x) * 3);
        }
    } else if (b.colourCount > 0) {
        for (int32_t x = 0; x < width; ++x) {
            int32_t index = krn::paletteIndex(line, x, b.bitsPerPixel);
            uint8_t* p = out + size_t(x) * 3;
            // A pixel may hold an index the table does not reach, such as 12 in a 4-bit bitmap of
            // 10 colours; it comes out black instead of reading an unset entry.
            if (index < b.colourCount) {
                const RgbQuad& e = b.colourTable[index];
                p[0] = e.red;
                p[1] = e.green;
                p[2] = e.blue;
            } else {
                p[0] = p[1] = p[2] = 0;
            }
        }
    } else {
        greyRow(bitmap, y, out);
        // Greys were written at one byte a pixel into the buffer that must end with three. Going
        // forward, pixel 0 would overwrite the greys of pixels 1 and 2 before they were read;
        // going back, what is overwritten has been used.
        for (int32_t x = width - 1; x >= 0; --x) {
            out[size_t(x) * 3] = out[size_t(x) * 3 + 1] = out[size_t(x) * 3 + 2] = out[x];
        }
    }
}

void bilevelRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    size_t bytes = static_cast<size_t>(bitmap.rowBytes());
    memcpy(out, sourceRow(bitmap, y), bytes);
    // Bits beyond the last pixel could hold anything in the bitmap, so they are zeroed for the
    // file. A width of 13 in 2 bytes leaves 3 spare bits, and 0xFF << 3 cut to a byte is 0xF8.
    int32_t spare = static_cast<int32_t>(bytes * 8) - bitmap.width();
    if (spare > 0) out[bytes - 1] = static_cast<uint8_t>(out[bytes - 1] & (0xFF << spare));
}

FILE* openForWriting(const std::string& path) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    struct stat status;
    // Emptying is a separate step, not an open flag, and is skipped when the size is already 0, as
    // it is for a new file or a pipe, where ftruncate would fail.
    if (fstat(descriptor, &status) != 0 || (status.st_size != 0 && ftruncate(descriptor, 0) != 0)) {
        // close may change errno, so the value that explains the failure is kept across it for the
        // caller's message.
        const int error = errno;
        close(descriptor);
        errno = error;
        return nullptr;
    }
    FILE* file = fdopen(descriptor, "wb");
    // Until fdopen succeeds the descriptor belongs to this function and must be closed here;
    // afterwards the FILE owns it.
    if (file == nullptr) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

// Closes a written file and reports the first error a write or the close met.
std::string closeWritten(File& file) {
    bool failed = ferror(file.get()) != 0;
    int saved = errno;
    // fclose stands first in the condition so that the file is closed even after an earlier write
    // error. release gives up ownership beforehand, or the smart pointer would close the file a
    // second time. Buffered data may reach the disk only now, so this is where a full disk can
    // first show.
    if (fclose(file.release()) != 0 && !failed) return systemError("cannot write the file");
    if (failed) {
        errno = saved;
        return systemError("cannot write the file");
    }
    return {};
}

void setRasterReadOptions(const RasterReadOptions& options) { readOptions = options; }

const RasterReadOptions& rasterReadOptions() { return readOptions; }

FileKind kindFromExtension(const std::string& path) {
    if (endsWith(path, ".png")) return FileKind::Png;
    if (endsWith(path, ".pnm")) return FileKind::Pnm;
    if (endsWith(path, ".pbm")) return FileKind::Pbm;
    if (endsWith(path, ".pgm")) return FileKind::Pgm;
    if (endsWith(path, ".ppm")) return FileKind::Ppm;
    if (endsWith(path, ".tif") || endsWith(path, ".tiff")) return FileKind::Tiff;
    if (endsWith(path, ".eps") || endsWith(path, ".epsf")) return FileKind::Eps;
    return FileKind::Unknown;
}

FileKind kindFromContent(const std::string& path) {
    unsigned char head[12] = {};
    File file(fopen(path.c_str(), "rb"));
    // A file that cannot be opened counts as 0 bytes and so comes out as Eps, with no error from
    // here.
    size_t got = file ? fread(head, 1, sizeof head, file.get()) : 0;
    return kindFromBytes(head, got);
}

FileKind kindFromBytes(const unsigned char* head, size_t got) {
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 8 && memcmp(head, pngSignature, 8) == 0) return FileKind::Png;
    // The signatures contain a zero byte, so they are compared by length; a string comparison
    // would stop at it.
    if (got >= 4 && (memcmp(head, "II*\0", 4) == 0 || memcmp(head, "MM\0*", 4) == 0)) {
        return FileKind::Tiff;
    }
    // White space after the digit is required, so that text which merely begins with P and a digit
    // is not taken for a PNM file.
    if (got >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && isspace(head[2])) {
        return FileKind::Pnm;
    }
    return unreadKindFromSignature(head, got);
}

std::string unsupportedKindProblem(FileKind kind) {
    switch (kind) {
        case FileKind::Jpeg: return "JPEG files are not supported";
        case FileKind::Gif: return "GIF files are not supported";
        case FileKind::Bmp: return "BMP files are not supported";
        case FileKind::Pam: return "PAM (P7) files are not supported";
        default: return {};
    }
}

std::string factsText(const ImageFacts& d) {
    std::string text = d.type + " image (read by the command), " + std::to_string(d.width) + " x " +
                       std::to_string(d.height) + ", " + std::to_string(d.bitsPerSample) + "-bit " +
                       d.colour;
    if (d.pages > 1) text += ", " + std::to_string(d.pages) + " pages";
    return text;
}

// The texts are the command's own (no quotes or controls), so they need no escaping.
std::string factsJson(const ImageFacts& d) {
    return ", \"reader\": \"command\", \"kind\": \"" + d.type +
           " image\", \"width\": " + std::to_string(d.width) +
           ", \"height\": " + std::to_string(d.height) +
           ", \"bitsPerSample\": " + std::to_string(d.bitsPerSample) + ", \"colour\": \"" +
           d.colour + "\", \"pages\": " + std::to_string(d.pages);
}

std::string writeRasterFile(const krn::Bitmap& bitmap, FileKind kind, const std::string& path) {
    // Checked before a writer is called, so a depth with no model is refused before any writer
    // touches the path.
    if (modelOf(bitmap) == Model::Unsupported) {
        return "cannot write a " + std::to_string(bitmap.bitsPerPixel()) + "-bit image";
    }
    switch (kind) {
        case FileKind::Png: return writePng(bitmap, path);
        case FileKind::Tiff: return writeTiff(bitmap, path);
        case FileKind::Pnm:
        case FileKind::Pbm:
        case FileKind::Pgm:
        // The four PNM kinds share one writer, which needs the kind to choose between keeping the
        // bitmap's model and forcing bilevel, grey or colour.
        case FileKind::Ppm: return writePnm(bitmap, kind, path);
        default: return "no writer for this file type";
    }
}

std::string writeRasterStream(const krn::Bitmap& bitmap, FileKind kind, File& file) {
    if (modelOf(bitmap) == Model::Unsupported) {
        return "cannot write a " + std::to_string(bitmap.bitsPerPixel()) + "-bit image";
    }
    switch (kind) {
        case FileKind::Png: return writePng(bitmap, file);
        case FileKind::Pnm:
        case FileKind::Pbm:
        case FileKind::Pgm:
        case FileKind::Ppm: return writePnm(bitmap, kind, file);
        // TIFF ends here too, since its writer is given a path and not a stream.
        default: return "no writer for this file type";
    }
}

}  // namespace imageio
