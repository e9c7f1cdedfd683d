// PNG through libpng (see imageio.h). libpng expands palettes, low depths and transparency
// chunks; the samples then go through the readers' common rules (raster_io.h) a row at a time,
// so nothing image-sized is held besides the bitmap, interlaced files included.
#include <png.h>
#include <setjmp.h>

#include "host/sizes.h"
#include "host/status.h"
#include "imageio/cores.h"
#include "imageio/png_deflate.h"
#include "imageio/raster_io.h"

namespace imageio {

namespace {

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

// The state of one read. libpng reports errors by longjmp, so everything the reading routine
// changes lives here, in memory the jump leaves intact, and not in its own locals.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrors errors{};
    File file;
    std::vector<uint8_t> row;
    std::string problem;  // a refusal found by the command itself, raised through png_error
    krn::Bitmap* bitmap = nullptr;
};

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int type = 0;
    int channels = 0;           // of the samples as stored, before any expansion
    bool transparency = false;  // a tRNS chunk
    bool interlaced = false;
};

PngHeader readPngHeader(PngRead& read) {
    png_init_io(read.png, read.file.get());
    png_read_info(read.png, read.info);
    PngHeader h;
    h.width = png_get_image_width(read.png, read.info);
    h.height = png_get_image_height(read.png, read.info);
    h.depth = png_get_bit_depth(read.png, read.info);
    h.type = png_get_color_type(read.png, read.info);
    h.channels = png_get_channels(read.png, read.info);
    h.transparency = png_get_valid(read.png, read.info, PNG_INFO_tRNS) != 0;
    h.interlaced = png_get_interlace_type(read.png, read.info) != PNG_INTERLACE_NONE;
    return h;
}

// Deflate turns a byte into at most 1032 (a 258-byte match coded in two bits), so the rows a
// file can hold are bounded by the bytes after its header: a header that claims more pixels is
// refused before a bitmap of its size is made, whatever the file's chunks say.
constexpr uint64_t kDeflateMostExpansion = 1032;
// Past this many bytes of data any image within the pixel limit fits; the products below stay
// far inside 64 bits.
constexpr uint64_t kBoundedDataBytes = uint64_t{1} << 40;

std::string dataBoundProblem(PngRead& read, const PngHeader& h) {
    const int64_t size = fileSize(read.file.get());
    const long here = ftell(read.file.get());
    if (size < 0 || here < 0) return {};  // no size to hold it to
    const uint64_t left = size > here ? static_cast<uint64_t>(size - here) : 0;
    if (left >= kBoundedDataBytes) return {};
    const uint64_t bitsPerPixel =
        static_cast<uint64_t>(h.depth) * static_cast<uint64_t>(h.channels);
    const uint64_t pixels = uint64_t{h.width} * h.height;  // below 2^62
    if (bitsPerPixel == 0 || pixels <= left * kDeflateMostExpansion * 8 / bitsPerPixel) return {};
    return "not a readable PNG file: it claims " + std::to_string(h.width) + " x " +
           std::to_string(h.height) + " pixels but holds " + std::to_string(size) + " bytes";
}

// The frames a longjmp leaves are not unwound, so no routine below holds a local that needs
// destroying; a refusal is kept in `read` and raised from there.
void failPng(PngRead& read) { png_error(read.png, read.problem.c_str()); }

