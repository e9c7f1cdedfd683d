// PNG, TIFF and PNM reading and writing for the command (see images.h).
#include "cli/images.h"

#include "host/status.h"

#include <ctype.h>
#include <png.h>
#include <setjmp.h>
#include <stdarg.h>
#include <string.h>
#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace cli {

namespace {

// ---- bitmaps: colour models and rows -------------------------------------------------------

// How a bitmap's samples are best written out.
enum class Model { Bilevel, Grey, Rgb, Cmyk, Unsupported };

bool isPaletteDepth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

bool tableIsGrey(const BitmapDescriptor& b) {
    for (int32_t i = 0; i < b.colourCount && i < static_cast<int32_t>(kColourTableEntries); ++i) {
        const RgbQuad& e = b.colourTable[i];
        if (e.red != e.green || e.green != e.blue) return false;
    }
    return true;
}

// A 1-bit bitmap whose index 0 is black and 1 white (or that has no table, which the kernel
// reads the same way) can be written as 1-bit without any loss.
bool tableIsBlackWhite(const BitmapDescriptor& b) {
    if (b.colourCount == 0) return true;
    if (b.colourCount != 2) return false;
    const RgbQuad& black = b.colourTable[0];
    const RgbQuad& white = b.colourTable[1];
    return black.red == 0 && black.green == 0 && black.blue == 0 && white.red == 255 &&
           white.green == 255 && white.blue == 255;
}

Model modelOf(const krn::Bitmap& bitmap) {
    const BitmapDescriptor& b = bitmap.descriptor;
    if (b.bitsPerPixel == 24) return Model::Rgb;
    if (b.bitsPerPixel == 32) return Model::Cmyk;
    if (!isPaletteDepth(b.bitsPerPixel)) return Model::Unsupported;
    if (b.bitsPerPixel == 1 && tableIsBlackWhite(b)) return Model::Bilevel;
    return tableIsGrey(b) ? Model::Grey : Model::Rgb;
}

// Stored rows are top-down unless the bitmap says it holds them bottom-up.
const uint8_t* sourceRow(const krn::Bitmap& bitmap, int32_t y) {
    int32_t row = bitmap.descriptor.rowOrder == static_cast<int32_t>(kRowOrderBottomUp)
                      ? bitmap.height() - 1 - y
                      : y;
    return bitmap.row(row);
}

int32_t storedRowIndex(const krn::Bitmap& bitmap, int32_t y) {
    return bitmap.descriptor.rowOrder == static_cast<int32_t>(kRowOrderBottomUp)
               ? bitmap.height() - 1 - y
               : y;
}

void greyRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    bitmap.greyRow(storedRowIndex(bitmap, y), out);
}

