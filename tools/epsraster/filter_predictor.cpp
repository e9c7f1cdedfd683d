// The predictors of LZWDecode and FlateDecode. Predictor 2 (TIFF) adds each sample to the one of
// its component to its left; 10 to 15 (PNG) give each row a tag byte naming its own: None, Sub,
// Up, Average or Paeth. Rows are `Columns` samples of `Colors` components of
// `BitsPerComponent` bits. Every byte a predictor gives depends only on bytes before it in its
// row and the row above, so a row is kept only as far as the output limit reaches.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "epsraster/filter_base.h"
#include "host/sizes.h"

namespace epsraster {
namespace {

// A row this long (256 MiB) is beyond any image the reader takes.
constexpr uint64_t kMostRowBytes = uint64_t{1} << 28;

bool isPngPredictor(int32_t predictor) { return predictor >= 10 && predictor <= 15; }

// Colors (at most 32) and BitsPerComponent (at most 16) are checked before a row is measured.
uint64_t rowBytesOf(const PredictorShape& shape) {
    return packedRowBytes(
        static_cast<uint32_t>(shape.columns),
        static_cast<uint32_t>(shape.colors) * static_cast<uint32_t>(shape.bitsPerComponent));
}

uint8_t paeth(uint8_t left, uint8_t above, uint8_t aboveLeft) {
    int estimate = left + above - aboveLeft;
    int toLeft = abs(estimate - left), toAbove = abs(estimate - above),
        toAboveLeft = abs(estimate - aboveLeft);
    if (toLeft <= toAbove && toLeft <= toAboveLeft) return left;
    return toAbove <= toAboveLeft ? above : aboveLeft;
}

class PredictorFilter final : public ByteSource {
public:
    PredictorFilter(std::unique_ptr<ByteSource> decoded, const PredictorShape& shape,
                    uint64_t limit)
        : decoded_(std::move(decoded)), shape_(shape), limit_(limit) {}

    ~PredictorFilter() override {
        delete[] row_;
        delete[] above_;
    }

    bool start(std::string& problem) {
        uint64_t rowBytes = rowBytesOf(shape_);
        keptBytes_ = static_cast<size_t>(rowBytes < limit_ ? rowBytes : limit_);
        if (keptBytes_ == 0) keptBytes_ = 1;
        row_ = new (std::nothrow) uint8_t[keptBytes_];
        above_ = new (std::nothrow) uint8_t[keptBytes_];
        if (row_ == nullptr || above_ == nullptr) {
            problem = "out of memory for a predictor's rows";
            return false;
        }
        memset(above_, 0, keptBytes_);
        rowBytes_ = static_cast<size_t>(rowBytes);
        uint64_t pixelBits =
            static_cast<uint64_t>(shape_.colors) * static_cast<uint64_t>(shape_.bitsPerComponent);
        pixelBytes_ = static_cast<size_t>(pixelBits < 8 ? 1 : pixelBits / 8);
        return true;
    }

    int64_t read(uint8_t* out, size_t capacity) override {
        if (failed_) return -1;
        if (ended_ || capacity == 0) return 0;
        size_t given = 0;
        while (given < capacity && given_ < limit_) {
            if (rowAt_ == rowFilled_) {
                if (rowFilled_ < keptBytes_ && rowFilled_ > 0) break;  // a short last row
                int64_t filled = fillRow();
                if (filled < 0) {
                    failed_ = true;
                    return -1;
                }
                if (filled == 0) break;
            }
            size_t count = rowFilled_ - rowAt_;
            if (count > capacity - given) count = capacity - given;
            if (count > limit_ - given_) count = static_cast<size_t>(limit_ - given_);
            memcpy(out + given, row_ + rowAt_, count);
            rowAt_ += count;
            given += count;
            given_ += count;
        }
        if (given == 0) {
            if (given_ == limit_) {
                uint8_t scratch;  // lets the decoder take its end, which it gives no byte of
                decoded_->read(&scratch, 1);
            }
            ended_ = true;
        }
        return static_cast<int64_t>(given);
    }

    std::string problem() const override { return problem_; }
    int64_t inputUsed() const override { return ended_ ? decoded_->inputUsed() : -1; }

private:
    // Reads `count` bytes of the decoded data into `into`: the count had, or -1.
    int64_t readDecoded(uint8_t* into, size_t count) {
        size_t had = 0;
        while (had < count) {
            int64_t got = decoded_->read(into + had, count - had);
            if (got < 0) {
                problem_ = decoded_->problem();
                return -1;
            }
            if (got == 0) break;
            had += static_cast<size_t>(got);
        }
        return static_cast<int64_t>(had);
    }

    // The next row, predicted, as far as it is kept: its length, 0 at the end, or -1.
    int64_t fillRow() {
        if (rowFilled_ > 0) {
            uint8_t* swap = above_;
            above_ = row_;
            row_ = swap;
        }
        rowAt_ = rowFilled_ = 0;
        int tag = 0;
        if (isPngPredictor(shape_.predictor)) {
            uint8_t tagByte;
            int64_t got = readDecoded(&tagByte, 1);
            if (got <= 0) return got;
            tag = tagByte;
            if (tag > 4) {
                problem_ = "a row of the predicted data names predictor " + std::to_string(tag) +
                           ", which does not exist";
                return -1;
            }
        }
        int64_t got = readDecoded(row_, keptBytes_);
        if (got <= 0) return got;
        size_t length = static_cast<size_t>(got);
        if (isPngPredictor(shape_.predictor)) {
            undoPng(tag, length);
        } else {
            undoTiff(length);
        }
        rowFilled_ = length;
        return got;
    }