void readPngRows(PngRead& read) {
    PngHeader h = readPngHeader(read);
    bool alpha = (h.type & PNG_COLOR_MASK_ALPHA) != 0 || h.transparency;
    bool colour = (h.type & PNG_COLOR_MASK_COLOR) != 0;
    // Palette, grey below 8 bits and tRNS all become plain samples, with alpha from tRNS.
    png_set_expand(read.png);
    png_read_update_info(read.png, read.info);
    RowFormat format;
    format.samples = png_get_channels(read.png, read.info);
    format.colours = colour ? 3 : 1;
    format.alpha = alpha ? Alpha::Straight : Alpha::None;
    format.bits = h.depth == 16 ? 16 : 8;
    format.bigEndian = true;
    if (format.samples != format.colours + (alpha ? 1 : 0)) {
        read.problem = "not a readable PNG file: unexpected row layout";
        failPng(read);
    }
    int32_t bits = colour ? 24 : h.depth == 1 && !alpha ? 1 : 8;
    read.problem = pixelLimitProblem(h.width, h.height);
    if (read.problem.empty()) read.problem = dataBoundProblem(read, h);
    if (!read.problem.empty()) failPng(read);
    read.problem = createBitmap(*read.bitmap, h.width, h.height, bits);
    if (!read.problem.empty()) failPng(read);
    if (!tryResize(read.row, png_get_rowbytes(read.png, read.info))) {
        read.problem = krn::statusText(errNoMemory);
        failPng(read);
    }
    auto width = static_cast<int32_t>(h.width);
    if (!h.interlaced) {
        for (int32_t y = 0; y < read.bitmap->height(); ++y) {
            png_read_row(read.png, read.row.data(), nullptr);
            putPixels(*read.bitmap, y, 0, 1, width, read.row.data(), format);
        }
    } else {
        // Without libpng's interlace handling each pass comes as rows of its own pixels (passes
        // without any are skipped), and each pixel goes straight to its place.
        for (int pass = 0; pass < 7; ++pass) {
            png_uint_32 columns = PNG_PASS_COLS(h.width, pass);
            png_uint_32 rows = PNG_PASS_ROWS(h.height, pass);
            if (columns == 0 || rows == 0) continue;
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_read_row(read.png, read.row.data(), nullptr);
                putPixels(*read.bitmap, static_cast<int32_t>(PNG_ROW_FROM_PASS_ROW(r, pass)),
                          static_cast<int32_t>(PNG_COL_FROM_PASS_COL(0, pass)),
                          1 << PNG_PASS_COL_SHIFT(pass), static_cast<int32_t>(columns),
                          read.row.data(), format);
            }
        }
    }
    png_read_end(read.png, nullptr);
}

// libpng's texts are its own ("Read Error", "IDAT: invalid distance too far back"); what the
// command says is what they mean for the file.
const char* pngReadProblem(const char* message) {
    static const struct {
        const char* part;  // of libpng's text
        const char* meaning;
    } kMeanings[] = {
        {"Read Error", "the file ends early"},
        {"CRC", "a checksum does not match: the file is damaged"},
        {"IDAT", "its image data is damaged"},
        {"image data", "its image data is damaged"},
        {"compressed data", "its image data is damaged"},
        {"IHDR", "its header is damaged"},
        {"chunk", "a chunk of it is damaged"},
        {"memory", "out of memory"},
    };
    for (const auto& meaning : kMeanings) {
        if (strstr(message, meaning.part) != nullptr) return meaning.meaning;
    }
    return "the file is damaged";
}

// Runs `work` on a read set up for `path`; returns libpng's or the command's message on failure.
template <typename Work>
std::string withPngRead(const std::string& path, krn::Bitmap* bitmap, Work work) {
    PngRead read;
    read.bitmap = bitmap;
    read.file.reset(fopen(path.c_str(), "rb"));
    if (!read.file) return systemError("cannot open the file");
    read.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &read.errors, onPngError, onPngWarning);
    if (read.png == nullptr) return krn::statusText(errNoMemory);
    read.info = png_create_info_struct(read.png);
    if (setjmp(read.errors.jump) != 0) {
        png_destroy_read_struct(&read.png, &read.info, nullptr);
        if (bitmap != nullptr) *bitmap = krn::Bitmap();
        if (!read.problem.empty()) return read.problem;
        return std::string("not a readable PNG file: ") + pngReadProblem(read.errors.message);
    }
    if (read.info == nullptr) png_error(read.png, "out of memory");
    work(read);
    png_destroy_read_struct(&read.png, &read.info, nullptr);
    return {};
}

const char* pngColourText(int type, bool transparency) {
    switch (type) {
        case PNG_COLOR_TYPE_GRAY: return transparency ? "grey+transparency" : "grey";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "grey+alpha";
        case PNG_COLOR_TYPE_RGB: return transparency ? "RGB+transparency" : "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
        case PNG_COLOR_TYPE_PALETTE: return transparency ? "palette+transparency" : "palette";
        default: return "unknown";
    }
}

}  // namespace

std::string readPng(const std::string& path, krn::Bitmap& bitmap) {
    return withPngRead(path, &bitmap, readPngRows);
}

std::string describePng(const std::string& path, ImageFacts& description) {
    return withPngRead(path, nullptr, [&](PngRead& read) {
        PngHeader h = readPngHeader(read);
        description.type = "PNG";
        description.width = h.width;
        description.height = h.height;
        description.bitsPerSample = h.depth;
        description.colour = pngColourText(h.type, h.transparency);
    });
}