int32_t paletteIndex(const uint8_t* line, int32_t x, int32_t bits) {
    int32_t bit = x * bits;
    return (line[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
}

void rgbRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    const BitmapDescriptor& b = bitmap.descriptor;
    const uint8_t* line = sourceRow(bitmap, y);
    int32_t width = bitmap.width();
    if (b.bitsPerPixel == 24) {
        memcpy(out, line, static_cast<size_t>(width) * 3);
    } else if (b.bitsPerPixel == 32) {
        for (int32_t x = 0; x < width; ++x) cmykToRgb(line + size_t(x) * 4, out + size_t(x) * 3);
    } else if (b.colourCount > 0) {
        for (int32_t x = 0; x < width; ++x) {
            int32_t index = paletteIndex(line, x, b.bitsPerPixel);
            uint8_t* p = out + size_t(x) * 3;
            if (index < b.colourCount) {
                const RgbQuad& e = b.colourTable[index];
                p[0] = e.red, p[1] = e.green, p[2] = e.blue;
            } else {
                p[0] = p[1] = p[2] = 0;
            }
        }
    } else {
        greyRow(bitmap, y, out);
        for (int32_t x = width - 1; x >= 0; --x) {
            out[size_t(x) * 3] = out[size_t(x) * 3 + 1] = out[size_t(x) * 3 + 2] = out[x];
        }
    }
}

// 1-bit rows with 1 meaning white, padding bits cleared.
void bilevelRow(const krn::Bitmap& bitmap, int32_t y, uint8_t* out) {
    size_t bytes = static_cast<size_t>(bitmap.rowBytes());
    memcpy(out, sourceRow(bitmap, y), bytes);
    int32_t spare = static_cast<int32_t>(bytes * 8) - bitmap.width();
    if (spare > 0) out[bytes - 1] = static_cast<uint8_t>(out[bytes - 1] & (0xFF << spare));
}

void setGreyTable(krn::Bitmap& bitmap) {
    for (int32_t i = 0; i < 256; ++i) {
        RgbQuad& e = bitmap.descriptor.colourTable[i];
        e.red = e.green = e.blue = static_cast<uint8_t>(i);
    }
    bitmap.descriptor.colourCount = 256;
}

void setBlackWhiteTable(krn::Bitmap& bitmap) {
    RgbQuad* table = bitmap.descriptor.colourTable;
    table[0].red = table[0].green = table[0].blue = 0;
    table[1].red = table[1].green = table[1].blue = 255;
    bitmap.descriptor.colourCount = 2;
}

// Makes the bitmap for a decoded image, with the table its depth calls for.
std::string createBitmap(krn::Bitmap& bitmap, int64_t width, int64_t height, int32_t bits) {
    if (width <= 0 || height <= 0) return "the image has no pixels";
    if (width > kMaxInputPixels / height) {
        return "the image is larger than " + std::to_string(kMaxInputPixels) + " pixels";
    }
    bitmap = krn::Bitmap(static_cast<int32_t>(width), static_cast<int32_t>(height), bits);
    if (!bitmap.hasStorage()) return krn::statusText(errNoMemory);
    if (bits == 1) setBlackWhiteTable(bitmap);
    if (bits == 8) setGreyTable(bitmap);
    return {};
}

std::string systemError(const std::string& what) { return what + ": " + strerror(errno); }

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Raster files are read and written a row at a time; a buffer of this size turns the rows of a
// large image into a few large system calls instead of two for every row.
const size_t kRasterFileBuffer = size_t{1} << 20;

// `buffer` must outlive the file.
void bufferRasterFile(FILE* file, std::vector<char>& buffer) {
    buffer.resize(kRasterFileBuffer);
    setvbuf(file, buffer.data(), _IOFBF, buffer.size());
}

// Closes a written file and reports the first error a write or the close met.
std::string closeWritten(File& file) {
    bool failed = ferror(file.get()) != 0;
    int saved = errno;
    if (fclose(file.release()) != 0 && !failed) return systemError("cannot write the file");
    if (failed) {
        errno = saved;
        return systemError("cannot write the file");
    }
    return {};
}

// ---- PNG -----------------------------------------------------------------------------------

struct PngErrors {
    jmp_buf jump;
    char message[200];
};

void onPngError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    snprintf(errors->message, sizeof errors->message, "%s", message);
    longjmp(errors->jump, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

std::string readPng(const std::string& path, krn::Bitmap& bitmap) {
    File file(fopen(path.c_str(), "rb"));
    if (!file) return systemError("cannot open the file");
    PngErrors errors{};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, onPngError, onPngWarning);
    if (png == nullptr) return krn::statusText(errNoMemory);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    std::string problem;
    if (setjmp(errors.jump) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        bitmap = krn::Bitmap();
        return std::string("not a readable PNG file: ") + errors.message;
    }
    if (info == nullptr) png_error(png, "out of memory");
    png_init_io(png, file.get());
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    // Alpha is dropped and the colour kept as stored; 16-bit samples keep their high byte.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth > 1 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_strip_16(png);
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    bool grey = (type & PNG_COLOR_MASK_COLOR) == 0;
    int32_t bits = grey ? (depth == 1 ? 1 : 8) : 24;
    problem = createBitmap(bitmap, width, height, bits);
    if (!problem.empty()) png_error(png, problem.c_str());
    if (png_get_rowbytes(png, info) != static_cast<size_t>(bitmap.rowBytes())) {
        png_error(png, "unexpected row layout");
    }
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = bitmap.row(static_cast<int32_t>(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
}

std::string writePng(const krn::Bitmap& bitmap, const std::string& path) {
    Model model = modelOf(bitmap);
    File file(fopen(path.c_str(), "wb"));
    if (!file) return systemError("cannot create the file");
    PngErrors errors{};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, onPngError, onPngWarning);
    if (png == nullptr) return krn::statusText(errNoMemory);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width()) * 3 + 4);
    if (setjmp(errors.jump) != 0) {
        png_destroy_write_struct(&png, &info);
        return std::string("cannot write the PNG file: ") + errors.message;
    }
    if (info == nullptr) png_error(png, "out of memory");
    png_init_io(png, file.get());
    int type =
        model == Model::Bilevel || model == Model::Grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    int depth = model == Model::Bilevel ? 1 : 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()),
                 static_cast<png_uint_32>(bitmap.height()), depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        if (model == Model::Bilevel)
            bilevelRow(bitmap, y, row.data());
        else if (model == Model::Grey)
            greyRow(bitmap, y, row.data());
        else
            rgbRow(bitmap, y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return closeWritten(file);
}

