// A reader of baseline uncompressed TIFFs stored in strips: both byte orders, 1-, 4- or 8-bit
// grey (black or white is zero) or palette, and 8-bit RGB, in any of the eight orientations
// (turned upright as libtiff's RGBA reader turns them: mirrored and flipped). Every header value
// is bounded before it is used, and every strip must lie within the file; anything else is a
// file this reader does not read.
#include <string.h>

#include "host/kernel_services.h"
#include "host/sizes.h"
#include "host/status.h"
#include "sibling/tiff_decoder.h"

namespace {

enum : uint32_t {
    kMaxIfdEntries = 512,   // far more tags than a baseline image carries
    kMaxStrips = 1u << 20,  // a strip per row of a million-row image
    kIfdEntryBytes = 12,
    // Three colours of 256 entries each, the most an 8-bit palette needs; it sizes the array on
    // the stack in readColourMap.
    kMaxColourMapEntries = 3 * 256,
};

enum : uint16_t {
    kTagWidth = 256,
    kTagHeight = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagFillOrder = 266,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagPlanarConfig = 284,
    kTagColourMap = 320,
};

enum : uint16_t { kTypeShort = 3, kTypeLong = 4 };
enum : uint32_t { kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2, kPalette = 3 };

// The fields follow the stored layout of 2 + 2 + 4 + 4 bytes, since readDirectory reads the file's
// entries straight into an array of these. Adding or reordering a field breaks that.
struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    // Kept in the file's byte order even after readDirectory has converted the other fields,
    // because whether it is read as 16-bit or 32-bit units depends on type and count.
    uint8_t value[4];  // the value itself when it fits, else its file offset
};

// What openBaseline learns from the header and hands back as the decoder's state. It is allocated
// zeroed, so both strip arrays are null until readStrips makes them and closeBaseline can run
// after a failure at any point.
struct Baseline {
    // Borrowed from the caller: closeBaseline leaves it open, and loadTiff closes it after the
    // decoder is done.
    int32_t handle;
    // Set by readDirectory from the first header bytes, before any multi-byte value is decoded.
    bool bigEndian;
    uint32_t rowBytes;
    int32_t width;
    uint32_t height;
    int32_t bitsPerPixel;
    bool mirror;  // stored right to left
    bool flip;    // stored bottom to top
    // Limited to the height by readPicture, so it is between 1 and the height and can be divided
    // by.
    uint32_t rowsPerStrip;
    uint32_t stripCount;
    uint32_t* stripOffsets;
    uint32_t* stripByteCounts;  // null when the file gives none
    bool outOfMemory;           // an allocation failed: the file may well be fine
};

// Records a failed allocation in the state, because the header routines return only true or false.
// openBaseline looks at the flag to tell a lack of memory from a file it does not read.
void* allocateFor(Baseline& tiff, uint64_t bytes, bool zeroed) {
    void* memory = siblingAllocate(bytes, zeroed);
    if (memory == nullptr) tiff.outOfMemory = true;
    return memory;
}

// The bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
uint32_t read16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint32_t>(p[0] << 8 | p[1])
                     : static_cast<uint32_t>(p[1] << 8 | p[0]);
}

uint32_t read32(const uint8_t* p, bool bigEndian) {
    // Each byte is widened to unsigned before the shift: a byte of 128 or more shifted left by 24
    // as an int would reach the sign bit.
    return bigEndian ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                           static_cast<uint32_t>(p[2]) << 8 | p[3]
                     : static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Succeeds only when the whole count arrives, so a short read counts as a failure. On success the
// handle stands just after the bytes read, which readDirectory relies on.
bool readAt(int32_t handle, uint64_t position, void* buffer, uint32_t count) {
    // krnSeek takes a signed 32-bit position, so a range ending beyond that is refused here,
    // before the cast below could change the value.
    if (position + count > uint64_t{INT32_MAX}) return false;
    if (krnSeek(handle, static_cast<int32_t>(position), kSeekStart) !=
        static_cast<int32_t>(position)) {
        return false;
    }
    return krnRead(handle, buffer, count) == static_cast<int32_t>(count);
}

// Reads the entry's first `count` SHORT or LONG values into `out`.
bool readValues(Baseline& tiff, const IfdEntry& entry, uint32_t count, uint32_t* out) {
    // A type other than SHORT or LONG gets size 0 and is refused on the next line.
    uint32_t size = entry.type == kTypeShort ? 2 : entry.type == kTypeLong ? 4 : 0;
    if (size == 0 || count == 0 || entry.count < count) return false;
    uint64_t bytes = uint64_t{count} * size;
    const uint8_t* source = entry.value;
    uint8_t* loaded = nullptr;
    // The entry's own count decides where the values are, not the count asked for. Three SHORTs
    // take 6 bytes and so lie at an offset, even when the caller wants just the first; two SHORTs
    // take 4 and sit in the entry.
    if (uint64_t{entry.count} * size > 4) {
        loaded = static_cast<uint8_t*>(allocateFor(tiff, bytes, false));
        if (loaded == nullptr || !readAt(tiff.handle, read32(entry.value, tiff.bigEndian), loaded,
                                         static_cast<uint32_t>(bytes))) {
            krnFree(loaded);
            return false;
        }
        source = loaded;
    }
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = size == 2 ? read16(source + 2 * i, tiff.bigEndian)
                           : read32(source + 4 * i, tiff.bigEndian);
    }
    krnFree(loaded);
    return true;
}

