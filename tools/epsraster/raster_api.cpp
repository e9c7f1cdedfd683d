// The C face of the raster reader: a picture record the caller owns, statuses with texts.
#include "epsraster/raster_api.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "epsraster/epsraster.h"
#include "host/sizes.h"

namespace {

// Rows go straight into memory the record will own: one block, so that release is one free.
class RecordStore final : public epsraster::PictureStore {
public:
    // The flag goes up before anything can fail, so that a refusal made before memory was asked
    // for can be told from a later one; `readInto` uses this to recognise a picture over the
    // limit. On failure `samples_` stays null.
    std::string allocate(const epsraster::PictureFormat& format) override {
        allocated_ = true;
        // A negative height counts as zero rather than turning into a huge size_t.
        size_t height = format.height > 0 ? static_cast<size_t>(format.height) : 0;
        size_t bytes = 0;
        if (!checkedMultiply(format.rowBytes, height, &bytes)) return "out of memory";
        // At least one byte is asked for, since calloc may return null for zero bytes and null
        // here has to mean failure. The zeroing gives rows that are never written a defined
        // content.
        samples_ = static_cast<uint8_t*>(calloc(bytes > 0 ? bytes : 1, 1));
        if (samples_ == nullptr) {
            failedAllocation_ = true;
            return "out of memory";
        }
        rowBytes_ = format.rowBytes;
        return std::string();
    }
    // Valid only between a successful `allocate` and `release`, for y from 0 to height - 1. The
    // widening comes before the product, so that a large picture's offset is computed in size_t.
    uint8_t* row(int32_t y) override { return samples_ + static_cast<size_t>(y) * rowBytes_; }

    // Passes ownership to the caller, who has to use free(). The pointer is cleared so that the
    // destructor frees nothing afterwards.
    uint8_t* release() {
        uint8_t* samples = samples_;
        samples_ = nullptr;
        return samples;
    }
    ~RecordStore() override { free(samples_); }
    bool allocated() const { return allocated_; }
    bool failedAllocation() const { return failedAllocation_; }

private:
    uint8_t* samples_ = nullptr;
    size_t rowBytes_ = 0;
    bool allocated_ = false;
    bool failedAllocation_ = false;
};

// Cuts the text to fit and always terminates it: a 96-byte field takes at most 95 bytes of text.
// `capacity` must be at least 1, or the subtraction wraps.
void copyText(char* out, size_t capacity, const std::string& text) {
    size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Bytes in a palette entry for its base space. The result is never 0, which the division for
// `paletteEntries` relies on.
int32_t channelsOf(epsraster::ColourSpace space) {
    switch (space) {
        case epsraster::ColourSpace::Rgb: return 3;
        case epsraster::ColourSpace::Cmyk: return 4;
        default: return 1;
    }
}

// The first filter follows a comma and each later one an "and": "dictionary image" with ASCII85
// and Flate becomes "dictionary image, ASCII85 and Flate".
std::string formOf(const epsraster::Description& description) {
    std::string form = description.form;
    for (size_t i = 0; i < description.filters.size(); ++i)
        form += (i == 0 ? ", " : " and ") + description.filters[i];
    return form;
}

// Whether the file can be opened at all: its failure is the system's, not the reader's.
bool canOpen(const char* path, std::string& reason) {
    // The file is opened here only to learn whether the system lets it be, so that this failure
    // gets its own status; the reader opens it again by path.
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        reason = std::string("cannot open the file (") + strerror(errno) + ")";
        return false;
    }
    fclose(file);
    return true;
}

EpsRasterStatus readInto(const char* path, int64_t maxPixels, bool previewOnly,
                         EpsRasterPicture* picture) {
    std::string reason;
    if (!canOpen(path, reason)) {
        copyText(picture->reason, sizeof picture->reason, reason);
        return epsRasterCannotOpen;
    }
    epsraster::Limits limits;
    // Zero or a negative limit leaves the default of `Limits` in force.
    if (maxPixels > 0) limits.maxPixels = maxPixels;
    limits.previewOnly = previewOnly;
    epsraster::Description description;
    RecordStore store;
    reason = epsraster::readRasterFile(path, limits, description, store);
    if (!reason.empty()) {
        copyText(picture->reason, sizeof picture->reason, reason);
        // The status is worked out from what the store saw and from the description, because the
        // reader itself returns only text.
        if (store.failedAllocation()) return epsRasterNoMemory;
        const epsraster::PictureFormat& f = description.format;
        // Dividing the limit avoids a product that could overflow. With a limit of 100 and a
        // height of 30 the quotient is 3, so a width of 4 (120 pixels) is too large and a width of
        // 3 (90) is not. The checks on width and height also keep the divisor from being zero.
        if (!store.allocated() && f.width > 0 && f.height > 0 &&
            f.width > limits.maxPixels / f.height)
            return epsRasterTooLarge;
        return epsRasterRefused;
    }
    const epsraster::PictureFormat& f = description.format;
    uint8_t* palette = nullptr;
    if (!f.palette.empty()) {
        // The palette is copied because `description` dies with this call. This is done before
        // `release`, so that if malloc fails the store still owns the samples and frees them on
        // return.
        palette = static_cast<uint8_t*>(malloc(f.palette.size()));
        if (palette == nullptr) {
            copyText(picture->reason, sizeof picture->reason, "out of memory");
            return epsRasterNoMemory;
        }
        memcpy(palette, f.palette.data(), f.palette.size());
    }
    picture->width = f.width;
    picture->height = f.height;
    // The cast depends on both enums having the same values, which the static_assert below holds
    // them to.
    picture->model = static_cast<EpsRasterModel>(static_cast<int>(f.model));
    picture->rowBytes = f.rowBytes;
    picture->samples = store.release();
    picture->palette = palette;
    picture->paletteChannels = palette != nullptr ? channelsOf(f.paletteBase) : 0;
    // Bytes divided by channels: 768 bytes of RGB make 256 entries.
    picture->paletteEntries =
        palette != nullptr ? static_cast<int32_t>(f.palette.size()) / picture->paletteChannels : 0;
    picture->isPreview = description.source == epsraster::PictureSource::Preview;
    copyText(picture->form, sizeof picture->form, formOf(description));
    return epsRasterDone;
}

}  // namespace