// ---- TIFF ----------------------------------------------------------------------------------

// libtiff reports through process-wide handlers; each thread keeps its own last message.
thread_local char tiffMessage[200];

void onTiffError(const char*, const char* format, va_list arguments) {
    vsnprintf(tiffMessage, sizeof tiffMessage, format, arguments);
}

void onTiffWarning(const char*, const char*, va_list) {}

void installTiffHandlers() {
    static const bool installed = [] {
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
        return true;
    }();
    (void)installed;
    tiffMessage[0] = '\0';
}

struct TiffCloser {
    void operator()(TIFF* tiff) const {
        if (tiff != nullptr) TIFFClose(tiff);
    }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

std::string tiffProblem(const char* what) {
    std::string text = what;
    if (tiffMessage[0] != '\0') text += std::string(": ") + tiffMessage;
    return text;
}

std::string readTiff(const std::string& path, krn::Bitmap& bitmap) {
    installTiffHandlers();
    Tiff tiff(TIFFOpen(path.c_str(), "r"));
    if (!tiff) return tiffProblem("not a readable TIFF file");
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    bool greyPhotometric =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    int32_t depth = !greyPhotometric || samples > 2 ? 24 : bits == 1 ? 1 : 8;
    std::string problem = createBitmap(bitmap, width, height, depth);
    if (!problem.empty()) return problem;
    std::vector<uint32_t> raster;
    raster.resize(size_t{width} * height);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                   1)) {
        bitmap = krn::Bitmap();
        return tiffProblem("not a readable TIFF file");
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = bitmap.row(static_cast<int32_t>(y));
        const uint32_t* in = raster.data() + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p = in[x];
            if (depth == 1) {
                if (TIFFGetR(p) >= 128) out[x / 8] = uint8_t(out[x / 8] | (0x80 >> (x % 8)));
            } else if (depth == 8) {
                out[x] = static_cast<uint8_t>(TIFFGetR(p));
            } else {
                out[size_t{x} * 3] = static_cast<uint8_t>(TIFFGetR(p));
                out[size_t{x} * 3 + 1] = static_cast<uint8_t>(TIFFGetG(p));
                out[size_t{x} * 3 + 2] = static_cast<uint8_t>(TIFFGetB(p));
            }
        }
    }
    return {};
}

