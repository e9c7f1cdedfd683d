// From a filled image call to the picture: the checks and description of the call, then its
// rows read from their sources, unpacked through the sample tables and put where the placement
// draws them (see epsraster.h).
#include <math.h>
#include <string.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <memory>
#include <new>
#include <stdexcept>

#include "epsraster/epsraster.h"
#include "epsraster/image_sources.h"
#include "epsraster/placement.h"
#include "epsraster/samples.h"
#include "epsraster/strips.h"
#include "host/sizes.h"

namespace epsraster {

namespace {

// The functions here report failure as a text and success as an empty string, so a failed
// allocation comes back as this text.
const char kOutOfMemory[] = "out of memory";

bool isReadDepth(int32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16;
}

const char* formName(ImageCall::Form form) {
    switch (form) {
        case ImageCall::Form::Image: return "image";
        case ImageCall::Form::DictionaryImage: return "dictionary image";
        case ImageCall::Form::ColorImage: return "colorimage";
        case ImageCall::Form::ImageMask: return "imagemask";
        case ImageCall::Form::ImageData: return "%ImageData";
        case ImageCall::Form::Preview: return "preview";
    }
    return "image";
}

// Catches NaN as well as both infinities. An empty list passes, which is a call without a Decode
// array.
bool allFinite(const std::vector<double>& values) {
    for (double v : values) {
        if (!isfinite(v)) return false;
    }
    return true;
}

// The layout of the picture: bilevel where every sample is black or white.
PictureModel modelOf(const ImageCall& call) {
    // A mask has one 1-bit sample a pixel, so the colour space left in the call is not looked at.
    if (call.form == ImageCall::Form::ImageMask) return PictureModel::Bilevel;
    switch (call.space) {
        case ColourSpace::Rgb: return PictureModel::Rgb;
        case ColourSpace::Cmyk: return PictureModel::Cmyk;
        case ColourSpace::Indexed: return PictureModel::Indexed;
        case ColourSpace::Grey: break;
    }
    // Reading `decode[1]` relies on checkCall, which accepts a Decode array only with two numbers
    // a component. 1-bit grey with [0 1] or [1 0] gives only black and white and is packed; [0
    // 0.5] gives a middle grey, so it takes a byte a pixel.
    bool blackWhite = call.decode.empty() || (call.decode[0] == 0 && call.decode[1] == 1) ||
                      (call.decode[0] == 1 && call.decode[1] == 0);
    return call.bitsPerComponent == 1 && blackWhite ? PictureModel::Bilevel : PictureModel::Grey;
}

// Bilevel counts as 1 because this also sizes the unpacked rows, which hold a byte a sample. Where
// the packed picture matters, describeImageCall uses 1 bit instead.
int32_t bytesPerPixel(PictureModel model) {
    switch (model) {
        case PictureModel::Rgb: return 3;
        case PictureModel::Cmyk: return 4;
        default: return 1;
    }
}

std::string checkColour(const ImageCall& call) {
    if (call.space != ColourSpace::Indexed) return {};
    if (call.base == ColourSpace::Indexed)
        return "its image's Indexed colour space is over another";
    if (call.highestIndex < 0 || call.highestIndex > 255) {
        return "its image's Indexed table has more than 256 entries";
    }
    // A highest index of 3 means 4 entries, so an RGB base needs 12 bytes of table. A longer table
    // passes, and describeImageCall copies only the part in use.
    size_t entries = static_cast<size_t>(call.highestIndex) + 1;
    if (call.lookup.size() < entries * static_cast<size_t>(componentsOf(call.base))) {
        return "its image's Indexed table is shorter than its highest index";
    }
    return {};
}

// Returns the first problem, or an empty string. The later steps lean on these checks: rowBytesOf
// casts width and depth to unsigned, modelOf reads the first two Decode numbers, and
// describeImageCall reads the first source without asking whether there is one.
std::string checkCall(const ImageCall& call) {
    if (call.width <= 0 || call.height <= 0) return "its image has no samples";
    if (!isReadDepth(call.bitsPerComponent)) {
        return "its image has " + std::to_string(call.bitsPerComponent) + "-bit samples";
    }
    bool mask = call.form == ImageCall::Form::ImageMask;
    if (mask && call.bitsPerComponent != 1) return "its imagemask is not of 1-bit samples";
    std::string problem = checkColour(call);
    if (!problem.empty()) return problem;
    size_t components = mask ? 1 : static_cast<size_t>(componentsOf(call.space));
    // An empty array is allowed and means the default mapping; CMYK otherwise needs 8 numbers and
    // a mask 2.
    if (!call.decode.empty() && call.decode.size() != 2 * components) {
        return "its image's Decode array does not have two numbers a component";
    }
    if (!allFinite(call.decode)) return "its image's Decode array holds a number out of range";
    // With at most 4 colour components this keeps a pixel to 20 channels, the bound on which the
    // multiplication in rowBytesOf rests.
    if (call.padChannels < 0 || call.padChannels > 16) return "its image has too many channels";
    size_t wanted = call.multipleSources ? components : 1;
    // With a source a component, each source holds rows of one component alone, so there is no
    // place in them for pad channels or for channels following one another.
    if (call.multipleSources && (components < 2 || call.padChannels != 0 || call.lineInterleaved)) {
        return "its image has one data source a component but one component";
    }
    // RGB from separate sources needs three, and any other arrangement exactly one. That holds for
    // a call with strips too, since its filters are described from the first source.
    if (call.sources.size() != wanted) return "its image's data sources do not match its colours";
    return {};
}

// The bytes one row takes from each source, rows padded to a byte; 0 when past any size.
uint64_t rowBytesOf(const ImageCall& call) {
    const auto bits = static_cast<uint32_t>(call.bitsPerComponent);
    const auto width = static_cast<uint32_t>(call.width);
    const uint32_t channels =
        call.form == ImageCall::Form::ImageMask
            ? 1
            : static_cast<uint32_t>(componentsOf(call.space) + call.padChannels);
    // This is the row of one component, not of the whole pixel, so callers must count it once for
    // each source.
    if (call.multipleSources) return packedRowBytes(width, bits);
    // Each channel's row is padded by itself. Ten pixels of 1-bit CMYK take 4 x 2 = 8 bytes this
    // way, but 40 bits, or 5 bytes, pixel by pixel.
    if (call.lineInterleaved) return channels * packedRowBytes(width, bits);
    return packedRowBytes(width, bits * channels);  // at most 16 x 20 bits a pixel
}

// The stored image's rows, read and unpacked one at a time.
class RowReader {
public:
    // Keeps the file pointer and a reference to the description, so both must outlive the reader.
    RowReader(const uint8_t* file, size_t end, const Description& d)
        : file_(file), end_(end), d_(d) {}

