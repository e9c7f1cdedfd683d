/*
 * Serves a caller's memory block as a ByteSource through one position that read() and
 * takeInPlace() both advance, so inputUsed() counts the bytes given either way.
 */
#include "epsraster/byte_source.h"

#include <string.h>

#include <new>

namespace epsraster {
namespace {

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    int64_t read(uint8_t* out, size_t capacity) override {
        // position_ never passes size_, so the subtraction cannot wrap: 10 bytes read with
        // capacity 4 give 4, 4, 2, then 0.
        size_t count = size_ - position_ < capacity ? size_ - position_ : capacity;
        // An empty block may come with a null pointer, which memcpy must not get even for zero
        // bytes.
        if (count > 0) memcpy(out, bytes_ + position_, count);
        position_ += count;
        return static_cast<int64_t>(count);
    }
    std::string problem() const override { return std::string(); }
    int64_t inputUsed() const override { return static_cast<int64_t>(position_); }
    bool takeInPlace(const uint8_t*& bytes, size_t& size) override {
        bytes = bytes_ + position_;
        size = size_ - position_;
        position_ = size_;
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> makeMemorySource(const uint8_t* bytes, size_t size) {
    // A failed allocation gives a null pointer instead of throwing.
    return std::unique_ptr<ByteSource>(new (std::nothrow) MemorySource(bytes, size));
}

}  // namespace epsraster
