#include "harness.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include <ctime>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "host/binary_eps.h"
#include "host/status.h"

namespace fuzzing {

namespace {

// What a call must give back, as the calling thread counts the kernel's blocks: the entries run
// on this thread, while a thread the system starts in the process meanwhile (Wine starts some
// of its own) gets a block from the filter's thread attach that is no leak of the call's.
KernelState callState() {
    KernelState state = kernelState();
    state.liveAllocations = krnTestLiveAllocationsOnThisThread();
    return state;
}

// Chunk sizes a load may be asked to read with: most inputs get a small one, so that the hex
// decoder crosses chunk boundaries inside digits, line ends and rows.
int32_t chunkSizeFor(uint8_t selector) {
    if (selector >= kLargeImageSelector) {
        static const int32_t kLargeImageChunks[] = {0, 1, 7, 64, 4096, 65536, 1 << 20, 0};
        return kLargeImageChunks[selector - kLargeImageSelector];
    }
    if (selector >= 192) return 0;  // the kernel's default
    return 1 + selector % 64;
}

// Makes every fresh malloc block of this process hold `pattern` until the guard goes (glibc's
// perturbation; elsewhere, and under the sanitizers' own allocators, nothing changes). Two loads
// under two patterns then differ wherever a row holds bytes nobody wrote.
class FreshAllocationPattern {
public:
    explicit FreshAllocationPattern(int pattern) { setPattern(pattern); }
    FreshAllocationPattern(const FreshAllocationPattern&) = delete;
    FreshAllocationPattern& operator=(const FreshAllocationPattern&) = delete;
    ~FreshAllocationPattern() { setPattern(0); }
    void change(int pattern) { setPattern(pattern); }

private:
    static void setPattern(int pattern) {
#if defined(__GLIBC__)
        mallopt(M_PERTURB, pattern);
#else
        (void)pattern;
#endif
    }
};

// One kernel fault chosen by a byte; most inputs run without one.
enum class FaultKind { none, allocation, open, reads, writes };
struct Fault {
    FaultKind kind;
    int64_t value;
};

Fault loadFaultFor(uint8_t selector) {
    if (selector < 128) return {FaultKind::none, 0};
    if (selector < 192) return {FaultKind::allocation, selector - 127};
    if (selector < 240) return {FaultKind::reads, int64_t{selector - 192} * 16};
    return {FaultKind::open, (selector - 240) % 4 + 1};
}

Fault saveFaultFor(uint8_t selector, uint16_t value) {
    if (selector < 128) return {FaultKind::none, 0};
    if (selector < 160) return {FaultKind::allocation, selector - 127};
    if (selector < 224) return {FaultKind::writes, value};
    return {FaultKind::open, (selector - 224) % 3 + 1};
}

void armFault(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::none: break;
        case FaultKind::allocation: krnTestFailAllocation(fault.value); break;
        case FaultKind::open: krnTestFailOpen(fault.value); break;
        case FaultKind::reads: krnTestLimitReads(fault.value); break;
        case FaultKind::writes: krnTestLimitWrites(fault.value); break;
    }
}

bool isOneOf(int32_t status, std::initializer_list<int32_t> allowed) {
    for (int32_t value : allowed) {
        if (status == value) return true;
    }
    return false;
}

std::string statusFailure(const char* entry, int32_t status) {
    return std::string(entry) + " returned " + std::to_string(status) +
           ", which it never documents";
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

int64_t storageBytes(const FileDescription& description) {
    int64_t stride = (int64_t{description.width} * description.bitsPerPixel + 31) / 32 * 4;
    return stride * description.height;
}

bool loadable(const FileDescription& description, int64_t maxBytes) {
    return description.width > 0 && description.height > 0 && description.bitsPerPixel > 0 &&
           description.bitsPerPixel <= 32 && storageBytes(description) <= maxBytes;
}

// Whether the description's image size is the padded row size times the height, for
// descriptions small enough that the product is plainly defined.
bool imageSizeConsistent(const FileDescription& description) {
    if (description.width <= 0 || description.height <= 0 || description.bitsPerPixel <= 0 ||
        description.bitsPerPixel > 32) {
        return true;
    }
    int64_t bytes = storageBytes(description);
    return bytes > INT32_MAX || description.imageSize == bytes;
}

std::string checkDescription(int32_t status, const FileDescription& description) {
    if (!isOneOf(status, {fltSuccess, fltNotRecognized, errNoMemory})) {
        return statusFailure("fltInfo", status);
    }
    if (status != fltSuccess) return {};
    if (description.formatCode != formatEpsImage && description.formatCode != formatEpsPreview) {
        return "fltInfo succeeded with format code " + std::to_string(description.formatCode);
    }
    if (description.formatCode == formatEpsImage && !imageSizeConsistent(description)) {
        return "fltInfo described image size " + std::to_string(description.imageSize) + " for " +
               std::to_string(description.width) + " x " + std::to_string(description.height) +
               " at " + std::to_string(description.bitsPerPixel) + " bits";
    }
    return {};
}

// Rows the load delivered, as bytes without the row padding.
std::string deliveredRows(const krn::Bitmap& bitmap) {
    std::string rows;
    if (!bitmap.hasStorage()) return rows;
    for (int32_t y = 0; y < bitmap.rowsDelivered() && y < bitmap.height(); ++y) {
        rows.append(reinterpret_cast<const char*>(bitmap.row(y)),
                    static_cast<size_t>(bitmap.rowBytes()));
    }
    return rows;
}

struct LoadResult {
    int32_t status;
    int32_t rowsDelivered;
    std::string rows;
    std::string bitmapFailure;  // what a successful PostScript load left wrong in the bitmap
};

// Grey entries of the colour table a PostScript load of this depth sets; 0 for none.
int32_t greyTableEntries(int32_t bitsPerPixel) {
    return bitsPerPixel == 1 ? 2 : bitsPerPixel == 4 ? 16 : bitsPerPixel == 8 ? 256 : 0;
}

// The bitmap record as a successful load of a PostScript image must leave it.
std::string checkLoadedBitmap(const krn::Bitmap& bitmap, const FileDescription& description) {
    const BitmapDescriptor& record = bitmap.descriptor;
    if (record.width != description.width || record.height != description.height ||
        record.bitsPerPixel != description.bitsPerPixel) {
        return "the bitmap is " + std::to_string(record.width) + " x " +
               std::to_string(record.height) + " at " + std::to_string(record.bitsPerPixel) +
               " bits, not as described; ";
    }
    if (record.sourceFormat != formatEpsImage || record.rowOrder != 0 || record.header.size != 40 ||
        record.header.planes != 1 || (record.flags & kFilterMark) == 0) {
        return "the bitmap's source format, row order, header or flags were not set; ";
    }
    int32_t entries = greyTableEntries(description.bitsPerPixel);
    if (entries == 0) {
        return record.colourCount == 0 ? "" : "a colour table was set for a direct colour image; ";
    }
    if (record.colourCount != entries) {
        return "the colour count is " + std::to_string(record.colourCount) + ", not " +
               std::to_string(entries) + "; ";
    }
    for (int32_t k = 0; k < entries; ++k) {
        int32_t grey = k * (255 / (entries - 1));
        const RgbQuad& entry = record.colourTable[k];
        if (entry.red != grey || entry.green != grey || entry.blue != grey) {
            return "colour table entry " + std::to_string(k) + " is not grey " +
                   std::to_string(grey) + "; ";
        }
    }
    return {};
}

LoadResult loadOnce(const krn::Filter& filter, const std::string& file, int32_t chunkSize,
                    const FileDescription& description) {
    krn::Bitmap bitmap;
    KrnLoadOptions options = {chunkSize, nullptr, nullptr};
    int32_t status = filter.load(file, bitmap, &options).code();
    LoadResult result = {status, bitmap.rowsDelivered(), deliveredRows(bitmap), {}};
    if (status == fltSuccess && description.formatCode == formatEpsImage) {
        result.bitmapFailure = checkLoadedBitmap(bitmap, description);
    }
    return result;
}

}  // namespace

Harness::Harness(const std::string& filterPath, const std::string& scratchFolder)
    : filter_(filterPath),
      inputPath_(scratchFolder + "/input.eps"),
      outputPath_(scratchFolder + "/output.eps") {}

namespace {

// A describe reads a header and a few lines: whatever a file claims, the kernel memory it holds
// at once stays small.
const int64_t kMaxDescribeBytes = int64_t{64} << 20;

int32_t describeWithinBound(const krn::Filter& filter, const std::string& file,
                            FileDescription& description, std::string& failure) {
    int64_t live = krnTestLiveBytes();
    krnTestResetPeak();
    int32_t status = filter.describe(file, description).code();
    int64_t held = krnTestPeakBytes() - live;
    if (held > kMaxDescribeBytes) {
        failure += "fltInfo held " + std::to_string(held) + " bytes of kernel memory at once; ";
    }
    return status;
}

}  // namespace

std::string Harness::runInfo(const uint8_t* data, size_t size) {
    outcome_.clear();
    writeFile(inputPath_, std::string(reinterpret_cast<const char*>(data), size));
    KernelState before = callState();
    FileDescription description;
    std::string failure;
    int32_t status = describeWithinBound(filter_, inputPath_, description, failure);
    outcome_ = "fltInfo " + std::to_string(status);
    failure += compareKernelState(before, callState());
    return failure + checkDescription(status, description);
}

std::string Harness::describeAndLoad(const std::string& file, int32_t chunkSize, uint8_t fault,
                                     bool statusesKnown, int64_t maxImageBytes) {
    KernelState before = callState();
    FileDescription description;
    std::string failure;
    int32_t described = describeWithinBound(filter_, file, description, failure);
    outcome_ = "fltInfo " + std::to_string(described);
    failure += compareKernelState(before, callState());
    if (statusesKnown) failure += checkDescription(described, description);
    if (!failure.empty() || described != fltSuccess || !loadable(description, maxImageBytes)) {
        return failure;
    }

    Fault chosen = loadFaultFor(fault);
    FreshAllocationPattern pattern(0x5A);
    armFault(chosen);
    LoadResult result = loadOnce(filter_, file, chunkSize, description);
    krnTestResetFaults();
    outcome_ += ", fltLoad " + std::to_string(result.status);
    failure = compareKernelState(before, callState());
    if (statusesKnown &&
        !isOneOf(result.status, {fltSuccess, errNoMemory, errRead, errFormat, errOpen})) {
        failure += statusFailure("fltLoad", result.status);
    }
    failure += result.bitmapFailure;
    if (result.status == fltSuccess && result.rowsDelivered != description.height) {
        failure += "fltLoad succeeded after " + std::to_string(result.rowsDelivered) + " of " +
                   std::to_string(description.height) + " rows; ";
    }
    if (!failure.empty() || chosen.kind != FaultKind::none || chunkSize == 0) return failure;

    // Where the chunks end must not change what is decoded, nor what memory held before.
    pattern.change(0xA5);
    LoadResult reference = loadOnce(filter_, file, 0, description);
    if (reference.status != result.status || reference.rows != result.rows) {
        failure += "a load with " + std::to_string(chunkSize) + "-byte chunks gave status " +
                   std::to_string(result.status) + " and " + std::to_string(result.rowsDelivered) +
                   " rows, with the default chunks " + std::to_string(reference.status) + " and " +
                   std::to_string(reference.rowsDelivered) +
                   (reference.rows != result.rows ? " rows that differ" : " rows") + "; ";
    }
    return failure + compareKernelState(before, callState());
}

std::string Harness::runLoad(const uint8_t* data, size_t size) {
    outcome_.clear();
    InputBytes input(data, size);
    uint8_t selector = input.next();
    uint8_t fault = input.next();
    writeFile(inputPath_, input.rest());
    int64_t maxImageBytes = selector >= kLargeImageSelector ? int64_t{kMaxLargeImageBytes}
                                                            : int64_t{kMaxLoadedImageBytes};
    return describeAndLoad(inputPath_, chunkSizeFor(selector), fault, true, maxImageBytes);
}

std::string Harness::runPreview(const uint8_t* data, size_t size) {
    outcome_.clear();
    InputBytes input(data, size);
    uint8_t layout = input.next();
    int32_t chunkSize = chunkSizeFor(input.next());
    uint8_t fault = input.next();
    uint32_t offset = 0;
    uint32_t length = 0;
    std::string padding;
    switch (layout % 4) {
        case 0:  // no preview
            break;
        case 1:  // offset and length as the input gives them, however wild
            offset = input.next32();
            length = input.next32();
            break;
        default:  // a well-formed section after some padding
            padding.assign(static_cast<size_t>(layout / 4), '\0');
            break;
    }
    std::string section = input.rest();
    if (layout % 4 >= 2) {
        offset = static_cast<uint32_t>(kBinaryEpsHeaderBytes + padding.size());
        length = static_cast<uint32_t>(section.size());
    }
    std::string file(kBinaryEpsMagic, kBinaryEpsMagicBytes);
    file.resize(kBinaryEpsHeaderBytes, '\0');
    const uint32_t fields[6] = {0, 0, 0, 0, offset, length};  // PostScript, metafile, TIFF
    for (int field = 0; field < 6; ++field) {
        for (int byte = 0; byte < 4; ++byte) {
            file[kBinaryEpsPostScriptOffsetAt + static_cast<size_t>(field * 4 + byte)] =
                static_cast<char>(fields[field] >> (8 * byte));
        }
    }
    file += padding + section;
    writeFile(inputPath_, file);
    // The sibling's statuses pass through unchanged and are its own, so only the kernel's
    // state is checked here.
    return describeAndLoad(inputPath_, chunkSize, fault, false, kMaxLoadedImageBytes);
}

namespace {

// The shape a save input asks for. Plain inputs give sizes within the save limits and one of
// the depths the kernel saves; misuse inputs take signed values as they come (sizes above the
// limits wrapped into them, so that every save stays fast).
struct SaveShape {
    int32_t width;
    int32_t height;
    int32_t depth;
};

SaveShape saveShapeFor(uint16_t widthBits, uint8_t heightByte, uint8_t depthByte, bool misuse) {
    static const int32_t kDepths[] = {1, 4, 8, 24, 32};
    if (!misuse) {
        return {widthBits % (kMaxSaveWidth + 1), heightByte % (kMaxSaveHeight + 1),
                kDepths[depthByte % 5]};
    }
    int32_t width = static_cast<int16_t>(widthBits);
    int32_t height = static_cast<int8_t>(heightByte);
    if (width > kMaxSaveWidth) width %= kMaxSaveWidth + 1;
    if (height > kMaxSaveHeight) height %= kMaxSaveHeight + 1;
    return {width, height, static_cast<int8_t>(depthByte)};
}

// The depths the kernel's save working copy turns into grey.
bool isSavedDepth(int32_t depth) { return isOneOf(depth, {1, 2, 4, 8, 24, 32}); }

// A bitmap no save may succeed with: a depth the kernel does not save, a negative size, or
// rows without pixel storage.
bool misusedBitmap(const krn::Bitmap& bitmap) {
    if (!isSavedDepth(bitmap.bitsPerPixel()) || bitmap.width() < 0 || bitmap.height() < 0) {
        return true;
    }
    return bitmap.width() > 0 && bitmap.height() > 0 && !bitmap.hasStorage();
}

std::string describeBitmap(const krn::Bitmap& bitmap) {
    return "a " + std::to_string(bitmap.width()) + " x " + std::to_string(bitmap.height()) +
           " bitmap at " + std::to_string(bitmap.bitsPerPixel()) + " bits" +
           (bitmap.hasStorage() ? "" : " without storage");
}

}  // namespace

std::string Harness::runSave(const uint8_t* data, size_t size) {
    outcome_.clear();
    InputBytes input(data, size);
    auto widthBits = static_cast<uint16_t>(input.next());
    widthBits = static_cast<uint16_t>(widthBits | input.next() << 8);
    uint8_t heightByte = input.next();
    uint8_t depthByte = input.next();
    uint8_t options = input.next();
    int32_t saveDepth = (options & kSaveDepthGiven) != 0 ? static_cast<int8_t>(input.next()) : 8;
    uint8_t fault = input.next();
    uint16_t faultValue = input.next();
    faultValue = static_cast<uint16_t>(faultValue | input.next() << 8);
    std::string pixels = input.rest();

    const bool misuse = saveMisuse_ && (options & kSaveMisuse) != 0;
    const SaveShape shape = saveShapeFor(widthBits, heightByte, depthByte, misuse);
    krn::Bitmap bitmap;
    if (!misuse || (options & kSaveWithoutStorage) == 0) {
        krnAppCreateBitmap(bitmap.get(), shape.width, shape.height, shape.depth);
    }
    if (misuse) {
        // The record as a program may fill it in by hand, whether the kernel made storage or not.
        bitmap.descriptor.width = shape.width;
        bitmap.descriptor.height = shape.height;
        bitmap.descriptor.bitsPerPixel = shape.depth;
    } else if (!bitmap.hasStorage() && shape.width > 0 && shape.height > 0) {
        return "no bitmap storage";
    }
    bitmap.descriptor.rowOrder =
        (options & kSaveBottomUp) != 0 ? static_cast<int32_t>(kRowOrderBottomUp) : 0;
    size_t next = 0;
    auto nextPixelByte = [&]() -> uint8_t {
        if (pixels.empty()) return 0;
        uint8_t value = static_cast<uint8_t>(pixels[next]);
        next = (next + 1) % pixels.size();
        return value;
    };
    if (shape.depth >= 1 && shape.depth <= 8 && (options & kSaveColourTable) != 0) {
        bitmap.descriptor.colourCount = 1 << shape.depth;
        for (int32_t entry = 0; entry < bitmap.descriptor.colourCount; ++entry) {
            bitmap.descriptor.colourTable[entry].blue = nextPixelByte();
            bitmap.descriptor.colourTable[entry].green = nextPixelByte();
            bitmap.descriptor.colourTable[entry].red = nextPixelByte();
        }
    }
    for (int32_t y = 0; bitmap.hasStorage() && y < shape.height; ++y) {
        uint8_t* row = bitmap.row(y);
        for (int32_t x = 0; x < bitmap.rowBytes(); ++x) row[x] = nextPixelByte();
    }
    return saveAndReadBack(bitmap, saveDepth, fault, faultValue);
}

std::string Harness::saveAndReadBack(krn::Bitmap& bitmap, int32_t saveDepth, uint8_t fault,
                                     uint16_t faultValue) {
    Fault chosen = saveFaultFor(fault, faultValue);
    const bool misused = misusedBitmap(bitmap);
    int64_t cleanSize = -1;
    if (chosen.kind == FaultKind::writes && saveDepth == 8 && !misused) {
        // A short write must be reported whenever the file would have come out shorter.
        if (filter_.save(outputPath_, bitmap, saveDepth) == fltSuccess) {
            cleanSize = static_cast<int64_t>(
                std::ifstream(outputPath_, std::ios::binary | std::ios::ate).tellg());
        }
    }
    remove(outputPath_.c_str());

    KernelState before = callState();
    armFault(chosen);
    int32_t status = filter_.save(outputPath_, bitmap, saveDepth).code();
    krnTestResetFaults();
    outcome_ = "fltSave " + std::to_string(status);
    std::string failure = compareKernelState(before, callState());
    // A bitmap without rows or columns has no pixels to save: the kernel may refuse it with
    // errFormat (before the file is made, or from getSaveRow for rows without columns), or the
    // save writes an empty image. A record filled in by hand over storage of another shape is
    // misuse (errBadArgument).
    bool empty = bitmap.width() == 0 || bitmap.height() == 0;
    if (!isOneOf(status, {fltSuccess, errNoMemory, errWrite, errCreate, errBitsPerPixel}) &&
        !((empty || misused) && status == errFormat) && !(misused && status == errBadArgument)) {
        return failure + statusFailure("fltSave", status);
    }
    if (saveDepth != 8) {
        if (status != errBitsPerPixel)
            failure += "a save at depth " + std::to_string(saveDepth) + " returned " +
                       std::to_string(status) + "; ";
        if (fileExists(outputPath_)) failure += "a refused save created a file; ";
        return failure;
    }
    if (misused) {
        // The kernel refuses such a bitmap before anything is written; only a fault met before
        // that may end the save otherwise.
        const bool refused = status == errFormat || status == errBadArgument;
        if (!refused && (chosen.kind == FaultKind::none || status == fltSuccess)) {
            failure += "a save of " + describeBitmap(bitmap) + " returned " +
                       std::to_string(status) + ", not " + std::to_string(errFormat) + "; ";
        }
        if (refused && fileExists(outputPath_)) {
            failure += "a refused save of " + describeBitmap(bitmap) + " created a file; ";
        }
        return failure;
    }
    if (cleanSize >= 0) {
        int32_t expected = chosen.value < cleanSize ? errWrite : fltSuccess;
        if (status != expected) {
            failure += "a save limited to " + std::to_string(chosen.value) + " of " +
                       std::to_string(cleanSize) + " bytes returned " + std::to_string(status) +
                       "; ";
        }
    }
    if (empty && status == errFormat) return failure;
    if (chosen.kind == FaultKind::none && status != fltSuccess) {
        failure += "a save without faults returned " + std::to_string(status) + "; ";
    }
    if (!failure.empty() || status != fltSuccess || chosen.kind != FaultKind::none ||
        bitmap.width() == 0 || bitmap.height() == 0) {
        return failure;
    }

    // What was written reads back as the kernel's grey working copy, in the written row order.
    FileDescription description;
    int32_t described = filter_.describe(outputPath_, description).code();
    if (described != fltSuccess || description.formatCode != formatEpsImage ||
        description.width != bitmap.width() || description.height != bitmap.height() ||
        description.bitsPerPixel != 8) {
        return "a saved " + std::to_string(bitmap.width()) + " x " +
               std::to_string(bitmap.height()) + " file described as status " +
               std::to_string(described) + ", format " + std::to_string(description.formatCode) +
               ", " + std::to_string(description.width) + " x " +
               std::to_string(description.height) + " at " +
               std::to_string(description.bitsPerPixel) + " bits";
    }
    krn::Bitmap loaded;
    int32_t loadStatus = filter_.load(outputPath_, loaded).code();
    if (loadStatus != fltSuccess) {
        return "a saved file loaded with status " + std::to_string(loadStatus);
    }
    bool bottomUp = bitmap.descriptor.rowOrder == static_cast<int32_t>(kRowOrderBottomUp);
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        int32_t sourceRow = bottomUp ? bitmap.height() - 1 - y : y;
        const uint8_t* row = loaded.row(y);
        for (int32_t x = 0; x < bitmap.width(); ++x) {
            if (row[x] != bitmap.grey(sourceRow, x)) {
                return "pixel " + std::to_string(x) + " of read-back row " + std::to_string(y) +
                       " is " + std::to_string(row[x]) + ", not " +
                       std::to_string(bitmap.grey(sourceRow, x));
            }
        }
    }
    return compareKernelState(before, callState());
}

