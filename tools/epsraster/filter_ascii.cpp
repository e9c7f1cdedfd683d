// ASCIIHexDecode and ASCII85Decode. Both pass over white space anywhere in their data and end
// at their marker ('>' and '~>') or at the end of their input.
#include <new>

#include "epsraster/filter_base.h"
#include "epsraster/hex_digits.h"

namespace epsraster {
namespace {

bool isWhiteSpace(int byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\f' || byte == 0;
}

// What a byte is to ASCIIHexDecode: its digit value, or one of these.
constexpr uint8_t kHexSpace = 16, kHexEnd = 17, kHexOther = 18;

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
        if (given > 0) return static_cast<int64_t>(given);
        if (input_.failed()) return endOfInput();
        atEnd_ = true;
        return giveLastDigit(out);
    }

    // An odd last digit gives a byte of its own, as if followed by 0.
    int64_t giveLastDigit(uint8_t* out) {
        if (!haveHigh_) return 0;
        haveHigh_ = false;
        out[0] = static_cast<uint8_t>(high_ << 4);
        return 1;
    }

    void finishAtLimit() override {
        if (atEnd_ || haveHigh_) return;
        for (;;) {
            if (input_.available() == 0 && !input_.refill()) return;
            uint8_t kind = hexTable.kind[*input_.data()];
            if (kind == kHexEnd) {
                input_.consume(1);
                return;
            }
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
    int64_t produce(uint8_t* out, size_t capacity) override {
        size_t given = 0;
        while (given < capacity) {
            if (pendingAt_ < pendingCount_) {
                out[given++] = pending_[pendingAt_++];
                continue;
            }
            if (atMarker_) break;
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

    // Five digits at a time straight from the input while they are whole groups, with the 'z'
    // groups and the white space between groups; anything else (a group cut by white space, the
    // marker, a bad byte, a group past 2^32) is left to the byte-at-a-time loop. The five
    // products are independent, so the group costs no chain of multiplications.
    size_t decodeWholeGroups(uint8_t* out, size_t capacity) {
        size_t given = 0;
        bool going = true;
        while (going && capacity - given >= 4 && input_.ensure(5)) {
            const uint8_t* data = input_.data();
            size_t available = input_.available();
            size_t at = 0;
            while (at + 5 <= available && capacity - given >= 4) {
                const uint8_t* group = data + at;
                uint32_t d0 = group[0] - 33u, d1 = group[1] - 33u, d2 = group[2] - 33u,
                         d3 = group[3] - 33u, d4 = group[4] - 33u;
                uint64_t value = uint64_t{d0} * 52200625u + uint64_t{d1} * 614125u +
                                 uint64_t{d2} * 7225u + uint64_t{d3} * 85u + d4;
                if ((d0 < 85) & (d1 < 85) & (d2 < 85) & (d3 < 85) & (d4 < 85) &
                    (value <= 0xFFFFFFFFu)) {
                    uint32_t word = static_cast<uint32_t>(value);
                    out[given] = static_cast<uint8_t>(word >> 24);
                    out[given + 1] = static_cast<uint8_t>(word >> 16);
                    out[given + 2] = static_cast<uint8_t>(word >> 8);
                    out[given + 3] = static_cast<uint8_t>(word);
                    given += 4;
                    at += 5;
                } else if (group[0] == 'z') {
                    out[given] = out[given + 1] = out[given + 2] = out[given + 3] = 0;
                    given += 4;
                    at += 1;
                } else if (isWhiteSpace(group[0])) {
                    at += 1;
                } else {
                    going = false;
                    break;
                }
            }
            input_.consume(at);
        }
        return given;
    }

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
                if (!input_.ensure(2) || input_.data()[1] != '>') return;
                input_.consume(2);
                return;
            }
            if (!isWhiteSpace(byte)) return;
            input_.consume(1);
        }
    }

    uint64_t group_ = 0;
    int groupCount_ = 0;
    uint8_t pending_[4] = {};
    int pendingAt_ = 0;
    int pendingCount_ = 0;
    bool atMarker_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeAsciiHexFilter(std::unique_ptr<ByteSource> input, uint64_t limit) {
    return std::unique_ptr<ByteSource>(new (std::nothrow) AsciiHexFilter(std::move(input), limit));
}

std::unique_ptr<ByteSource> makeAscii85Filter(std::unique_ptr<ByteSource> input, uint64_t limit) {
    return std::unique_ptr<ByteSource>(new (std::nothrow) Ascii85Filter(std::move(input), limit));
}

}  // namespace epsraster
