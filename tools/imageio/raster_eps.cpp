// The raster EPS reader as the command uses it (see raster_eps.h).
#include "imageio/raster_eps.h"

#include <string.h>

#include <vector>

#include "host/status.h"
#include "imageio/raster_io.h"

namespace imageio {

namespace {

// Indexed falls under the default: its samples are 8-bit indices into the table that setPalette
// fills, so the depth is that of an index and not of the colour it stands for.
int32_t bitmapBits(epsraster::PictureModel model) {
    switch (model) {
        case epsraster::PictureModel::Bilevel: return 1;
        case epsraster::PictureModel::Rgb: return 24;
        case epsraster::PictureModel::Cmyk: return 32;
        default: return 8;
    }
}

// An Indexed image's table in the bitmap's: grey and RGB entries as they are, CMYK entries by
// the command's one conversion.
void setPalette(krn::Bitmap& bitmap, const epsraster::PictureFormat& format) {
    // Bytes one entry takes in the palette string, by the base colour space. A 768-byte RGB
    // palette thus holds 768 / 3 = 256 entries; the division below drops an incomplete entry at
    // the end.
    size_t size = format.paletteBase == epsraster::ColourSpace::Rgb    ? 3
                  : format.paletteBase == epsraster::ColourSpace::Cmyk ? 4
                                                                       : 1;
    size_t entries = format.palette.size() / size;
    for (size_t i = 0; i < entries && i < kColourTableEntries; ++i) {
        const uint8_t* entry = format.palette.data() + i * size;
        // A grey entry gives its one byte to all three channels; for RGB and CMYK the lines below
        // overwrite this.
        uint8_t rgb[3] = {entry[0], entry[0], entry[0]};
        if (format.paletteBase == epsraster::ColourSpace::Rgb) memcpy(rgb, entry, 3);
        if (format.paletteBase == epsraster::ColourSpace::Cmyk) krn::cmykToRgb(entry, rgb);
        RgbQuad& e = bitmap.descriptor.colourTable[i];
        e.red = rgb[0];
        e.green = rgb[1];
        e.blue = rgb[2];
    }
    bitmap.descriptor.colourCount = static_cast<int32_t>(entries);
}

// The picture straight into the command's bitmap, so a reading holds one image.
class BitmapStore final : public epsraster::PictureStore {
public:
    // Keeps only a reference, so the bitmap must outlive the store.
    explicit BitmapStore(krn::Bitmap& bitmap) : bitmap_(bitmap) {}