double timeBoundSeconds(const TimeBound& bound, size_t inputBytes, int64_t pixels) {
    double linear = bound.secondsPerKilobyte * static_cast<double>(inputBytes) / 1024 +
                    bound.secondsPerMegapixel * static_cast<double>(pixels) / 1e6;
    return linear > bound.floorSeconds ? linear : bound.floorSeconds;
}

namespace {

// The processor time of every thread of the process so far. On Windows clock() counts wall
// time from the process's start, which a busy machine stretches; GetProcessTimes counts the
// user and kernel time in units of 100 ns.
double processorSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto units = [](const FILETIME& time) {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(units(kernel) + units(user)) / 1e7;
#else
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

}  // namespace

bool runByName(Harness& harness, const std::string& target, const std::string& input,
               std::string& failure) {
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    const double start = processorSeconds();
    if (target == "info") {
        failure = harness.runInfo(data, input.size());
    } else if (target == "load") {
        failure = harness.runLoad(data, input.size());
    } else if (target == "preview") {
        failure = harness.runPreview(data, input.size());
    } else if (target == "save") {
        failure = harness.runSave(data, input.size());
#if defined(EPSFILT_FUZZ_READERS)
    } else if (target == "readers") {
        failure = harness.runReaders(data, input.size());
#endif
#if defined(EPSFILT_FUZZ_EPSRASTER)
    } else if (target == "epsraster") {
        failure = harness.runEpsRaster(data, input.size());
#endif
    } else {
        return false;
    }
    if (harness.timed()) {
        double seconds = processorSeconds() - start;
        double bound = timeBoundSeconds(
            harness.timeBound(), input.size(),
            target == "readers" || target == "epsraster" ? harness.claimedPixels() : 0);
        if (seconds > bound) {
            failure += "the input of " + std::to_string(input.size()) + " bytes took " +
                       std::to_string(seconds) + " s of processor time, over its bound of " +
                       std::to_string(bound) + " s; ";
        }
    }
    return true;
}

}  // namespace fuzzing