// The fallback stands in for an absent tag only. A tag that is present but has another type or a
// count of zero makes the read fail.
bool readValue(Baseline& tiff, const IfdEntry* entry, uint32_t fallback, uint32_t* out) {
    if (entry == nullptr) {
        *out = fallback;
        return true;
    }
    return readValues(tiff, *entry, 1, out);
}

// The file's first directory, the one the header points to. With room for 512 entries of 12 bytes
// it takes over 6 KB, so openBaseline allocates it and frees it once the picture is described.
struct Directory {
    IfdEntry entries[kMaxIfdEntries];
    uint32_t count;

    // With duplicate tags the first one wins. The scan does not need the entries sorted, and the
    // pointer returned is good for as long as the directory is.
    const IfdEntry* find(uint16_t tag) const {
        for (uint32_t i = 0; i < count; ++i) {
            if (entries[i].tag == tag) return &entries[i];
        }
        return nullptr;
    }
};

bool readDirectory(Baseline& tiff, Directory* directory) {
    uint8_t header[8];
    if (!readAt(tiff.handle, 0, header, sizeof header)) return false;
    // The length of 4 makes the comparison include the zero byte, which is part of the signature.
    if (memcmp(header, "II*\0", 4) == 0) {
        tiff.bigEndian = false;
    } else if (memcmp(header, "MM\0*", 4) == 0) {
        tiff.bigEndian = true;
    } else {
        return false;
    }
    uint32_t ifdOffset = read32(header + 4, tiff.bigEndian);
    uint8_t countBytes[2];
    if (!readAt(tiff.handle, ifdOffset, countBytes, 2)) return false;
    uint32_t count = read16(countBytes, tiff.bigEndian);
    if (count == 0 || count > kMaxIfdEntries) return false;
    static_assert(sizeof(IfdEntry) == kIfdEntryBytes, "entries are read as stored");
    // Carries on from where readAt left the handle, directly after the two count bytes.
    if (krnRead(tiff.handle, directory->entries, count * kIfdEntryBytes) !=
        static_cast<int32_t>(count * kIfdEntryBytes)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        IfdEntry& entry = directory->entries[i];
        const auto* raw = reinterpret_cast<const uint8_t*>(&entry);
        // The raw bytes and the entry are the same memory, so all three fields are decoded into
        // locals before any is written back.
        uint16_t tag = static_cast<uint16_t>(read16(raw, tiff.bigEndian));
        uint16_t type = static_cast<uint16_t>(read16(raw + 2, tiff.bigEndian));
        uint32_t valueCount = read32(raw + 4, tiff.bigEndian);
        entry.tag = tag;
        entry.type = type;
        entry.count = valueCount;
        // A SHORT held in place sits in the first two value bytes; read16 finds it there.
    }
    directory->count = count;
    return true;
}

// Which pictures this reader decodes, and their depth in the bitmap.
int32_t bitmapDepth(uint32_t photometric, uint32_t samples, uint32_t bits) {
    // Zero means the picture is refused. The depths accepted here also keep the palette within 256
    // entries, which readColourMap's array depends on.
    bool paletteDepth = bits == 1 || bits == 4 || bits == 8;
    switch (photometric) {
        case kWhiteIsZero:
        case kBlackIsZero:
        case kPalette: return samples == 1 && paletteDepth ? static_cast<int32_t>(bits) : 0;
        case kRgb: return samples == 3 && bits == 8 ? 24 : 0;
        default: return 0;
    }
}

bool readColourMap(Baseline& tiff, const IfdEntry* entry, int32_t bits, TiffPicture* picture) {
    uint32_t entries = 1u << bits;
    uint32_t map[kMaxColourMapEntries];
    // The map holds all reds, then all greens, then all blues. At 4 bits that is 48 values, with
    // green starting at 16 and blue at 32.
    if (entry == nullptr || !readValues(tiff, *entry, 3 * entries, map)) return false;
    setPaletteColours(picture, static_cast<int32_t>(entries), map, map + entries,
                      map + 2 * entries);
    return true;
}

