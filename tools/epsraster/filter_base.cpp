/*
 * Moves bytes from a source through a decoder under an output limit. Filter::read() caps the
 * caller's request and calls produce(), which draws on InputReader; that reads from the source
 * when its window from begin_ to end_ runs short. End and failure are kept in flags at both
 * levels, so neither the source nor produce() is asked again after them. The limit is acted on at
 * the read after the one that reached it.
 */
#include "epsraster/filter_base.h"

#include <stdio.h>
#include <string.h>

namespace epsraster {

bool InputReader::readMore() {
    if (ended_ || failed_ || end_ == kCapacity) return false;
    // A source in memory is taken whole, in place, at the first read.
    if (total_ == 0 && end_ == 0) {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        if (source_->takeInPlace(bytes, size)) {
            view_ = bytes;
            inPlace_ = true;
            ended_ = true;
            begin_ = 0;
            end_ = size;
            // Counting the whole size at once keeps consumed() right, since it subtracts what is
            // still unread.
            total_ = static_cast<int64_t>(size);
            return size > 0;
        }
    }
    int64_t count = source_->read(buffer_ + end_, kCapacity - end_);
    if (count < 0) {
        failed_ = true;
        return false;
    }
    if (count == 0) {
        ended_ = true;
        return false;
    }
    end_ += static_cast<size_t>(count);
    total_ += count;
    return true;
}

bool InputReader::refill() {
    if (begin_ < end_) return true;
    if (inPlace_) return false;
    begin_ = end_ = 0;
    return readMore();
}

bool InputReader::ensure(size_t count) {
    if (available() >= count) return true;
    if (inPlace_) return false;  // all of it is there already
    if (begin_ > 0) {
        // Unread bytes slide to the front to make room behind them; the two ranges may overlap,
        // hence memmove. A pointer taken from data() earlier no longer marks the same bytes.
        memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (available() < count && readMore()) {
    }
    return available() >= count;
}

int64_t Filter::read(uint8_t* out, size_t capacity) {
    if (failed_) return -1;
    if (ended_ || capacity == 0) return 0;
    uint64_t room = limit_ - given_;
    if (room == 0) {
        finishAtLimit();
        ended_ = true;
        return 0;
    }
    size_t asked = room < capacity ? static_cast<size_t>(room) : capacity;
    int64_t count = produce(out, asked);
    if (count < 0) {
        failed_ = true;
        return -1;
    }
    if (count == 0) {
        ended_ = true;
        return 0;
    }
    given_ += static_cast<uint64_t>(count);
    return count;
}

std::string describeByte(int byte) {
    char text[24];
    if (byte > 0x20 && byte < 0x7f) {
        snprintf(text, sizeof text, "'%c'", byte);
    } else {
        snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(byte & 0xff));
    }
    return text;
}

}  // namespace epsraster
