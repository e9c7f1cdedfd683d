// ASCIIHexDecode and ASCII85Decode. Both pass over white space anywhere in their data and end
// at their marker ('>' and '~>') or at the end of their input.
#include <new>

#include "epsraster/ascii85_groups.h"
#include "epsraster/filter_base.h"
#include "epsraster/hex_digits.h"

namespace epsraster {
namespace {

bool isWhiteSpace(int byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\f' || byte == 0;
}

// What a byte is to ASCIIHexDecode: its digit value, or one of these.
constexpr uint8_t kHexSpace = 16, kHexEnd = 17, kHexOther = 18;

// Digits map to 0 to 15, so a kind below kHexSpace is itself the digit's value: 'A' and 'a' both
// give 10. A byte that is neither a digit, white space nor '>' keeps kHexOther.
struct HexTable {
    uint8_t kind[256];
    HexTable() {
        for (int byte = 0; byte < 256; ++byte) {
            uint8_t kind_of = kHexOther;
            if (byte >= '0' && byte <= '9') kind_of = static_cast<uint8_t>(byte - '0');
            if (byte >= 'a' && byte <= 'f') kind_of = static_cast<uint8_t>(byte - 'a' + 10);
            if (byte >= 'A' && byte <= 'F') kind_of = static_cast<uint8_t>(byte - 'A' + 10);
            if (isWhiteSpace(byte)) kind_of = kHexSpace;
            if (byte == '>') kind_of = kHexEnd;
            kind[byte] = kind_of;
        }
    }
};
const HexTable hexTable;

class AsciiHexFilter final : public Filter {
public:
    using Filter::Filter;

private:
    // Each round lets decodeHexText take what it can from the buffered input, then looks at the
    // byte it stopped at: '>' ends the data, anything else fails. A digit still without its
    // partner is kept in high_ and haveHigh_, so a pair may be split between two chunks of input
    // or two calls: with "4" at the end of one chunk and "1" at the start of the next, the byte is
    // 0x41.
    int64_t produce(uint8_t* out, size_t capacity) override {
        if (atEnd_) return giveLastDigit(out);
        size_t given = 0;
        while (given < capacity) {
            if (input_.available() == 0 && !input_.refill()) break;
            // Digits and white space, in blocks where the text allows; it stops before
            // anything else.
            int high = haveHigh_ ? high_ : -1;
            size_t used = 0;
            given += decodeHexText(input_.data(), input_.available(), out + given, capacity - given,
                                   high, used);
            haveHigh_ = high >= 0;
            high_ = static_cast<uint8_t>(haveHigh_ ? high : 0);
            input_.consume(used);
            if (given == capacity || input_.available() == 0) continue;
            uint8_t byte = *input_.data();
            if (hexTable.kind[byte] == kHexEnd) {
                input_.consume(1);
                atEnd_ = true;
                if (given < capacity) given += static_cast<size_t>(giveLastDigit(out + given));
                return static_cast<int64_t>(given);
            }
            return fail("the ASCIIHex data hold " + describeByte(byte) +
                        ", which is not a hexadecimal digit");
        }
        // Bytes already decoded go out first; the next call meets the end or failure of the input
        // again, because refill() keeps answering false. Failure is tested before the last digit
        // is given, so a broken input does not pass for one that merely ended.
        if (given > 0) return static_cast<int64_t>(given);
        if (input_.failed()) return endOfInput();
        atEnd_ = true;
        return giveLastDigit(out);
    }

    // An odd last digit gives a byte of its own, as if followed by 0.
    int64_t giveLastDigit(uint8_t* out) {
        if (!haveHigh_) return 0;
        // Clearing this makes a later call answer 0, which read() takes as the end. A lone 7 gives
        // 0x70.
        haveHigh_ = false;
        out[0] = static_cast<uint8_t>(high_ << 4);
        return 1;
    }

    void finishAtLimit() override {
        // A held digit means the data go on past the limit, so a marker here would not follow at
        // once.
        if (atEnd_ || haveHigh_) return;
        for (;;) {
            if (input_.available() == 0 && !input_.refill()) return;
            uint8_t kind = hexTable.kind[*input_.data()];
            if (kind == kHexEnd) {
                input_.consume(1);
                return;
            }
            // Any other byte is left unconsumed, so inputUsed() does not count it.
            if (kind != kHexSpace) return;
            input_.consume(1);
        }
    }

