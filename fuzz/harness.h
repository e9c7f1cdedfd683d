// The fuzz harness: turns arbitrary bytes into calls of the filter's three entries through the
// kernel stand-in's application API, and checks after each call that the kernel is back where it
// was (tests/support/kernel_state.h): the same live allocations, the same open handles, the same
// current I/O routines, no fault left armed, and a status the filter may return. The fuzz targets
// and the regression replay (tests/regressions) share it, so that every input kept in the
// regression corpus is checked the same way it was found.
//
// Input layouts (every byte string is a valid input; missing bytes read as 0):
//   info:    the whole input is the file.
//   load:    byte 0 picks the read chunk size, byte 1 a kernel fault, the rest is the file. A
//            byte 0 of kLargeImageSelector or above asks for a large image: the file may then
//            describe up to kMaxLargeImageBytes, of which the input holds only a few rows, so
//            that the kernel's handling of large bitmaps runs on short inputs.
//   preview: byte 0 picks how the binary header locates the TIFF section, byte 1 the read chunk
//            size, byte 2 a kernel fault; the rest is the TIFF section (or, for a raw header,
//            bytes 3-10 are its offset and length and the rest follows the 30-byte header).
//   save:    bytes 0-7 give the bitmap's shape, depth, row order, the requested depth and a
//            kernel fault; the rest fills the pixels and the colour table. Option bit
//            kSaveMisuse makes the bitmap a program may hand over by mistake: signed width,
//            height and depth taken as they come (zero, negative, 12, 16 bits ...), without
//            pixel storage when kSaveWithoutStorage is set too; the kernel must refuse those it
//            cannot save.
//   readers: the whole input is a file for the command's own PNG, PNM and TIFF readers,
//            described and read as `epsfilt` reads it (with its pixel limit); built where the
//            command is (EPSFILT_FUZZ_READERS), since the readers need libpng and libtiff.
//   epsraster: the whole input is a file for the command's raster EPS reader, described and
//            read from memory with a pixel limit of 2^24 (EPSFILT_FUZZ_EPSRASTER).
//
// Every input may also be held to a time bound (Harness::boundTime): a reader is linear in its
// input, so an input that takes longer than so much per kilobyte (and at least a floor, which
// covers the fixed costs of a call) is a finding. Some codecs make far more pixels than bytes
// (a CCITT Group 4 TIFF of 250 bytes may fill 220 MB within the pixel limit), so the readers'
// bound also grows with the pixels the header claims and the limit allows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/kernel_state.h"

namespace fuzzing {

// The kernel's state before and after each call, taken and compared as the tests do.
using testing_support::compareKernelState;
using testing_support::kernelState;
using testing_support::KernelState;

// Limits that keep one input fast and small in memory: a describe may claim any size, but a
// load is only attempted for images whose pixel storage stays below this many bytes.
enum : int64_t { kMaxLoadedImageBytes = int64_t{4} << 20 };
// Large images: above the sizes at which the kernel populates a bitmap's pages ahead of the
// rows (8 MiB) and copies rows past the caches (16 MiB), rare among the inputs.
enum : int64_t { kMaxLargeImageBytes = int64_t{40} << 20 };
enum : uint8_t { kLargeImageSelector = 248 };
// Saved bitmaps stay within these, so that a save of arbitrary shape takes milliseconds.
enum : int32_t { kMaxSaveWidth = 511, kMaxSaveHeight = 63 };
// Bits of the save layout's options byte.
enum : uint8_t {
    kSaveBottomUp = 0x01,
    kSaveColourTable = 0x02,
    kSaveWithoutStorage = 0x20,
    kSaveMisuse = 0x40,
    kSaveDepthGiven = 0x80
};

// The time bound an input is held to: processor time, so that a busy machine does not make a
// sound input look slow; generous, so that a sanitizer build never trips it on sound code.
struct TimeBound {
    double floorSeconds;
    double secondsPerKilobyte;
    double secondsPerMegapixel;
};
constexpr TimeBound kDefaultTimeBound = {1.0, 0.001, 0.1};
double timeBoundSeconds(const TimeBound& bound, size_t inputBytes, int64_t pixels = 0);

// A small cursor over the input that reads 0 past its end.
class InputBytes {
public:
    InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t next() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t next32() {
        uint32_t value = next();
        value |= static_cast<uint32_t>(next()) << 8;
        value |= static_cast<uint32_t>(next()) << 16;
        return value | static_cast<uint32_t>(next()) << 24;
    }
    std::string rest() const {
        return position_ < size_ ? std::string(reinterpret_cast<const char*>(data_) + position_,
                                               size_ - position_)
                                 : std::string();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

class Harness {
public:
    // `filterPath` is the filter module to load; `scratchFolder` an existing folder the
    // harness may write its input files to.
    Harness(const std::string& filterPath, const std::string& scratchFolder);
    bool ready() const { return static_cast<bool>(filter_); }
    // Holds every input run through runByName to `bound`; without a call, no input is timed.
    void boundTime(const TimeBound& bound) {
        bound_ = bound;
        timed_ = true;
    }
    bool timed() const { return timed_; }
    const TimeBound& timeBound() const { return bound_; }
    // Whether save inputs may ask for misused bitmaps (kSaveMisuse); on unless turned off, for
    // fuzzing the rest of a save against a kernel that does not refuse them yet.
    void allowSaveMisuse(bool allowed) { saveMisuse_ = allowed; }

    // Each returns an empty string when every check held, else what went wrong.
    std::string runInfo(const uint8_t* data, size_t size);
    std::string runLoad(const uint8_t* data, size_t size);
    std::string runPreview(const uint8_t* data, size_t size);
    std::string runSave(const uint8_t* data, size_t size);
#if defined(EPSFILT_FUZZ_READERS)
    std::string runReaders(const uint8_t* data, size_t size);
#endif
#if defined(EPSFILT_FUZZ_EPSRASTER)
    std::string runEpsRaster(const uint8_t* data, size_t size);
#endif
    // The pixels the last input's header claimed within the pixel limit, for the time bound of
    // the readers and the raster EPS reader.
    int64_t claimedPixels() const { return claimedPixels_; }
    // What the last input's calls answered, as the regression indexes list it: "fltInfo S",
    // "fltInfo S, fltLoad L" when a load followed, "fltSave S", or for the command's readers
    // and raster EPS reader "described W x H" or "not described", then ", read" or ", not
    // read" ("not a raster file" when the readers take the input for none). Empty when the
    // harness stopped before the first call.
    const std::string& outcome() const { return outcome_; }

private:
    std::string describeAndLoad(const std::string& file, int32_t chunkSize, uint8_t fault,
                                bool statusesKnown, int64_t maxImageBytes);
    std::string saveAndReadBack(krn::Bitmap& bitmap, int32_t saveDepth, uint8_t fault,
                                uint16_t faultValue);

    krn::Filter filter_;
    bool timed_ = false;
    bool saveMisuse_ = true;
    TimeBound bound_ = kDefaultTimeBound;
    std::string inputPath_;
    std::string outputPath_;
    int64_t claimedPixels_ = 0;
    std::string outcome_;
};

// The target names, one per entry point above, as used for the corpus folders. When the
// harness is timed, an input over its bound fails with the time it took.
bool runByName(Harness& harness, const std::string& target, const std::string& input,
               std::string& failure);

}  // namespace fuzzing