// Every strip's rows lie within the file, so that no bitmap is made for samples that are not
// there.
bool stripsLieInFile(const Baseline& tiff) {
    // The position is noted, the end is sought to learn the file's length, and the position is put
    // back.
    int32_t here = krnSeek(tiff.handle, 0, kSeekCurrent);
    int32_t end = krnSeek(tiff.handle, 0, kSeekEnd);
    if (here < 0 || end < 0 || krnSeek(tiff.handle, here, kSeekStart) != here) return false;
    for (uint32_t strip = 0; strip < tiff.stripCount; ++strip) {
        // The last strip may be short: 100 rows at 8 per strip make 13 strips, and strip 12 starts
        // at row 96 with 4 rows left. Counting it as full could refuse a complete file.
        uint64_t first = uint64_t{strip} * tiff.rowsPerStrip;
        uint64_t rows =
            tiff.height - first < tiff.rowsPerStrip ? tiff.height - first : tiff.rowsPerStrip;
        // The sum is made in 64 bits, so a large offset cannot wrap round and pass.
        if (tiff.stripOffsets[strip] + rows * tiff.rowBytes > static_cast<uint32_t>(end))
            return false;
    }
    return true;
}

// Strip offsets and byte counts, one per strip.
bool readStrips(Baseline& tiff, const Directory& directory) {
    // Needs stripCount, rowsPerStrip, rowBytes and height already set. Arrays made before a
    // failure stay in the state for closeBaseline to free.
    const IfdEntry* offsets = directory.find(kTagStripOffsets);
    const IfdEntry* counts = directory.find(kTagStripByteCounts);
    if (offsets == nullptr || tiff.stripCount == 0 || tiff.stripCount > kMaxStrips) return false;
    uint64_t bytes = uint64_t{tiff.stripCount} * sizeof(uint32_t);
    tiff.stripOffsets = static_cast<uint32_t*>(allocateFor(tiff, bytes, true));
    if (tiff.stripOffsets == nullptr) return false;
    if (!readValues(tiff, *offsets, tiff.stripCount, tiff.stripOffsets)) return false;
    if (!stripsLieInFile(tiff)) return false;
    // Byte counts are optional; without them readBaselineRow leaves out its check against the
    // strip's length.
    if (counts == nullptr) return true;
    tiff.stripByteCounts = static_cast<uint32_t*>(allocateFor(tiff, bytes, true));
    return tiff.stripByteCounts != nullptr &&
           readValues(tiff, *counts, tiff.stripCount, tiff.stripByteCounts);
}

void closeBaseline(void* state) {
    auto* tiff = static_cast<Baseline*>(state);
    if (tiff == nullptr) return;
    krnFree(tiff->stripOffsets);
    krnFree(tiff->stripByteCounts);
    krnFree(tiff);
}

