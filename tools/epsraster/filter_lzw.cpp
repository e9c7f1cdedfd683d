// LZWDecode: codes of 9 to 12 bits, first bit first; 256 clears the table and 257 ends the data.
// With EarlyChange 1 (the default) the code width grows one code before the table needs it.
// A code's string is written straight into the caller's buffer when it fits, else into a
// buffer of one string (at most 4096 bytes), so the work is one step a byte given.
#include <string.h>

#include <new>

#include "epsraster/filter_base.h"

namespace epsraster {
namespace {

constexpr int kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4096;

class LzwFilter final : public Filter {
public:
    LzwFilter(std::unique_ptr<ByteSource> input, uint64_t limit, int32_t earlyChange)
        : Filter(std::move(input), limit), earlyChange_(earlyChange) {
        for (int code = 0; code < 256; ++code) {
            prefix_[code] = 0;
            suffix_[code] = static_cast<uint8_t>(code);
            first_[code] = static_cast<uint8_t>(code);
            length_[code] = 1;
        }
        clearTable();
    }

    int64_t inputUsed() const override {
        if (!ended()) return -1;
        // Bytes of which any bit was taken.
        return input_.consumed() - static_cast<int64_t>(bitCount_ / 8);
    }

private:
    void clearTable() {
        next_ = kFirstFree;
        width_ = 9;
        previous_ = -1;
    }

    // The next code, or -1 at the end of the input.
    int readCode() {
        while (bitCount_ < width_) {
            int byte = input_.next();
            if (byte < 0) return -1;
            bits_ = bits_ << 8 | static_cast<uint32_t>(byte);
            bitCount_ += 8;
        }
        bitCount_ -= width_;
        int code = static_cast<int>(bits_ >> bitCount_ & ((1u << width_) - 1));
        bits_ &= (1u << bitCount_) - 1;
        return code;
    }

    // Writes the string of `code` (length `length`) backwards from out + length - 1.
    void writeString(int code, int length, uint8_t* out) const {
        for (int at = length - 1; at >= 0; --at) {
            out[at] = suffix_[code];
            code = prefix_[code];
        }
    }

    int64_t produce(uint8_t* out, size_t capacity) override {
        size_t given = 0;
        while (given < capacity) {
            if (pendingAt_ < pendingCount_) {
                size_t count = pendingCount_ - pendingAt_;
                if (count > capacity - given) count = capacity - given;
                memcpy(out + given, pending_ + pendingAt_, count);
                pendingAt_ += count;
                given += count;
                continue;
            }
            if (atEnd_) break;
            int code = readCode();
            if (code < 0 && input_.failed()) break;  // reported once the bytes given are read
            if (code < 0 || code == kEnd) {
                atEnd_ = true;
                break;
            }
            if (code == kClear) {
                clearTable();
                continue;
            }
            if (previous_ < 0) {
                if (code > 255) {
                    return fail("the LZW data start with code " + std::to_string(code) +
                                ", which no string has yet");
                }
                out[given++] = static_cast<uint8_t>(code);
                previous_ = code;
                continue;
            }
            if (code > next_ || (code == next_ && next_ == kTableSize)) {
                return fail("the LZW data hold code " + std::to_string(code) +
                            " where the highest possible is " + std::to_string(next_));
            }
            if (next_ < kTableSize) {
                // code == next_ is the string just read plus its own first byte.
                prefix_[next_] = static_cast<uint16_t>(previous_);
                suffix_[next_] = code < next_ ? first_[code] : first_[previous_];
                first_[next_] = first_[previous_];
                length_[next_] = static_cast<uint16_t>(length_[previous_] + 1);
                ++next_;
                if (next_ + earlyChange_ >= (1 << width_) && width_ < 12) ++width_;
            }
            int length = length_[code];
            if (static_cast<size_t>(length) <= capacity - given) {
                writeString(code, length, out + given);
                given += static_cast<size_t>(length);
            } else {
                writeString(code, length, pending_);
                pendingAt_ = 0;
                pendingCount_ = static_cast<size_t>(length);
            }
            previous_ = code;
        }
        return given > 0 ? static_cast<int64_t>(given) : endOfInput();
    }

    void finishAtLimit() override {
        if (atEnd_ || pendingAt_ < pendingCount_) return;
        // Take the end code when it comes next; any other code is left unread.
        size_t bytes = bitCount_ >= width_ ? 0 : static_cast<size_t>(width_ - bitCount_ + 7) / 8;
        if (!input_.ensure(bytes)) return;
        uint32_t bits = bits_;
        int bitCount = bitCount_;
        for (size_t at = 0; at < bytes; ++at) {
            bits = bits << 8 | input_.data()[at];
            bitCount += 8;
        }
        if ((bits >> (bitCount - width_) & ((1u << width_) - 1)) != kEnd) return;
        input_.consume(bytes);
        bitCount_ = bitCount - width_;
        bits_ = bits & ((1u << bitCount_) - 1);
        atEnd_ = true;
    }

    int32_t earlyChange_;
    uint16_t prefix_[kTableSize];
    uint8_t suffix_[kTableSize];
    uint8_t first_[kTableSize];
    uint16_t length_[kTableSize];
    int next_ = kFirstFree;
    int width_ = 9;
    int previous_ = -1;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    uint8_t pending_[kTableSize];
    size_t pendingAt_ = 0;
    size_t pendingCount_ = 0;
    bool atEnd_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeLzwFilter(std::unique_ptr<ByteSource> input, uint64_t limit,
                                          int32_t earlyChange) {
    return std::unique_ptr<ByteSource>(new (std::nothrow)
                                           LzwFilter(std::move(input), limit, earlyChange));
}

}  // namespace epsraster