std::string writeTiff(const krn::Bitmap& bitmap, const std::string& path) {
    installTiffHandlers();
    Model model = modelOf(bitmap);
    Tiff tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff) return tiffProblem("cannot create the file");
    uint16_t samples = model == Model::Cmyk ? 4 : model == Model::Rgb ? 3 : 1;
    uint16_t photometric = model == Model::Cmyk  ? PHOTOMETRIC_SEPARATED
                           : model == Model::Rgb ? PHOTOMETRIC_RGB
                                                 : PHOTOMETRIC_MINISBLACK;
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap.height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(model == Model::Bilevel ? 1 : 8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (model == Model::Cmyk) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width()) * 4 + 4);
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        if (model == Model::Bilevel)
            bilevelRow(bitmap, y, row.data());
        else if (model == Model::Grey)
            greyRow(bitmap, y, row.data());
        else if (model == Model::Rgb)
            rgbRow(bitmap, y, row.data());
        else
            memcpy(row.data(), sourceRow(bitmap, y), static_cast<size_t>(bitmap.width()) * 4);
        if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) {
            return tiffProblem("cannot write the TIFF file");
        }
    }
    if (!TIFFFlush(t)) return tiffProblem("cannot write the TIFF file");
    return {};
}

// ---- PNM -----------------------------------------------------------------------------------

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

std::string readPnm(const std::string& path, krn::Bitmap& bitmap) {
    std::vector<char> buffer;
    File file(fopen(path.c_str(), "rb"));
    if (!file) return systemError("cannot open the file");
    bufferRasterFile(file.get(), buffer);
    FILE* in = file.get();
    const std::string damaged = "not a readable PNM file";
    if (getc(in) != 'P') return damaged;
    int kind = getc(in) - '0';
    if (kind < 1 || kind > 6) return damaged;
    bool bilevel = kind == 1 || kind == 4;
    bool colour = kind == 3 || kind == 6;
    bool ascii = kind <= 3;
    int64_t width = readPnmNumber(in);
    int64_t height = readPnmNumber(in);
    int64_t maxValue = bilevel ? 1 : readPnmNumber(in);
    if (width < 0 || height < 0 || maxValue < 1 || maxValue > 65535)
        return damaged + ": bad header";
    if (!ascii && !isspace(getc(in))) return damaged + ": bad header";
    std::string problem = createBitmap(bitmap, width, height, bilevel ? 1 : colour ? 24 : 8);
    if (!problem.empty()) return problem;
    const std::string truncated = damaged + ": " + krn::statusText(errRead);
    int32_t perRow = static_cast<int32_t>(colour ? width * 3 : width);
    bool wide = maxValue > 255;
    std::vector<uint8_t> raw(static_cast<size_t>(perRow) * (wide ? 2 : 1) + 1);
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        uint8_t* out = bitmap.row(y);
        if (kind == 4) {
            size_t bytes = static_cast<size_t>(bitmap.rowBytes());
            if (fread(out, 1, bytes, in) != bytes) return truncated;
            for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
            continue;
        }
        if (!ascii && fread(raw.data(), wide ? 2 : 1, size_t(perRow), in) != size_t(perRow)) {
            return truncated;
        }
        if (!ascii && !bilevel && maxValue == 255) {  // the samples are the bytes themselves
            memcpy(out, raw.data(), size_t(perRow));
            continue;
        }
        for (int32_t i = 0; i < perRow; ++i) {
            int64_t value;
            if (kind == 1) {
                int c = peekPnmToken(in);
                if (c != '0' && c != '1') return truncated;
                value = getc(in) - '0';
            } else if (ascii) {
                value = readPnmNumber(in);
                if (value < 0) return truncated;
            } else {
                value = wide ? raw[size_t(i) * 2] << 8 | raw[size_t(i) * 2 + 1] : raw[size_t(i)];
            }
            if (value > maxValue) return damaged + ": a sample exceeds the maximum value";
            if (bilevel) {
                if (value == 0) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
            } else {
                out[i] = static_cast<uint8_t>((value * 255 + maxValue / 2) / maxValue);
            }
        }
    }
    return {};
}

std::string writePnm(const krn::Bitmap& bitmap, FileKind kind, const std::string& path) {
    PnmLayout layout = pnmLayout(bitmap, kind);
    std::vector<char> buffer;
    File file(fopen(path.c_str(), "wb"));
    if (!file) return systemError("cannot create the file");
    bufferRasterFile(file.get(), buffer);
    fputs(layout.header.c_str(), file.get());
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width()) * 3 + 4);
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        pnmRow(bitmap, layout, y, row.data());
        if (fwrite(row.data(), 1, layout.rowBytes, file.get()) != layout.rowBytes) break;
    }
    return closeWritten(file);
}

