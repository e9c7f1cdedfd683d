// The fuzz harness: turns arbitrary bytes into calls of the filter's three entries through the
// kernel stand-in's application API, and checks after each call that the kernel is back where it
// was: the same live allocations, the same open handles, the same current I/O routines, no fault
// left armed, and a status the filter may return. The fuzz targets and the regression replay
// (tests/regressions) share it, so that every input kept in the regression corpus is checked the
// same way it was found.
//
// Input layouts (every byte string is a valid input; missing bytes read as 0):
//   info:    the whole input is the file.
//   load:    byte 0 picks the read chunk size, byte 1 a kernel fault, the rest is the file.
//   preview: byte 0 picks how the binary header locates the TIFF section, byte 1 the read chunk
//            size, byte 2 a kernel fault; the rest is the TIFF section (or, for a raw header,
//            bytes 3-10 are its offset and length and the rest follows the 30-byte header).
//   save:    bytes 0-7 give the bitmap's shape, depth, row order, the requested depth and a
//            kernel fault; the rest fills the pixels and the colour table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "kernel/app.hpp"
#include "kernel/testing.h"

namespace fuzzing {

// Limits that keep one input fast and small in memory: a describe may claim any size, but a
// load is only attempted for images whose pixel storage stays below this many bytes.
enum : int64_t { kMaxLoadedImageBytes = int64_t{4} << 20 };
// Saved bitmaps stay within these, so that a save of arbitrary shape takes milliseconds.
enum : int32_t { kMaxSaveWidth = 511, kMaxSaveHeight = 63 };

// What the kernel holds that an entry must give back.
struct KernelState {
    int32_t liveAllocations;
    int32_t openHandles;
    KrnIoRoutines io;
};

KernelState kernelState();
// Empty when `after` equals `before`, else a sentence naming what differs.
std::string compareKernelState(const KernelState& before, const KernelState& after);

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

    // Each returns an empty string when every check held, else what went wrong.
    std::string runInfo(const uint8_t* data, size_t size);
    std::string runLoad(const uint8_t* data, size_t size);
    std::string runPreview(const uint8_t* data, size_t size);
    std::string runSave(const uint8_t* data, size_t size);

private:
    std::string describeAndLoad(const std::string& file, int32_t chunkSize, uint8_t fault,
                                bool statusesKnown);
    std::string saveAndReadBack(krn::Bitmap& bitmap, int32_t saveDepth, uint8_t fault,
                                uint16_t faultValue);

    krn::Filter filter_;
    std::string inputPath_;
    std::string outputPath_;
};

// The target names, one per entry point above, as used for the corpus folders.
bool runByName(Harness& harness, const std::string& target, const std::string& input,
               std::string& failure);

}  // namespace fuzzing