    // Has to succeed once before any row is read. It appends to `sources_`, so it is not meant to
    // be called a second time on the same reader.
    std::string open() {
        const ImageCall& call = d_.call;
        rowBytes_ = rowBytesOf(call);
        components_ = call.form == ImageCall::Form::ImageMask ? 1 : componentsOf(call.space);
        // Within the pixel limit, checked before, this is far below 2^64; held there anyway.
        uint64_t height = static_cast<uint64_t>(call.height);
        uint64_t needed = saturatingMultiply(rowBytes_, height);
        std::string problem;
        // Strips take the place of the call's own sources: they are opened together as one source
        // that runs through all the rows.
        if (!call.strips.empty()) {
            sources_.push_back(openStripSources(file_, end_, call.strips, rowBytes_, problem));
            if (!sources_.back()) return problem;
        } else if (call.multipleSources && takesTurns(call.sources)) {
            // Sources that take turns are opened as a set, so failure shows as an empty list
            // rather than as a null entry.
            sources_ = openTakingTurns(file_, end_, call.sources, needed, problem);
            if (sources_.empty()) return problem;
        } else {
            for (const DataSource& s : call.sources) {
                sources_.push_back(openDataSource(file_, end_, s, needed, problem));
                // A null source may come without a reason; it is then reported as lack of memory,
                // because an empty text would read as success.
                if (!sources_.back()) return problem.empty() ? kOutOfMemory : problem;
            }
        }
        if (!tables_.build(call)) return kOutOfMemory;
        size_t width = static_cast<size_t>(call.width);
        size_t perPixel = static_cast<size_t>(components_ + call.padChannels);
        try {
            // One row of each kind is kept and reused. For 100 pixels of 8-bit CMYK with one pad
            // channel, `raw_` and `padded_` hold 500 bytes and `samples_` holds 400.
            raw_.resize(static_cast<size_t>(rowBytes_));
            samples_.resize(width * static_cast<size_t>(components_));
            if (call.padChannels > 0) padded_.resize(width * perPixel);
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
        return {};
    }

    // Row `r` as stored, one 8-bit value a sample.
    std::string read(int32_t r) {
        const ImageCall& call = d_.call;
        size_t width = static_cast<size_t>(call.width);
        // The sources are read straight on and `r` only serves the error text, so rows must be
        // asked for in order from 0.
        for (size_t s = 0; s < sources_.size(); ++s) {
            std::string problem = fill(*sources_[s], r, raw_.data(), raw_.size());
            if (!problem.empty()) return problem;
            if (call.multipleSources) {
                // Each source fills its own component, stepping over the others: source 1 of RGB
                // writes bytes 1, 4, 7 and so on. `raw_` is shared, so it must be unpacked before
                // the next source is read.
                tables_.unpack(raw_.data(), width, 1, static_cast<int32_t>(s), samples_.data() + s,
                               static_cast<size_t>(components_));
            } else {
                unpackOne();
            }
        }
        return {};
    }

    // The pointer is to a buffer that the next read() overwrites. Rows taken with readInto() never
    // appear in it.
    const uint8_t* samples() const { return samples_.data(); }

    // Whether a stored row is the picture's row byte for byte (8-bit samples as they are, one
    // source, nothing to pass over), so that it can be read straight into the picture.
    bool rowIsSamples() const {
        const ImageCall& call = d_.call;
        // The length test matters because readInto() writes `rowBytes_` bytes straight into
        // picture memory, which must be just what an unpacked row would fill.
        return tables_.identity() && sources_.size() == 1 && !call.multipleSources &&
               !call.lineInterleaved && call.padChannels == 0 && rowBytes_ == samples_.size();
    }
    // Row `r` read into `out`, rowBytes bytes (for rowIsSamples()).
    std::string readInto(int32_t r, uint8_t* out) {
        // Moves the same source forward as read() does, so each row is to be taken by one of the
        // two, not both.
        return fill(*sources_[0], r, out, static_cast<size_t>(rowBytes_));
    }

private:
    std::string fill(ByteSource& source, int32_t r, uint8_t* out, size_t size) {
        size_t have = 0;
        // A source may give fewer bytes than asked, so it is asked again until the row is full. A
        // negative answer is a failure and zero is the end of the data.
        while (have < size) {
            int64_t got = source.read(out + have, size - have);
            if (got < 0) {
                std::string problem = source.problem();
                if (problem.empty()) problem = "the image data are damaged";
                return problem + " (at row " + std::to_string(r) + " of " +
                       std::to_string(d_.call.height) + ")";
            }
            // A row cut short counts as missing: if 200 bytes are left for a row of 300, the read
            // fails and the row is not placed. Rows in the message count from 0.
            if (got == 0) {
                return "the image data end at row " + std::to_string(r) + " of " +
                       std::to_string(d_.call.height);
            }
            have += static_cast<size_t>(got);
        }
        return {};
    }

    void unpackOne() {
        const ImageCall& call = d_.call;
        size_t width = static_cast<size_t>(call.width);
        int32_t perPixel = components_ + call.padChannels;
        if (call.lineInterleaved) {
            // The channels' rows lie one after another, each padded to a byte. With 10 pixels of 1
            // bit a plane is 2 bytes, so component 2 starts at byte 4. The pad planes come last
            // and the loop stops before them.
            const auto plane = static_cast<size_t>(packedRowBytes(
                static_cast<uint32_t>(width), static_cast<uint32_t>(call.bitsPerComponent)));
            for (int32_t k = 0; k < components_; ++k) {
                tables_.unpack(raw_.data() + size_t(k) * plane, width, 1, k, samples_.data() + k,
                               static_cast<size_t>(components_));
            }
        } else if (call.padChannels == 0) {
            tables_.unpack(raw_.data(), width, perPixel, 0, samples_.data(), 1);
        } else {
            // Pad channels sit between the pixels, so everything is unpacked first and the colours
            // are then picked out. For CMYK with one pad channel, pixel 2 moves from bytes 10 to
            // 13 of `padded_` to bytes 8 to 11 of `samples_`.
            tables_.unpack(raw_.data(), width, perPixel, 0, padded_.data(), 1);
            for (size_t p = 0; p < width; ++p) {
                memcpy(&samples_[p * size_t(components_)], &padded_[p * size_t(perPixel)],
                       static_cast<size_t>(components_));
            }
        }
    }

    const uint8_t* file_;
    size_t end_;
    const Description& d_;
    // Bytes a row takes from each source; with separate sources the whole row is this times their
    // number.
    uint64_t rowBytes_ = 0;
    int32_t components_ = 1;
    std::vector<std::unique_ptr<ByteSource>> sources_;
    SampleTables tables_;
    std::vector<uint8_t> raw_, samples_, padded_;
};

// Puts each stored row where the placement draws it.
class RowPlacer {
public:
    // Holds references only. The picture must be allocated before begin(), and begin() must
    // succeed before rows are put.
    RowPlacer(const Description& d, PictureStore& picture) : d_(d), picture_(picture) {}