    // Makes the bitmap once the decoder knows the picture's format. The palette goes in after
    // that, as the colour table is part of the bitmap; a failed creation returns its message
    // before the table is touched.
    std::string allocate(const epsraster::PictureFormat& format) override {
        std::string problem =
            createBitmap(bitmap_, format.width, format.height, bitmapBits(format.model));
        if (!problem.empty()) return problem;
        if (format.model == epsraster::PictureModel::Indexed) setPalette(bitmap_, format);
        return {};
    }
    // Hands out the bitmap's own memory, so decoded samples need no second buffer.
    uint8_t* row(int32_t y) override { return bitmap_.row(y); }

private:
    krn::Bitmap& bitmap_;
};

// Built afresh from the command's options for describing and for decoding, so both keep to the
// same pixel limit and preview choice. firstImageOnly keeps its default here; describeWith sets
// it.
epsraster::Limits readLimits() {
    epsraster::Limits limits;
    limits.maxPixels = rasterReadOptions().maxPixels;
    limits.previewOnly = rasterReadOptions().preview;
    return limits;
}

// A mask is named first, whatever colour space its description carries. Indexed leaves the switch
// to be named with its base, as in "indexed RGB".
std::string colourText(const epsraster::Description& d) {
    if (d.mask) return "mask";
    switch (d.colour) {
        case epsraster::ColourSpace::Grey: return "grey";
        case epsraster::ColourSpace::Rgb: return "RGB";
        case epsraster::ColourSpace::Cmyk: return "CMYK";
        case epsraster::ColourSpace::Indexed: break;
    }
    const char* base = d.call.base == epsraster::ColourSpace::Rgb    ? "RGB"
                       : d.call.base == epsraster::ColourSpace::Cmyk ? "CMYK"
                                                                     : "grey";
    return std::string("indexed ") + base;
}

// How the data reach the image: through filters, as hex digits, as the file's own bytes, or a
// string written in the program.
std::string dataText(const epsraster::Description& d) {
    // The order matters: hex data are called "hex" even when filters are listed, and the first
    // source is looked at only when neither applies. "filtered" shows up only in the JSON, since
    // rasterEpsText names the filters instead.
    if (d.hexData) return "hex";
    if (!d.filters.empty()) return "filtered";
    return d.call.sources[0].kind == epsraster::DataSource::Kind::Literal ? "string" : "binary";
}

// "ASCII85 and Flate", "ASCIIHex, RunLength and Flate".
std::string filtersText(const std::vector<std::string>& filters) {
    std::string text;
    for (size_t i = 0; i < filters.size(); ++i) {
        // Only the last name is joined by " and ", so two names get no comma and a single name
        // stands alone.
        if (i > 0) text += i + 1 == filters.size() ? " and " : ", ";
        text += filters[i];
    }
    return text;
}

// One pixel of `bits` bits from column `from` of `in` to column `to` of `out`.
void copyPixel(const uint8_t* in, int32_t from, uint8_t* out, int32_t to, int32_t bits) {
    // Depths of 8, 24 and 32 bits take whole bytes per pixel and need no masking.
    if (bits >= 8) {
        size_t bytes = static_cast<size_t>(bits / 8);
        memcpy(out + size_t(to) * bytes, in + size_t(from) * bytes, bytes);
        return;
    }
    int32_t perByte = 8 / bits;
    auto mask = static_cast<uint8_t>((1 << bits) - 1);
    // The leftmost pixel sits in a byte's highest bits. At 1 bit, column 10 is in byte 10 / 8 = 1
    // with shift 8 - (2 + 1) = 5.
    int32_t fromShift = 8 - bits * (from % perByte + 1);
    int32_t toShift = 8 - bits * (to % perByte + 1);
    uint8_t value = static_cast<uint8_t>((in[from / perByte] >> fromShift) & mask);
    uint8_t& target = out[to / perByte];
    // Clears and sets this pixel's bits alone, so the neighbours already placed in the same byte
    // stay.
    target = static_cast<uint8_t>((target & ~(mask << toShift)) | value << toShift);
}

}  // namespace

// Starts from an empty description, so nothing of an earlier one is left after a failure or a
// shorter reading.
std::string RasterEpsReader::describeWith(bool placementOnly) {
    description_ = epsraster::Description();
    epsraster::Limits limits = readLimits();
    limits.firstImageOnly = placementOnly;
    std::string problem = epsraster::describeRasterFile(path_, limits, description_);
    // A description that failed or stopped at the first image must not serve for decoding; read()
    // sees false here and describes the page again.
    whole_ = problem.empty() && !placementOnly;
    return problem;
}

std::string RasterEpsReader::describePlacement() { return describeWith(true); }

// `facts` is filled only on success. The description stays in the object, so a read() that follows
// need not describe the file again.
std::string RasterEpsReader::describe(ImageFacts& facts) {
    std::string problem = describeWith(false);
    if (!problem.empty()) return problem;
    facts.type = isPreview(description_) ? "EPSI" : "EPS";
    facts.width = description_.format.width;
    facts.height = description_.format.height;
    facts.bitsPerSample = description_.bitsPerComponent;
    facts.colour = colourText(description_);
    facts.pages = 1;
    return {};
}

std::string RasterEpsReader::read(krn::Bitmap& bitmap, std::string& note) {
    if (!whole_) {
        std::string problem = describeWith(false);
        if (!problem.empty()) return problem;
    }
    BitmapStore store(bitmap);
    std::string problem = epsraster::decodeRasterFile(path_, readLimits(), description_, store);
    if (!problem.empty()) {
        // The store may already have made the bitmap and filled some rows when decoding fails; the
        // caller gets no partial picture.
        bitmap.reset();
        return problem;
    }
    // A preview that was asked for needs no remark; `note` is then left as it was.
    if (isPreview(description_) && !rasterReadOptions().preview)
        note = previewNote(description_.format.width, description_.format.height);
    return {};
}

std::string rasterEpsRefusal(const std::string& reason) {
    return "PostScript that only an interpreter can render: " + reason;
}

std::string previewNote(int32_t width, int32_t height) {
    return "its preview, " + std::to_string(width) + " x " + std::to_string(height) +
           ", not the picture";
}

bool isPreview(const epsraster::Description& d) {
    return d.source == epsraster::PictureSource::Preview;
}

std::string rasterEpsText(const epsraster::Description& d) {
    if (isPreview(d))
        return "EPSI preview (read by the command): " +
               previewNote(d.format.width, d.format.height) + ", " +
               std::to_string(d.bitsPerComponent) + "-bit " + colourText(d);
    std::string how = d.filters.empty() ? dataText(d) : filtersText(d.filters);
    return "EPS image (read by the command): " + d.form + ", " + how + ", " +
           std::to_string(d.format.width) + " x " + std::to_string(d.format.height) + ", " +
           std::to_string(d.bitsPerComponent) + "-bit " + colourText(d);
}

// The texts are the reader's own words and names (no quotes or controls) but for the form,
// which the file may name: it is kept to plain characters.
std::string rasterEpsJson(const epsraster::Description& d) {
    std::string form;
    // Each replaced byte becomes one '?', so a letter of two UTF-8 bytes shows as two.
    for (char c : d.form)
        form += c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
                        static_cast<unsigned char>(c) >= 0x7F
                    ? '?'
                    : c;
    std::string filters;
    // `filters` here is the text built so far: while it is empty no comma goes first, giving
    // "ASCII85", "Flate".
    for (const std::string& f : d.filters) filters += (filters.empty() ? "\"" : ", \"") + f + "\"";
    const char* kind = isPreview(d) ? "EPSI preview" : "EPS image";
    return ", \"reader\": \"command\", \"kind\": \"" + std::string(kind) + "\", \"form\": \"" +
           form + "\", \"filters\": [" + filters + "], \"data\": \"" + dataText(d) +
           "\", \"width\": " + std::to_string(d.format.width) +
           ", \"height\": " + std::to_string(d.format.height) +
           ", \"bitsPerSample\": " + std::to_string(d.bitsPerComponent) + ", \"colour\": \"" +
           colourText(d) + "\"";
}

bool filterReadsLayout(const epsraster::Description& d) {
    const epsraster::ImageCall& call = d.call;
    bool form = call.form == epsraster::ImageCall::Form::Image ||
                call.form == epsraster::ImageCall::Form::ColorImage;
    // Any Decode array rules the filter out, even one that states the default mapping.
    return form && d.hexData && d.filters.empty() && call.decode.empty() && !call.multipleSources;
}

bool drawnAsStored(const epsraster::Description& d, int32_t width, int32_t height) {
    // The sizes compared are the stored ones, before any turn. On a mismatch the placement belongs
    // to another image, so the rows count as drawn as they stand.
    if (d.call.width != width || d.call.height != height) return true;
    const epsraster::Placement& p = d.placement;
    return !p.turned && !p.mirrorX && !p.mirrorY;
}

std::string drawnText(const epsraster::Placement& p, int32_t width, int32_t height) {
    if (!p.turned) {
        if (p.mirrorX && p.mirrorY) return "upside down";
        if (p.mirrorY) return "bottom-up";
        return p.mirrorX ? "mirrored" : "";
    }
    // With the axes swapped, mirrorY alone brings the stored right edge to the top, a left turn;
    // mirrorX alone brings the left edge there, a right turn. Neither or both leave a mirror
    // image. The size is given swapped: 8 x 6 stored reads "6 x 8".
    const char* how = !p.mirrorX && p.mirrorY   ? "turned left"
                      : p.mirrorX && !p.mirrorY ? "turned right"
                                                : "turned and mirrored";
    return std::string(how) + ", " + std::to_string(height) + " x " + std::to_string(width);
}

// Goes over the drawn pixels and fetches the stored pixel for each, into a second bitmap; until
// the final move `bitmap` is unchanged, so a failure leaves it whole.
std::string placeBitmap(krn::Bitmap& bitmap, const epsraster::Placement& placement) {
    int32_t width = bitmap.width(), height = bitmap.height(), bits = bitmap.bitsPerPixel();
    int32_t drawnWidth = placement.turned ? height : width;
    int32_t drawnHeight = placement.turned ? width : height;
    krn::Bitmap placed(drawnWidth, drawnHeight, bits);
    if (!placed.hasStorage()) return krn::statusText(errNoMemory);
    // Pixels are copied as raw values, so indices keep their colours only if the table comes
    // along.
    placed.descriptor.colourCount = bitmap.descriptor.colourCount;
    memcpy(placed.descriptor.colourTable, bitmap.descriptor.colourTable,
           sizeof placed.descriptor.colourTable);
    std::vector<const uint8_t*> rows;
    if (!tryResize(rows, static_cast<size_t>(height))) return krn::statusText(errNoMemory);
    // Row pointers are gathered once because a turned picture takes each pixel of a drawn row from
    // a different stored row.
    for (int32_t r = 0; r < height; ++r) rows[size_t(r)] = sourceRow(bitmap, r);
    for (int32_t y = 0; y < drawnHeight; ++y) {
        uint8_t* out = placed.row(y);
        // Mirroring is undone in drawn coordinates, before the turn swaps the axes. For 8 x 6
        // stored, turned with mirrorY, the drawn size is 6 x 8: drawn pixel (0, 0) has y0 = 7 and
        // x0 = 0, hence stored column 7 of row 0, the top right corner.
        int32_t y0 = placement.mirrorY ? drawnHeight - 1 - y : y;
        for (int32_t x = 0; x < drawnWidth; ++x) {
            int32_t x0 = placement.mirrorX ? drawnWidth - 1 - x : x;
            int32_t column = placement.turned ? y0 : x0;
            int32_t row = placement.turned ? x0 : y0;
            copyPixel(rows[size_t(row)], column, out, x, bits);
        }
    }
    // Must come after the loop, since `rows` points into the old bitmap's storage.
    bitmap = std::move(placed);
    return {};
}

}  // namespace imageio
