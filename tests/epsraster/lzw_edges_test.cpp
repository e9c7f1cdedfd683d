// LZWDecode at the two edges its table has: a code one past the next free entry (refused; the
// next free entry itself is the string just read and its first byte), and a table filled to its
// 4096 entries without a clear, after which codes stay 12 bits wide.
#include <gtest/gtest.h>

#include "filter_support.h"

using epsraster::FilterKind;
using epsraster::FilterParameters;
using namespace filter_tests;

namespace {

// Codes packed first bit first, 9 bits wide at first and one more each time the next free
// entry plus EarlyChange (1) reaches a power of two, never past 12.
class Codes {
public:
    void put(int code, bool addsEntry) {
        bits_ = bits_ << width_ | static_cast<uint64_t>(code);
        count_ += width_;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<uint8_t>(bits_ >> count_));
        }
        if (addsEntry && next_ < 4096) ++next_;
        if (next_ + 1 >= (1 << width_) && width_ < 12) ++width_;
    }
    Bytes finish() {
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_ << (8 - count_)));
        return out_;
    }

private:
    int width_ = 9;
    int next_ = 258;
    uint64_t bits_ = 0;
    int count_ = 0;
    Bytes out_;
};

TEST(LzwEdges, ACodeOnePastTheNextEntryIsRefused) {
    // After the clear, 65 adds nothing and 66 makes entry 258 ("AB"): 259 is next.
    Codes next;
    next.put(256, false);
    next.put(65, false);
    next.put(66, true);
    next.put(259, true);  // "B" and its first byte again: "BB"
    next.put(257, false);
    expectDecodes(FilterKind::Lzw, FilterParameters(), next.finish(), bytesOf("ABBB"), -1);
    Codes past;
    past.put(256, false);
    past.put(65, false);
    past.put(66, true);
    past.put(260, true);
    past.put(257, false);
    expectDamaged(FilterKind::Lzw, FilterParameters(), past.finish(), "code 260");
}

TEST(LzwEdges, AFullTableKeepsTwelveBitCodes) {
    // Literal codes only, each adding an entry after the first: 3838 of them fill the table,
    // and 200 more follow at 12 bits, then the end code.
    Codes codes;
    Bytes expected;
    codes.put(256, false);
    for (int i = 0; i < 3839 + 200; ++i) {
        const int literal = (i * 7) & 0xFF;
        codes.put(literal, i > 0);
        expected.push_back(static_cast<uint8_t>(literal));
    }
    codes.put(257, false);
    expectDecodes(FilterKind::Lzw, FilterParameters(), codes.finish(), expected, -1);
}

}  // namespace
