// What the decoding filters share: a buffered reader of a filter's input that knows how many of
// its bytes were taken, and a base that keeps every filter within its output limit and makes its
// end and its failure final. Internal to the raster reader; filters.h is the interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "epsraster/byte_source.h"
#include "epsraster/filters.h"

namespace epsraster {

// A filter's input, read in chunks into a buffer of its own, or taken in place when the source
// holds its bytes in memory. A filter takes bytes from data() and says how many it used with
// consume(), so consumed() is exact whatever the chunk sizes.
class InputReader {
public:
    static constexpr size_t kCapacity = 16384;

    explicit InputReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

    const uint8_t* data() const { return view_ + begin_; }
    size_t available() const { return end_ - begin_; }
    void consume(size_t count) { begin_ += count; }
    // The next byte, or -1 at the end of the input or on its failure.
    int next() {
        if (begin_ == end_ && !refill()) return -1;
        return view_[begin_++];
    }
    // Reads more when nothing is left: false at the end of the input or on its failure.
    bool refill();
    // Makes at least `count` (<= kCapacity) bytes available unless the input ends first; false
    // when fewer are available afterwards.
    bool ensure(size_t count);
    bool failed() const { return failed_; }
    std::string inputProblem() const { return source_->problem(); }
    int64_t consumed() const { return total_ - static_cast<int64_t>(end_ - begin_); }

private:
    bool readMore();

    std::unique_ptr<ByteSource> source_;
    uint8_t buffer_[kCapacity];
    // The bytes read now: the buffer, or the source's own bytes taken in place, all at once
    // (a source in memory, the file's text), which are then the whole input.
    const uint8_t* view_ = buffer_;
    bool inPlace_ = false;
    size_t begin_ = 0;
    size_t end_ = 0;
    int64_t total_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// A decoding filter. read() asks produce() for no more than the limit leaves; once the limit is
// given it lets the filter take an end marker that follows at once (so that inputUsed() counts
// it) and ends.
class Filter : public ByteSource {
public:
    Filter(std::unique_ptr<ByteSource> input, uint64_t outputLimit)
        : input_(std::move(input)), limit_(outputLimit) {}

    int64_t read(uint8_t* out, size_t capacity) final;
    std::string problem() const final { return problem_; }
    int64_t inputUsed() const override { return ended_ ? input_.consumed() : -1; }

protected:
    // Gives from 1 to `capacity` bytes, 0 at the end of the data, or -1 after fail().
    virtual int64_t produce(uint8_t* out, size_t capacity) = 0;
    // The output limit is reached: take the end marker when it comes next.
    virtual void finishAtLimit() {}
    int64_t fail(const std::string& problem) {
        problem_ = problem;
        return -1;
    }
    // fail() for the functions that answer whether they went on.
    bool refuse(const std::string& problem) {
        fail(problem);
        return false;
    }
    // The input has ended: -1 with the input's problem when it failed, else 0.
    int64_t endOfInput() { return input_.failed() ? fail(input_.inputProblem()) : 0; }
    bool ended() const { return ended_; }
    uint64_t outputLimit() const { return limit_; }

    InputReader input_;

private:
    uint64_t limit_;
    uint64_t given_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    std::string problem_;
};

// One ASCII character as a problem text shows it: 'q', or a code such as byte 0x07.
std::string describeByte(int byte);

std::unique_ptr<ByteSource> makeAsciiHexFilter(std::unique_ptr<ByteSource> input, uint64_t limit);
std::unique_ptr<ByteSource> makeAscii85Filter(std::unique_ptr<ByteSource> input, uint64_t limit);
std::unique_ptr<ByteSource> makeRunLengthFilter(std::unique_ptr<ByteSource> input, uint64_t limit);
std::unique_ptr<ByteSource> makeLzwFilter(std::unique_ptr<ByteSource> input, uint64_t limit,
                                          int32_t earlyChange);
// Null with `problem` set when zlib cannot start.
std::unique_ptr<ByteSource> makeFlateFilter(std::unique_ptr<ByteSource> input, uint64_t limit,
                                            std::string& problem);
std::unique_ptr<ByteSource> makeDctFilter(std::unique_ptr<ByteSource> input, uint64_t limit,
                                          std::string& problem);
// What a JPEG's frame header (its SOF marker) says.
struct JpegFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t components = 0;
    int32_t precision = 8;  // bits a sample
    bool progressive = false;
};
// The frame header among the first `size` bytes of JPEG data, read marker by marker from the
// start of image; false when they hold none before a scan, or one whose size or components
// libjpeg refuses on its own (none, or past its most), with its own reason.
bool findJpegFrame(const uint8_t* bytes, size_t size, JpegFrame& frame);
// Why the DCT decoder refuses a frame when it may give at most `limit` bytes: the samples'
// precision, a progressive frame, components that are no image's colours, or more samples than
// the image takes. Empty when it decodes it.
std::string jpegFrameProblem(const JpegFrame& frame, uint64_t limit);
std::unique_ptr<ByteSource> makeSubFileFilter(std::unique_ptr<ByteSource> input, uint64_t limit,
                                              int64_t eodCount, const std::string& eodString,
                                              std::string& problem);
// The TIFF (2) or PNG (10 to 15) predictor over a decoder's output. `makeDecoder` is given the
// count of decoded bytes the predicted rows need and makes the decoder over the input.
struct PredictorShape {
    int32_t predictor = 1;
    int32_t colors = 1;
    int32_t bitsPerComponent = 8;
    int32_t columns = 1;
};
// Checks the shape's values; an empty string when they are usable.
std::string checkPredictorShape(const PredictorShape& shape);
// The bytes the decoder must give for `limit` predicted bytes (a PNG row also has its tag).
uint64_t predictorInputLimit(const PredictorShape& shape, uint64_t limit);
std::unique_ptr<ByteSource> makePredictorFilter(std::unique_ptr<ByteSource> decoded,
                                                const PredictorShape& shape, uint64_t limit,
                                                std::string& problem);

}  // namespace epsraster