namespace {

// The signature and the header chunk, through libpng; the image data follow (png_deflate.h).
// No local here needs destroying, since libpng's errors leave by longjmp.
// An 8-bit bitmap with a colour table that is not grey (an Indexed image) keeps its table as
// the PNG's palette; indices past the table are black, as its RGB rows make them.
bool writesPalette(const krn::Bitmap& bitmap, Model model) {
    int32_t count = bitmap.descriptor.colourCount;
    return model == Model::Rgb && bitmap.bitsPerPixel() == 8 && count > 0 &&
           count <= static_cast<int32_t>(kColourTableEntries);
}

void setPalette(png_structp png, png_infop info, const krn::Bitmap& bitmap) {
    png_color palette[kColourTableEntries] = {};
    for (int32_t i = 0; i < bitmap.descriptor.colourCount; ++i) {
        const RgbQuad& e = bitmap.descriptor.colourTable[i];
        palette[i].red = e.red;
        palette[i].green = e.green;
        palette[i].blue = e.blue;
    }
    png_set_PLTE(png, info, palette, static_cast<int>(kColourTableEntries));
}

std::string writePngHeader(const krn::Bitmap& bitmap, Model model, FILE* file) {
    PngErrors errors{};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, onPngError, onPngWarning);
    if (png == nullptr) return krn::statusText(errNoMemory);
    png_infop info = png_create_info_struct(png);
    if (setjmp(errors.jump) != 0) {
        png_destroy_write_struct(&png, &info);
        return std::string("cannot write the PNG file: ") + errors.message;
    }
    if (info == nullptr) png_error(png, "out of memory");
    png_init_io(png, file);
    bool palette = writesPalette(bitmap, model);
    int type = palette                                           ? PNG_COLOR_TYPE_PALETTE
               : model == Model::Bilevel || model == Model::Grey ? PNG_COLOR_TYPE_GRAY
                                                                 : PNG_COLOR_TYPE_RGB;
    int depth = model == Model::Bilevel ? 1 : 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()),
                 static_cast<png_uint_32>(bitmap.height()), depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) setPalette(png, info, bitmap);
    png_write_info(png, info);
    png_destroy_write_struct(&png, &info);
    return {};
}

}  // namespace

std::string writePng(const krn::Bitmap& bitmap, const std::string& path) {
    File file(openForWriting(path));
    if (!file) return systemError("cannot create the file");
    return writePng(bitmap, file);
}

std::string writePng(const krn::Bitmap& bitmap, File& file) {
    Model model = modelOf(bitmap);
    std::string problem = writePngHeader(bitmap, model, file.get());
    if (!problem.empty()) return problem;
    const GreyTable greys = model == Model::Grey ? greyTableOf(bitmap) : GreyTable{};
    PngRows rows;
    rows.height = bitmap.height();
    const auto width = static_cast<size_t>(bitmap.width());
    const bool palette = writesPalette(bitmap, model);
    const uint32_t bits = model == Model::Bilevel ? 1 : model == Model::Grey || palette ? 8 : 24;
    rows.rowBytes = static_cast<size_t>(packedRowBytes(static_cast<uint32_t>(width), bits));
    rows.bytesPerPixel = model == Model::Bilevel || model == Model::Grey || palette ? 1 : 3;
    // libpng filters no row below 8 bits, and filters gain nothing on palette indices.
    rows.filtered = model != Model::Bilevel && !palette;
    rows.row = [&bitmap, model, &greys, palette, width](int32_t y, uint8_t* out) {
        if (palette)
            memcpy(out, sourceRow(bitmap, y), width);
        else if (model == Model::Bilevel)
            bilevelRow(bitmap, y, out);
        else if (model == Model::Grey)
            greyRow(bitmap, greys, y, out);
        else
            rgbRow(bitmap, y, out);
    };
    // The bands go to this thread and to the cores nobody else is using.
    const int32_t helpers = borrowCores(pngThreadsWanted(rows) - 1);
    problem = writePngData(rows, file.get(), 1 + helpers);
    returnCores(helpers);
    if (!problem.empty()) return problem;
    static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    fwrite(kEnd, 1, sizeof kEnd, file.get());
    return closeWritten(file);
}

}  // namespace imageio
