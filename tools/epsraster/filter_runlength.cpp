// RunLengthDecode: a length byte 0 to 127 copies the next 1 to 128 bytes, 129 to 255 repeats
// the next byte 257 - length times, and 128 ends the data.
#include <string.h>

#include <new>

#include "epsraster/filter_base.h"

namespace epsraster {
namespace {

// As an int it compares directly with what `input_.next()` returns, which is negative when no byte
// is left.
constexpr int kRunEnd = 128;

// A run may be cut short by the caller's capacity, so what is left of it is kept between calls. A
// new length byte is read only when both counts are 0, so at most one of them is ever above 0.
class RunLengthFilter final : public Filter {
public:
    using Filter::Filter;

private:
    int64_t produce(uint8_t* out, size_t capacity) override {
        size_t given = 0;
        while (given < capacity) {
            if (literalLeft_ > 0) {
                if (input_.available() == 0 && !input_.refill()) break;
                size_t count = literalLeft_;
                if (count > input_.available()) count = input_.available();
                // The smallest of three bounds: with 100 literal bytes due, 30 buffered and room
                // for 50, 30 are copied and the loop refills for the rest.
                if (count > capacity - given) count = capacity - given;
                memcpy(out + given, input_.data(), count);
                input_.consume(count);
                given += count;
                literalLeft_ -= count;
                continue;
            }
            if (repeatLeft_ > 0) {
                size_t count = repeatLeft_ < capacity - given ? repeatLeft_ : capacity - given;
                memset(out + given, repeated_, count);
                given += count;
                repeatLeft_ -= count;
                continue;
            }
            if (atEnd_) break;
            int length = input_.next();
            // Input that ends without the marker is taken as ended here, just as if the marker had
            // been read.
            if (length < 0 || length == kRunEnd) {
                atEnd_ = true;
                break;
            }
            if (length < kRunEnd) {
                literalLeft_ = static_cast<size_t>(length) + 1;
                continue;
            }
            int byte = input_.next();
            if (byte < 0) {  // the data end inside a run
                atEnd_ = true;
                break;
            }
            repeated_ = static_cast<uint8_t>(byte);
            // 129 gives 128 copies and 255 gives 2.
            repeatLeft_ = static_cast<size_t>(257 - length);
        }
        // Bytes already decoded go out first; `endOfInput()` is asked only by a call that has none
        // to give.
        if (given > 0) return static_cast<int64_t>(given);
        return endOfInput();
    }

    void finishAtLimit() override {
        // Inside a run the next byte is not a length byte, so a 128 there is left alone.
        if (atEnd_ || literalLeft_ > 0 || repeatLeft_ > 0) return;
        if (input_.ensure(1) && *input_.data() == kRunEnd) input_.consume(1);
    }

    size_t literalLeft_ = 0;
    size_t repeatLeft_ = 0;
    uint8_t repeated_ = 0;
    bool atEnd_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeRunLengthFilter(std::unique_ptr<ByteSource> input, uint64_t limit) {
    return std::unique_ptr<ByteSource>(new (std::nothrow) RunLengthFilter(std::move(input), limit));
}

}  // namespace epsraster