    void undoPng(int tag, size_t length) {
        size_t step = pixelBytes_;
        uint8_t* row = row_;
        const uint8_t* above = above_;
        switch (tag) {
            case 1:
                for (size_t at = step; at < length; ++at) row[at] += row[at - step];
                break;
            case 2:
                for (size_t at = 0; at < length; ++at) row[at] += above[at];
                break;
            case 3:
                for (size_t at = 0; at < length; ++at) {
                    int left = at >= step ? row[at - step] : 0;
                    row[at] = static_cast<uint8_t>(row[at] + ((left + above[at]) >> 1));
                }
                break;
            case 4:
                for (size_t at = 0; at < length; ++at) {
                    uint8_t left = at >= step ? row[at - step] : 0;
                    uint8_t aboveLeft = at >= step ? above[at - step] : 0;
                    row[at] = static_cast<uint8_t>(row[at] + paeth(left, above[at], aboveLeft));
                }
                break;
            default: break;
        }
    }

    void undoTiff(size_t length) {
        int bits = shape_.bitsPerComponent;
        size_t colors = static_cast<size_t>(shape_.colors);
        uint8_t* row = row_;
        if (bits == 8) {
            for (size_t at = colors; at < length; ++at) row[at] += row[at - colors];
        } else if (bits == 16) {
            // Big-endian samples; a last odd byte, cut by the limit, is given as it is.
            size_t step = 2 * colors;
            for (size_t at = step; at + 1 < length; at += 2) {
                unsigned sum =
                    (row[at] << 8 | row[at + 1]) + (row[at - step] << 8 | row[at - step + 1]);
                row[at] = static_cast<uint8_t>(sum >> 8);
                row[at + 1] = static_cast<uint8_t>(sum);
            }
            if (length % 2 == 1 && length > step) {
                // A limit that cuts a sample leaves its high byte without the low byte whose
                // carry it may need: it is given as the sum of the high bytes. Rows of whole
                // 16-bit samples, which images have, never end so.
                size_t at = length - 1;
                row[at] = static_cast<uint8_t>(row[at] + row[at - step]);
            }
        } else {
            // 1, 2 or 4 bits: samples packed first bit first.
            unsigned mask = (1u << bits) - 1;
            size_t samples = length * 8 / static_cast<size_t>(bits);
            size_t perRow = static_cast<size_t>(shape_.columns) * colors;
            if (samples > perRow) samples = perRow;
            for (size_t sample = colors; sample < samples; ++sample) {
                size_t bit = sample * static_cast<size_t>(bits);
                size_t leftBit = (sample - colors) * static_cast<size_t>(bits);
                int shift = 8 - bits - static_cast<int>(bit % 8);
                int leftShift = 8 - bits - static_cast<int>(leftBit % 8);
                unsigned value = (row[bit / 8] >> shift) & mask;
                unsigned left = (row[leftBit / 8] >> leftShift) & mask;
                unsigned sum = (value + left) & mask;
                row[bit / 8] =
                    static_cast<uint8_t>((row[bit / 8] & ~(mask << shift)) | (sum << shift));
            }
        }
    }

    std::unique_ptr<ByteSource> decoded_;
    PredictorShape shape_;
    uint64_t limit_;
    uint64_t given_ = 0;
    size_t rowBytes_ = 0;
    size_t keptBytes_ = 0;
    size_t pixelBytes_ = 1;
    uint8_t* row_ = nullptr;
    uint8_t* above_ = nullptr;
    size_t rowAt_ = 0;
    size_t rowFilled_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    std::string problem_;
};

}  // namespace

std::string checkPredictorShape(const PredictorShape& shape) {
    if (shape.predictor != 1 && shape.predictor != 2 && !isPngPredictor(shape.predictor)) {
        return "predictor " + std::to_string(shape.predictor) + " does not exist";
    }
    if (shape.predictor == 1) return std::string();
    if (shape.colors < 1 || shape.colors > 32) {
        return "a predictor's Colors of " + std::to_string(shape.colors) + " is out of range";
    }
    int32_t bits = shape.bitsPerComponent;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        return "a predictor's BitsPerComponent of " + std::to_string(bits) + " is out of range";
    }
    if (shape.columns < 1 || rowBytesOf(shape) > kMostRowBytes) {
        return "a predictor's Columns of " + std::to_string(shape.columns) + " is out of range";
    }
    return std::string();
}

uint64_t predictorInputLimit(const PredictorShape& shape, uint64_t limit) {
    if (!isPngPredictor(shape.predictor)) return limit;
    uint64_t rowBytes = rowBytesOf(shape);
    uint64_t rows = limit / rowBytes, rest = limit % rowBytes;
    // Each row's bytes come after its predictor's tag byte.
    return saturatingAdd(saturatingMultiply(rows, rowBytes + 1), rest > 0 ? rest + 1 : 0);
}

std::unique_ptr<ByteSource> makePredictorFilter(std::unique_ptr<ByteSource> decoded,
                                                const PredictorShape& shape, uint64_t limit,
                                                std::string& problem) {
    std::unique_ptr<PredictorFilter> filter(new (std::nothrow)
                                                PredictorFilter(std::move(decoded), shape, limit));
    if (filter == nullptr) {
        problem = "out of memory for a predictor";
        return nullptr;
    }
    if (!filter->start(problem)) return nullptr;
    return filter;
}

}  // namespace epsraster