// 1 when the header describes a picture this reader decodes, 0 otherwise.
int32_t readPicture(Baseline& tiff, const Directory& directory, TiffPicture* picture) {
    uint32_t width, height, bits, compression, photometric, fillOrder, samples, rowsPerStrip,
        planar, orientation;
    // A missing width or height becomes 0 and a missing photometric a value bitmapDepth does not
    // know, so both are refused below. A missing rows-per-strip becomes the largest value, which
    // later means one strip for the whole image.
    if (!readValue(tiff, directory.find(kTagWidth), 0, &width) ||
        !readValue(tiff, directory.find(kTagHeight), 0, &height) ||
        !readValue(tiff, directory.find(kTagBitsPerSample), 1, &bits) ||
        !readValue(tiff, directory.find(kTagCompression), 1, &compression) ||
        !readValue(tiff, directory.find(kTagPhotometric), UINT32_MAX, &photometric) ||
        !readValue(tiff, directory.find(kTagFillOrder), 1, &fillOrder) ||
        !readValue(tiff, directory.find(kTagSamplesPerPixel), 1, &samples) ||
        !readValue(tiff, directory.find(kTagRowsPerStrip), UINT32_MAX, &rowsPerStrip) ||
        !readValue(tiff, directory.find(kTagPlanarConfig), 1, &planar) ||
        !readValue(tiff, directory.find(kTagOrientation), 1, &orientation)) {
        return fltNotRecognized;
    }
    if (orientation < 1 || orientation > 8) orientation = 1;  // as libtiff reads an unknown one
    // 2 and 3, and 6 and 7 (their transposed kin, not transposed), start at the right; 3, 4, 7
    // and 8 at the bottom.
    tiff.mirror = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    tiff.flip = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    // The accepted values are also the fallbacks above, so a file that omits these tags passes.
    if (compression != 1 || fillOrder != 1 || planar != 1) return fltNotRecognized;
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return fltNotRecognized;
    int32_t depth = bitmapDepth(photometric, samples, bits);
    if (depth == 0 || rowsPerStrip == 0) return fltNotRecognized;
    // Every bits-per-sample value must agree (RGB lists one per sample).
    uint32_t perSample[3];
    // Samples above 1 means RGB here, with 3 samples of 8 bits. The lookup cannot give null, since
    // without the tag bits would have been 1 and the depth refused.
    if (samples > 1 && (!readValues(tiff, *directory.find(kTagBitsPerSample), samples, perSample) ||
                        perSample[1] != bits || perSample[2] != bits)) {
        return fltNotRecognized;
    }
    const uint64_t rowBytes = packedRowBytes(width, static_cast<uint32_t>(depth));
    int32_t imageBytes = 0;
    // The product itself is not used; the call makes sure the image's size fits 32 signed bits.
    // With a height of at least 1, the row size then fits the cast below too.
    if (!checkedMultiply(rowBytes, height, &imageBytes)) return fltNotRecognized;
    tiff.rowBytes = static_cast<uint32_t>(rowBytes);
    tiff.width = static_cast<int32_t>(width);
    tiff.height = height;
    tiff.bitsPerPixel = depth;
    tiff.rowsPerStrip = rowsPerStrip < height ? rowsPerStrip : height;
    // Rounds up so that a partial last strip is counted. The height is at most INT32_MAX and
    // rowsPerStrip no larger, so the sum fits 32 unsigned bits.
    tiff.stripCount = (height + tiff.rowsPerStrip - 1) / tiff.rowsPerStrip;

    picture->width = static_cast<int32_t>(width);
    picture->height = static_cast<int32_t>(height);
    picture->bitsPerPixel = depth;
    picture->colourCount = 0;
    if (photometric == kPalette) {
        if (!readColourMap(tiff, directory.find(kTagColourMap), depth, picture))
            return fltNotRecognized;
    } else if (photometric != kRgb) {
        // For 1-bit white-is-zero this asks for inverted rows instead of a reversed palette.
        // readBaselineRow returns the bits as stored, and deliverPicture inverts them.
        setGreyColours(picture, depth, photometric == kWhiteIsZero);
    }
    strcpy(picture->compressionName, "None");
    return readStrips(tiff, directory) ? fltSuccess : fltNotRecognized;
}

int32_t openBaseline(int32_t handle, void** state, TiffPicture* picture) {
    *state = nullptr;
    auto* tiff = static_cast<Baseline*>(siblingAllocate(sizeof(Baseline), true));
    auto* directory = static_cast<Directory*>(siblingAllocate(sizeof(Directory), false));
    if (tiff == nullptr || directory == nullptr) {
        krnFree(tiff);
        krnFree(directory);
        return errNoMemory;
    }
    tiff->handle = handle;
    int32_t status = readDirectory(*tiff, directory) ? readPicture(*tiff, *directory, picture)
                                                     : fltNotRecognized;
    krnFree(directory);
    // Only a failure is reworded: the flag turns "not recognized" into "out of memory", so a sound
    // file is not reported as unreadable.
    if (status != fltSuccess && tiff->outOfMemory) status = errNoMemory;
    if (status != fltSuccess) {
        // The state must be released here, because OpenTiff drops its pointer when open fails and
        // will not close it.
        closeBaseline(tiff);
        return status;
    }
    *state = tiff;
    return fltSuccess;
}

int32_t readBaselineRow(void* state, int32_t y, uint8_t* row) {
    auto* tiff = static_cast<Baseline*>(state);
    if (y < 0 || static_cast<uint32_t>(y) >= tiff->height) return errRead;
    // Turns the upright row into the stored one. With 100 rows, 8 per strip and flip set, row 0 is
    // stored row 99, which is row 3 of strip 12.
    uint32_t fileRow =
        tiff->flip ? tiff->height - 1 - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
    uint32_t strip = fileRow / tiff->rowsPerStrip;
    uint64_t within = uint64_t{fileRow % tiff->rowsPerStrip} * tiff->rowBytes;
    if (strip >= tiff->stripCount) return errRead;
    if (tiff->stripByteCounts != nullptr &&
        within + tiff->rowBytes > tiff->stripByteCounts[strip]) {
        return errRead;
    }
    if (!readAt(tiff->handle, tiff->stripOffsets[strip] + within, row, tiff->rowBytes))
        return errRead;
    // Works on the width in pixels, not on whole bytes, so unused bits at the end of a 1- or 4-bit
    // row stay at the end.
    if (tiff->mirror) mirrorRow(row, tiff->width, tiff->bitsPerPixel);
    return fltSuccess;
}

const TiffDecoder baseline = {openBaseline, readBaselineRow, closeBaseline};

}  // namespace

const TiffDecoder& baselineTiffDecoder() { return baseline; }