// The record's models are the reader's, in the same order.
static_assert(static_cast<int>(epsraster::PictureModel::Bilevel) == epsRasterBilevel &&
                  static_cast<int>(epsraster::PictureModel::Grey) == epsRasterGrey &&
                  static_cast<int>(epsraster::PictureModel::Indexed) == epsRasterIndexed &&
                  static_cast<int>(epsraster::PictureModel::Rgb) == epsRasterRgb &&
                  static_cast<int>(epsraster::PictureModel::Cmyk) == epsRasterCmyk,
              "picture models in the reader's order");

extern "C" {

void epsRasterInit(EpsRasterPicture* picture) {
    if (picture != nullptr) memset(picture, 0, sizeof *picture);
}

EpsRasterStatus epsRasterRead(const char* path, int64_t maxPixels, int previewOnly,
                              EpsRasterPicture* picture) {
    if (picture == nullptr) return epsRasterMisuse;
    // Checked before the record is zeroed, since zeroing would lose the pointers of a picture not
    // yet released. Only `reason` is written then, and the picture keeps its memory. The check
    // reads both pointers, so the record must have been initialised.
    if (path == nullptr || picture->samples != nullptr || picture->palette != nullptr) {
        copyText(picture->reason, sizeof picture->reason, "a null path or a picture in use");
        return epsRasterMisuse;
    }
    epsRasterInit(picture);
    try {
        return readInto(path, maxPixels, previewOnly != 0, picture);
    } catch (const std::bad_alloc&) {
        copyText(picture->reason, sizeof picture->reason, "out of memory");
        return epsRasterNoMemory;
    }
}

void epsRasterRelease(EpsRasterPicture* picture) {
    if (picture == nullptr) return;
    // Either pointer may be null, which free ignores. Zeroing the record afterwards makes a second
    // release do nothing and readies the record for another read.
    free(picture->samples);
    free(picture->palette);
    epsRasterInit(picture);
}

const char* epsRasterStatusText(EpsRasterStatus status) {
    switch (status) {
        case epsRasterDone: return "done";
        case epsRasterRefused: return "the file holds no picture the reader reads";
        case epsRasterCannotOpen: return "the file cannot be opened or read";
        case epsRasterTooLarge: return "the picture has more pixels than the limit";
        case epsRasterNoMemory: return "out of memory";
        case epsRasterMisuse: return "misuse: a null pointer or a picture in use";
    }
    // Reached by a number outside the enum, which a C caller can pass. All the texts are literals,
    // not to be freed.
    return "unknown status";
}

}  // extern "C"