    std::string begin() {
        const PictureFormat& f = d_.format;
        bilevel_ = f.model == PictureModel::Bilevel;
        bytes_ = bytesPerPixel(f.model);
        if (!d_.placement.turned) return {};
        try {
            // In a turned picture every stored row touches every drawn row, so the row addresses
            // are fetched once here. They have to stay good until the last put().
            rows_.resize(static_cast<size_t>(f.height));
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
        for (int32_t y = 0; y < f.height; ++y) {
            rows_[size_t(y)] = picture_.row(y);
            // putTurned only sets bits, so the rows must start at zero. Upright rows are written
            // as whole bytes and need no clearing.
            if (bilevel_) memset(rows_[size_t(y)], 0, f.rowBytes);
        }
        return {};
    }

    // The picture's memory for stored row `r` when the row goes there as it is: the picture
    // neither turned nor mirrored left to right, a byte or more a pixel. Null otherwise.
    uint8_t* rowAsStored(int32_t r) {
        // Bilevel is ruled out because stored rows arrive with a byte a sample, while the picture
        // packs eight pixels into one.
        if (d_.placement.turned || d_.placement.mirrorX || bilevel_) return nullptr;
        return picture_.row(d_.placement.mirrorY ? d_.format.height - 1 - r : r);
    }

    void put(int32_t r, const uint8_t* samples) {
        if (d_.placement.turned) {
            putTurned(r, samples);
        } else {
            // With mirrorY and a height of 100, stored row 0 is drawn as row 99.
            int32_t y = d_.placement.mirrorY ? d_.format.height - 1 - r : r;
            putRow(picture_.row(y), samples);
        }
    }

private:
    void putRow(uint8_t* out, const uint8_t* in) {
        size_t width = static_cast<size_t>(d_.format.width);
        bool mirror = d_.placement.mirrorX;
        if (bilevel_) {
            // The leftmost pixel goes into the top bit. A width of 10 fills one byte and the top
            // two bits of the next, whose other six bits stay 0.
            for (size_t x = 0; x < width; x += 8) {
                uint8_t byte = 0;
                for (size_t i = 0; i < 8 && x + i < width; ++i) {
                    size_t from = mirror ? width - 1 - (x + i) : x + i;
                    // The samples are already 8-bit values here, so the middle of the range
                    // decides: 128 and above sets the bit.
                    if (in[from] >= 128) byte = static_cast<uint8_t>(byte | (0x80 >> i));
                }
                out[x / 8] = byte;
            }
        } else if (!mirror) {
            memcpy(out, in, width * size_t(bytes_));
        } else {
            for (size_t x = 0; x < width; ++x) {
                // Whole pixels change places, so the order of the bytes within one is kept. In a
                // mirrored RGB row of 4 pixels, pixel 0 takes bytes 9 to 11.
                memcpy(out + x * size_t(bytes_), in + (width - 1 - x) * size_t(bytes_),
                       size_t(bytes_));
            }
        }
    }

    // Stored row r is drawn column x; its sample c goes to row y.
    void putTurned(int32_t r, const uint8_t* in) {
        const PictureFormat& f = d_.format;
        // `f` is the picture as drawn, so when turned its width is the number of stored rows and
        // its height the length of one.
        size_t x = static_cast<size_t>(d_.placement.mirrorX ? f.width - 1 - r : r);
        for (int32_t c = 0; c < f.height; ++c) {
            int32_t y = d_.placement.mirrorY ? f.height - 1 - c : c;
            uint8_t* out = rows_[size_t(y)];
            const uint8_t* sample = in + size_t(c) * size_t(bytes_);
            if (bilevel_) {
                // Only set bits are written, which is why begin() clears the rows. Column 10 is
                // mask 0x20 of byte 1.
                if (*sample >= 128)
                    out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
            } else {
                memcpy(out + x * size_t(bytes_), sample, size_t(bytes_));
            }
        }
    }

    const Description& d_;
    PictureStore& picture_;
    bool bilevel_ = false;
    int32_t bytes_ = 1;
    std::vector<uint8_t*> rows_;
};

// A picture of many megabytes is memory the system hands out fresh, page by page; in pages of
// 2 MiB where it has them, that costs a few hundred faults instead of a quarter million.
void adviseLargePages(uint8_t* memory, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t kLarge = uintptr_t{1} << 21;
    // Below 8 MiB nothing is asked for.
    if (size < 4 * kLarge) return;
    // The start is rounded up and the end down to 2 MiB, so the advice covers only large pages
    // lying wholly inside the buffer. For 16 MiB at 0x10100000 it runs from 0x10200000 to
    // 0x11000000, which is 14 MiB.
    uintptr_t from = (reinterpret_cast<uintptr_t>(memory) + kLarge - 1) & ~(kLarge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(memory) + size) & ~(kLarge - 1);
    // The answer is not looked at: this is a hint, and without it the memory works the same in
    // ordinary pages.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)size;
#endif
}

}  // namespace

// May be called again on a used picture, whose buffer is kept when it is large enough. The samples
// are zero afterwards in either case.
std::string Picture::allocate(const PictureFormat& f) {
    format = f;
    rowBytes = f.rowBytes;
    size_t height = f.height > 0 ? static_cast<size_t>(f.height) : 0;
    size_t bytes = 0;
    if (!checkedMultiply(rowBytes, height, &bytes)) return kOutOfMemory;
    try {
        if (samples.capacity() < bytes) {
            // The old buffer is freed before the new one is taken, so the two are never held
            // together and no old samples are copied over.
            std::vector<uint8_t>().swap(samples);
            samples.reserve(bytes);
            // The advice has to come before assign(), whose zeros are the first writes to the new
            // memory and make the system supply its pages.
            adviseLargePages(samples.data(), bytes);
        }
        samples.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const std::length_error&) {
        // reserve() throws this rather than bad_alloc when the size is beyond what a vector can
        // ever hold.
        return kOutOfMemory;
    }
    return {};
}

std::string describeImageCall(const ImageCall& call, Description& description) {
    std::string problem = checkCall(call);
    if (!problem.empty()) return problem;
    // Everything is built in a local and moved out at the end, so a call that is refused leaves
    // the caller's description as it was.
    Description d;
    problem = placementOf(call.transform, call.imageMatrix, d.placement);
    if (!problem.empty()) return problem;
    PictureFormat& f = d.format;
    // A quarter turn swaps the sides: 300 x 200 stored samples are drawn 200 wide and 300 high.
    f.width = d.placement.turned ? call.height : call.width;
    f.height = d.placement.turned ? call.width : call.height;
    f.model = modelOf(call);
    const auto pixelBits =
        static_cast<uint32_t>(f.model == PictureModel::Bilevel ? 1 : 8 * bytesPerPixel(f.model));
    // Ten pixels take 2 bytes a row as bilevel and 30 as RGB.
    f.rowBytes = static_cast<size_t>(packedRowBytes(static_cast<uint32_t>(f.width), pixelBits));
    if (f.model == PictureModel::Indexed) {
        f.paletteBase = call.base;
        size_t bytes = (static_cast<size_t>(call.highestIndex) + 1) *
                       static_cast<size_t>(componentsOf(call.base));
        // checkCall has made sure that the table is at least this long. Bytes past the highest
        // index are left out.
        f.palette.assign(call.lookup.begin(), call.lookup.begin() + static_cast<ptrdiff_t>(bytes));
    }
    d.colour = call.space;
    d.mask = call.form == ImageCall::Form::ImageMask;
    d.bitsPerComponent = call.bitsPerComponent;
    d.form = call.formText.empty() ? formName(call.form) : call.formText;
    if (!call.strips.empty()) d.form += " in " + std::to_string(call.strips.size()) + " strips";
    // Only the first source is described, also where the call has one for each component or is cut
    // into strips.
    for (const auto& filter : call.sources[0].filters) {
        d.filters.push_back(filterDisplayName(filter.first));
    }
    d.hexData = call.sources[0].kind == DataSource::Kind::ReadHex;
    // The description carries its own copy of the call, which the row reader later works from.
    d.call = call;
    description = std::move(d);
    return {};
}

// Why the DCT decoder would refuse a source's JPEG when it is to give `needed` bytes at most.
static std::string jpegProblem(const uint8_t* file, size_t end, const DataSource& source,
                               uint64_t needed) {
    JpegFrame frame;
    bool dctLast = false;
    // A source in which no JPEG frame is found gives no reason to refuse here.
    if (!findSourceJpegFrame(file, end, source, frame, dctLast)) return {};
    // `needed` counts what comes out of the whole chain of filters, so it bounds the JPEG only
    // where the DCT filter is the last one. Otherwise no bound is set.
    return jpegFrameProblem(frame, dctLast ? needed : UINT64_MAX);
}

// Looks only at the frames and decodes no samples. The call must have passed describeImageCall,
// since its sizes are cast to unsigned here.
std::string checkJpegFrames(const uint8_t* file, size_t end, const ImageCall& call) {
    uint64_t rowBytes = rowBytesOf(call);
    for (const Strip& strip : call.strips) {
        uint64_t rows = strip.rows > 0 ? static_cast<uint64_t>(strip.rows) : 0;
        // A strip has to give only its own rows: 16 rows of 300 bytes make 4800. A negative row
        // count is taken as none.
        uint64_t needed = saturatingMultiply(rows, rowBytes);
        std::string problem = jpegProblem(file, end, strip.source, needed);
        if (!problem.empty()) return problem;
    }
    if (!call.strips.empty() || (call.multipleSources && takesTurns(call.sources))) return {};
    uint64_t height = static_cast<uint64_t>(call.height);
    uint64_t needed = saturatingMultiply(rowBytes, height);
    for (const DataSource& source : call.sources) {
        std::string problem = jpegProblem(file, end, source, needed);
        if (!problem.empty()) return problem;
    }
    return {};
}

std::string decodeImageCall(const uint8_t* file, size_t end, const Description& description,
                            const Limits& limits, PictureStore& picture) {
    const PictureFormat& f = description.format;
    // Dividing avoids a product that might overflow, and the height is at least 1 once the call
    // has been described. With a limit of 1000000 and 300 rows, a width of 3333 passes and 3334
    // does not.
    if (f.width > limits.maxPixels / f.height) {
        return "the image is larger than " + std::to_string(limits.maxPixels) +
               " pixels (--max-pixels N allows more)";
    }
    RowReader reader(file, end, description);
    // The sources are opened before the picture's memory is taken, so data that cannot be opened
    // cost no large allocation.
    std::string problem = reader.open();
    if (!problem.empty()) return problem;
    problem = picture.allocate(f);
    if (!problem.empty()) return problem;
    RowPlacer placer(description, picture);
    problem = placer.begin();
    if (!problem.empty()) return problem;
    bool direct = reader.rowIsSamples();
    for (int32_t r = 0; r < description.call.height; ++r) {
        // The answer is the same for each row, so a picture is filled wholly by the direct way or
        // wholly through put().
        uint8_t* row = direct ? placer.rowAsStored(r) : nullptr;
        if (row != nullptr) {
            problem = reader.readInto(r, row);
            if (!problem.empty()) return problem;
            continue;
        }
        problem = reader.read(r);
        // Decoding stops at the first bad row, with the rows before it already placed in the
        // picture.
        if (!problem.empty()) return problem;
        placer.put(r, reader.samples());
    }
    return {};
}

}  // namespace epsraster