    uint8_t high_ = 0;
    bool haveHigh_ = false;
    bool atEnd_ = false;  // the marker taken, or the input ended
};

class Ascii85Filter final : public Filter {
public:
    using Filter::Filter;

private:
    // Bytes reach out in two ways: whole groups decoded straight into it, or a group built digit
    // by digit in group_ and handed over through pending_. Pending bytes go first, which keeps the
    // order and lets a group be split when out has room for fewer than four. The marker is tested
    // only after them, so the last group is given before the end.
    int64_t produce(uint8_t* out, size_t capacity) override {
        size_t given = 0;
        while (given < capacity) {
            if (pendingAt_ < pendingCount_) {
                out[given++] = pending_[pendingAt_++];
                continue;
            }
            if (atMarker_) break;
            // Only between groups: one begun digit by digit must be finished that way, since its
            // first digits are already consumed.
            if (groupCount_ == 0) given += decodeWholeGroups(out + given, capacity - given);
            if (given == capacity) break;
            int byte = input_.next();
            if (byte < 0) {
                if (input_.failed()) return endOfInput();
                if (!endGroup()) return -1;
                atMarker_ = true;  // no marker, but nothing more to read
                continue;
            }
            if (isWhiteSpace(byte)) continue;
            if (byte == 'z') {
                if (groupCount_ != 0) return fail("the ASCII85 data hold 'z' inside a group");
                setPending(0, 4);
                continue;
            }
            if (byte == '~') {
                if (!takeMarkerEnd()) return -1;
                if (!endGroup()) return -1;
                atMarker_ = true;
                continue;
            }
            if (byte < '!' || byte > 'u') {
                return fail("the ASCII85 data hold " + describeByte(byte) +
                            ", which is not an ASCII85 digit");
            }
            // Five digits reach at most 85^5 - 1 = 4437053124, more than 32 bits hold, so the sum
            // is kept in 64 bits for the check below to see the excess. "s8W-!" gives 4294967295,
            // the largest group accepted.
            group_ = group_ * 85 + static_cast<uint64_t>(byte - '!');
            if (++groupCount_ == 5) {
                if (group_ > 0xffffffffu) return fail("the ASCII85 data hold a group past 2^32");
                setPending(static_cast<uint32_t>(group_), 4);
                group_ = 0;
                groupCount_ = 0;
            }
        }
        return static_cast<int64_t>(given);
    }

    // Whole groups straight from the input, with the 'z' groups and the white space between
    // groups (see ascii85_groups.h); what they stop at is left to the byte-at-a-time loop.
    size_t decodeWholeGroups(uint8_t* out, size_t capacity) {
        size_t given = 0;
        // A full group takes five bytes of input and four of room; with less, the caller's loop
        // takes over. When a run leaves fewer than five bytes, ensure(5) joins them to the next
        // chunk, so a group across the boundary can still be taken whole.
        while (capacity - given >= 4 && input_.ensure(5)) {
            size_t used = 0;
            given += decodeAscii85Groups(input_.data(), input_.available(), out + given,
                                         capacity - given, used);
            input_.consume(used);
            // Five bytes or more left that the run did not take: a byte of another kind.
            if (input_.available() >= 5) break;
        }
        return given;
    }

    // Called with the '~' already consumed; white space may stand between it and the '>'.
    bool takeMarkerEnd() {
        int byte;
        do byte = input_.next();
        while (byte >= 0 && isWhiteSpace(byte));
        if (byte == '>') return true;
        if (byte < 0 && input_.failed()) return refuse(input_.inputProblem());
        return refuse("the ASCII85 data hold '~' without the '>' that ends them");
    }

    // The group the end cuts short: n digits give n - 1 bytes, as if padded with 'u'.
    bool endGroup() {
        if (groupCount_ == 0) return true;
        if (groupCount_ == 1) return refuse("the ASCII85 data end with a lone digit");
        int count = groupCount_;
        // "5l" has the digits 20 and 75; padded with three 84s it is 1090685999, or 0x41028C2F,
        // and only the top byte 0x41 is given. Padding can also push a group past 2^32, hence the
        // check after it.
        for (int i = count; i < 5; ++i) group_ = group_ * 85 + 84;
        if (group_ > 0xffffffffu) return refuse("the ASCII85 data hold a group past 2^32");
        setPending(static_cast<uint32_t>(group_), count - 1);
        groupCount_ = 0;
        group_ = 0;
        return true;
    }

    void setPending(uint32_t value, int count) {
        pending_[0] = static_cast<uint8_t>(value >> 24);
        pending_[1] = static_cast<uint8_t>(value >> 16);
        pending_[2] = static_cast<uint8_t>(value >> 8);
        pending_[3] = static_cast<uint8_t>(value);
        pendingAt_ = 0;
        pendingCount_ = count;
    }

    void finishAtLimit() override {
        if (atMarker_ || groupCount_ != 0 || pendingAt_ < pendingCount_) return;
        for (;;) {
            if (!input_.ensure(1)) return;
            int byte = *input_.data();
            if (byte == '~') {
                // Both bytes are looked at before either is consumed, so a '~' without '>' right
                // after it stays unread and is no error here.
                if (!input_.ensure(2) || input_.data()[1] != '>') return;
                input_.consume(2);
                return;
            }
            if (!isWhiteSpace(byte)) return;
            input_.consume(1);
        }
    }

    // The digits so far as a base 85 number, groupCount_ of them; both return to 0 when a group is
    // finished.
    uint64_t group_ = 0;
    int groupCount_ = 0;
    uint8_t pending_[4] = {};
    int pendingAt_ = 0;
    int pendingCount_ = 0;
    // Set by '~>' or by an input that ends without it; pending_ may still hold bytes to give.
    bool atMarker_ = false;
};

}  // namespace

// Null when there is no memory for the filter, whose input buffer is part of the object.
std::unique_ptr<ByteSource> makeAsciiHexFilter(std::unique_ptr<ByteSource> input, uint64_t limit) {
    return std::unique_ptr<ByteSource>(new (std::nothrow) AsciiHexFilter(std::move(input), limit));
}

std::unique_ptr<ByteSource> makeAscii85Filter(std::unique_ptr<ByteSource> input, uint64_t limit) {
    return std::unique_ptr<ByteSource>(new (std::nothrow) Ascii85Filter(std::move(input), limit));
}

}  // namespace epsraster