bool endsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
            return false;
    }
    return true;
}

}  // namespace

void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb) {
    int32_t white = 255 - cmyk[3];
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>((255 - cmyk[i]) * white / 255);
}

PnmLayout pnmLayout(const krn::Bitmap& bitmap, FileKind kind) {
    Model model = modelOf(bitmap);
    PnmLayout layout;
    layout.colour = kind == FileKind::Ppm ||
                    (kind == FileKind::Pnm && model != Model::Grey && model != Model::Bilevel);
    layout.bilevel = kind == FileKind::Pnm && model == Model::Bilevel;
    layout.rowBytes = layout.bilevel ? static_cast<size_t>(bitmap.rowBytes())
                                     : static_cast<size_t>(bitmap.width()) * (layout.colour ? 3 : 1);
    layout.header = std::string("P") + (layout.bilevel ? '4' : layout.colour ? '6' : '5') + "\n" +
                    std::to_string(bitmap.width()) + " " + std::to_string(bitmap.height()) + "\n" +
                    (layout.bilevel ? "" : "255\n");
    return layout;
}

void pnmRow(const krn::Bitmap& bitmap, const PnmLayout& layout, int32_t y, uint8_t* out) {
    if (layout.bilevel) {
        bilevelRow(bitmap, y, out);
        for (size_t i = 0; i < layout.rowBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
        int spare = static_cast<int>(layout.rowBytes * 8) - bitmap.width();  // padding stays 0
        out[layout.rowBytes - 1] = static_cast<uint8_t>(out[layout.rowBytes - 1] & (0xFF << spare));
    } else if (layout.colour) {
        rgbRow(bitmap, y, out);
    } else {
        greyRow(bitmap, y, out);
    }
}

FileKind kindFromExtension(const std::string& path) {
    if (endsWith(path, ".png")) return FileKind::Png;
    if (endsWith(path, ".pnm")) return FileKind::Pnm;
    if (endsWith(path, ".pgm")) return FileKind::Pgm;
    if (endsWith(path, ".ppm")) return FileKind::Ppm;
    if (endsWith(path, ".tif") || endsWith(path, ".tiff")) return FileKind::Tiff;
    if (endsWith(path, ".eps") || endsWith(path, ".epsf")) return FileKind::Eps;
    return FileKind::Unknown;
}

FileKind kindFromContent(const std::string& path) {
    unsigned char head[8] = {};
    File file(fopen(path.c_str(), "rb"));
    size_t got = file ? fread(head, 1, sizeof head, file.get()) : 0;
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 8 && memcmp(head, pngSignature, 8) == 0) return FileKind::Png;
    if (got >= 4 && (memcmp(head, "II*\0", 4) == 0 || memcmp(head, "MM\0*", 4) == 0)) {
        return FileKind::Tiff;
    }
    if (got >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && isspace(head[2])) {
        return FileKind::Pnm;
    }
    return FileKind::Eps;
}

std::string readRasterFile(const std::string& path, FileKind kind, krn::Bitmap& bitmap) {
    switch (kind) {
        case FileKind::Png: return readPng(path, bitmap);
        case FileKind::Tiff: return readTiff(path, bitmap);
        case FileKind::Pnm:
        case FileKind::Pgm:
        case FileKind::Ppm: return readPnm(path, bitmap);
        default: return "not a PNG, PNM or TIFF file";
    }
}

std::string writeRasterFile(const krn::Bitmap& bitmap, FileKind kind, const std::string& path) {
    if (modelOf(bitmap) == Model::Unsupported) {
        return "cannot write a " + std::to_string(bitmap.bitsPerPixel()) + "-bit image";
    }
    switch (kind) {
        case FileKind::Png: return writePng(bitmap, path);
        case FileKind::Tiff: return writeTiff(bitmap, path);
        case FileKind::Pnm:
        case FileKind::Pgm:
        case FileKind::Ppm: return writePnm(bitmap, kind, path);
        default: return "no writer for this file type";
    }
}

}  // namespace cli
