// SubFileDecode. With an end string, the data end at its `EODCount`-th occurrence (the first
// when the count is 0 or 1, as Ghostscript reads it), which is taken but not given; the string is
// searched for with its failure table (Knuth, Morris and Pratt), so each input byte costs a bounded
// step and a partial match is kept as a count, not as bytes. With an empty string the data are the
// next `EODCount` bytes, or, with a count of 0, everything up to the end of the input.
#include <string.h>

#include <new>

#include "epsraster/filter_base.h"

namespace epsraster {
namespace {

// A PostScript string is at most 65535 bytes.
constexpr size_t kLongestEndString = 65535;

class SubFileFilter final : public Filter {
public:
    SubFileFilter(std::unique_ptr<ByteSource> input, uint64_t limit, int64_t eodCount,
                  const std::string& eodString)
        : Filter(std::move(input), limit),
          count_(static_cast<uint64_t>(eodCount)),
          endSize_(eodString.size()),
          text_(eodString.data()) {}

    ~SubFileFilter() override {
        delete[] failure_;
        delete[] ownEnd_;
    }

    // Copies the end string (the caller's need not outlive the filter) and makes its table.
    bool start(std::string& problem) {
        if (endSize_ == 0) return true;
        ownEnd_ = new (std::nothrow) uint8_t[endSize_];
        failure_ = new (std::nothrow) uint32_t[endSize_];
        if (ownEnd_ == nullptr || failure_ == nullptr) {
            problem = "out of memory for SubFileDecode's end string";
            return false;
        }
        memcpy(ownEnd_, text_, endSize_);
        end_.bytes = ownEnd_;
        end_.count = endSize_;
        // failure_[i]: the longest proper prefix of end_[0..i] that is also its suffix.
        failure_[0] = 0;
        uint32_t k = 0;
        for (size_t i = 1; i < end_.size(); ++i) {
            while (k > 0 && end_[i] != end_[k]) k = failure_[k - 1];
            if (end_[i] == end_[k]) ++k;
            failure_[i] = k;
        }
        return true;
    }

private:
    int64_t produce(uint8_t* out, size_t capacity) override {
        return endSize_ == 0 ? produceCounted(out, capacity) : produceUntilString(out, capacity);
    }

    int64_t produceCounted(uint8_t* out, size_t capacity) {
        if (count_ != 0 && passed_ == count_) return 0;
        if (input_.available() == 0 && !input_.refill()) return endOfInput();
        size_t count = input_.available() < capacity ? input_.available() : capacity;
        if (count_ != 0 && count > count_ - passed_) count = static_cast<size_t>(count_ - passed_);
        memcpy(out, input_.data(), count);
        input_.consume(count);
        passed_ += count;
        return static_cast<int64_t>(count);
    }

    size_t givePending(uint8_t* out, size_t capacity) {
        size_t given = 0;
        size_t count = pendingTo_ - pendingFrom_;
        if (count > capacity) count = capacity;
        memcpy(out, end_.data() + pendingFrom_, count);
        pendingFrom_ += count;
        given += count;
        if (pendingFrom_ == pendingTo_ && havePendingByte_ && given < capacity) {
            out[given++] = pendingByte_;
            havePendingByte_ = false;
        }
        return given;
    }

    uint64_t endingOccurrence() const { return count_ == 0 ? 1 : count_; }

    bool pending() const { return pendingFrom_ < pendingTo_ || havePendingByte_; }

    int64_t produceUntilString(uint8_t* out, size_t capacity) {
        size_t given = 0;
        const uint8_t first = end_[0];
        while (given < capacity) {
            if (pending()) {
                given += givePending(out + given, capacity - given);
                continue;
            }
            if (atEnd_) break;
            if (input_.available() == 0 && !input_.refill()) {
                atEnd_ = true;
                pendingFrom_ = 0;  // a partial match at the end is data
                pendingTo_ = matched_;
                matched_ = 0;
                if (input_.failed() && given == 0 && !pending()) return endOfInput();
                continue;
            }
            const uint8_t* data = input_.data();
            size_t available = input_.available();
            if (matched_ == 0) {
                // Up to the next byte that may start the string, at memchr's speed.
                size_t room = capacity - given < available ? capacity - given : available;
                const void* found = memchr(data, first, room);
                size_t count = found != nullptr
                                   ? static_cast<size_t>(static_cast<const uint8_t*>(found) - data)
                                   : room;
                memcpy(out + given, data, count);
                input_.consume(count);
                given += count;
                if (found == nullptr) continue;
                input_.consume(1);
                matched_ = 1;
            } else {
                uint8_t byte = data[0];
                input_.consume(1);
                takeByte(byte);
            }
            if (matched_ == end_.size()) {
                matched_ = 0;
                if (++occurrences_ >= endingOccurrence()) {
                    atEnd_ = true;
                    break;
                }
                pendingFrom_ = 0;
                pendingTo_ = end_.size();
            }
        }
        if (given > 0) return static_cast<int64_t>(given);
        return input_.failed() ? endOfInput() : 0;
    }

    // A byte after `matched_` bytes of the string: the bytes that can no longer start it become
    // data, as does the byte itself when no part of the string is left matching.
    void takeByte(uint8_t byte) {
        size_t matched = matched_;
        while (matched > 0 && end_[matched] != byte) {
            matched = failure_[matched - 1];
        }
        if (end_[matched] == byte) {
            pendingFrom_ = 0;
            pendingTo_ = matched_ - matched;
            matched_ = matched + 1;
        } else {
            pendingFrom_ = 0;
            pendingTo_ = matched_;
            pendingByte_ = byte;
            havePendingByte_ = true;
            matched_ = 0;
        }
    }

    void finishAtLimit() override {
        if (endSize_ == 0 || atEnd_ || pending() || occurrences_ + 1 < endingOccurrence()) return;
        size_t rest = end_.size() - matched_;
        if (rest > InputReader::kCapacity || !input_.ensure(rest)) return;
        if (memcmp(input_.data(), end_.data() + matched_, rest) == 0) input_.consume(rest);
    }

    // The end string as a span over the filter's own copy.
    struct Span {
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        bool empty() const { return count == 0; }
        size_t size() const { return count; }
        const uint8_t* data() const { return bytes; }
        uint8_t operator[](size_t at) const { return bytes[at]; }
    };

    uint64_t count_;
    size_t endSize_;
    const char* text_;  // the caller's, until start() copies it
    uint8_t* ownEnd_ = nullptr;
    Span end_;
    uint32_t* failure_ = nullptr;
    uint64_t passed_ = 0;
    uint64_t occurrences_ = 0;
    size_t matched_ = 0;
    size_t pendingFrom_ = 0;
    size_t pendingTo_ = 0;
    uint8_t pendingByte_ = 0;
    bool havePendingByte_ = false;
    bool atEnd_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeSubFileFilter(std::unique_ptr<ByteSource> input, uint64_t limit,
                                              int64_t eodCount, const std::string& eodString,
                                              std::string& problem) {
    if (eodCount < 0) {
        problem = "SubFileDecode's EODCount of " + std::to_string(eodCount) + " is negative";
        return nullptr;
    }
    if (eodString.size() > kLongestEndString) {
        problem = "SubFileDecode's end string is longer than a string can be";
        return nullptr;
    }
    std::unique_ptr<SubFileFilter> filter(
        new (std::nothrow) SubFileFilter(std::move(input), limit, eodCount, eodString));
    if (filter == nullptr) {
        problem = "out of memory for SubFileDecode";
        return nullptr;
    }
    if (!filter->start(problem)) return nullptr;
    return filter;
}

}  // namespace epsraster
