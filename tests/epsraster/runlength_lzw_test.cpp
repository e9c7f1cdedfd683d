// RunLengthDecode and LZWDecode: tables of data written out byte by byte, round trips through
// small encoders of the test's own, and LZW data written by libtiff, whose LZW strips are
// PostScript's LZW with EarlyChange 1.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <map>

#include "allocation_counter.h"
#include "filter_support.h"
#include "support/files.h"

namespace {

using epsraster::FilterKind;
using epsraster::FilterParameters;
using namespace filter_tests;

struct BytesCase {
    const char* name;
    Bytes input;
    Bytes expected;
    int64_t inputUsed;
};

Bytes repeated(uint8_t byte, size_t count) { return Bytes(count, byte); }

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(RunLengthDecode, GivesItsRunsAndLiterals) {
    Bytes literal128 = pictureBytes(128, 1);
    const BytesCase cases[] = {
        {"a literal", hex("02 616263 80"), hex("616263"), 5},
        {"a repeat", hex("fe 41 80"), hex("414141"), 3},
        {"the longest repeat", hex("81 7a 80"), repeated(0x7a, 128), 3},
        {"the longest literal", joined({hex("7f"), literal128, hex("80")}), literal128, 130},
        {"literals and repeats", hex("00 41 ff 42 01 4344 80"), hex("41 4242 4344"), 8},
        {"the input's end ends the data", hex("00 41"), hex("41"), 2},
        {"cut inside a literal", hex("05 4142"), hex("4142"), 3},
        {"cut before a repeated byte", hex("fe"), Bytes(), 1},
        {"bytes after the end stay", hex("00 41 80 ff ff"), hex("41"), 3},
        {"only the end", hex("80"), Bytes(), 1},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(FilterKind::RunLength, FilterParameters(), c.input, c.expected, c.inputUsed);
    }
}

// Run-length data as a writer makes them: runs of 3 or more repeat, the rest are literals.
Bytes encodeRunLength(const Bytes& bytes) {
    Bytes out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t run = 1;
        while (at + run < bytes.size() && run < 128 && bytes[at + run] == bytes[at]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(bytes[at]);
            at += run;
            continue;
        }
        size_t start = at, count = 0;
        while (at < bytes.size() && count < 128) {
            if (at + 2 < bytes.size() && bytes[at] == bytes[at + 1] && bytes[at] == bytes[at + 2])
                break;
            ++at;
            ++count;
        }
        out.push_back(static_cast<uint8_t>(count - 1));
        out.insert(out.end(), bytes.begin() + start, bytes.begin() + start + count);
    }
    out.push_back(128);
    return out;
}

TEST(RunLengthDecode, ReadsWhatAnEncoderWrites) {
    Bytes bytes = joined({pictureBytes(3000, 2), repeated(9, 1000), pictureBytes(500, 3)});
    Bytes encoded = encodeRunLength(bytes);
    Bytes withRest = joined({encoded, bytesOf("rest")});
    expectDecodes(FilterKind::RunLength, FilterParameters(), withRest, bytes,
                  static_cast<int64_t>(encoded.size()));
}

// LZW codes packed first bit first, their width following the decoder's table: 9 bits after a
// clear, one more each time the next free entry (plus EarlyChange) reaches a power of two.
class CodePacker {
public:
    explicit CodePacker(int earlyChange) : earlyChange_(earlyChange) {}
    // `addsEntry`: the decoder adds a table entry on reading this code.
    void put(int code, bool addsEntry) {
        bits_ = bits_ << width_ | static_cast<uint64_t>(code);
        count_ += width_;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<uint8_t>(bits_ >> count_));
        }
        if (code == 256) {
            next_ = 258;
            width_ = 9;
            return;
        }
        if (addsEntry && next_ < 4096) ++next_;
        if (next_ + earlyChange_ >= (1 << width_) && width_ < 12) ++width_;
    }
    int next() const { return next_; }
    Bytes finish() {
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_ << (8 - count_)));
        count_ = 0;
        return out_;
    }

private:
    int earlyChange_;
    int width_ = 9;
    int next_ = 258;
    uint64_t bits_ = 0;
    int count_ = 0;
    Bytes out_;
};

// LZW as the format describes it: a clear first, a clear well before the table fills, the end
// code last.
Bytes encodeLzw(const Bytes& bytes, int earlyChange) {
    CodePacker packer(earlyChange);
    std::map<std::pair<int, uint8_t>, int> table;
    int next = 258;
    bool first = true;  // the first code after a clear adds no entry in the decoder
    packer.put(256, false);
    int current = -1;
    for (uint8_t byte : bytes) {
        if (current < 0) {
            current = byte;
            continue;
        }
        auto found = table.find({current, byte});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        packer.put(current, !first);
        first = false;
        table[{current, byte}] = next++;
        current = byte;
        if (next == 4000) {
            packer.put(256, false);
            table.clear();
            next = 258;
            first = true;
        }
    }
    if (current >= 0) packer.put(current, !first);
    packer.put(257, false);
    return packer.finish();
}

TEST(LzwDecode, GivesTheStringsOfItsCodes) {
    const BytesCase cases[] = {
        // The example of the language's manual: -----A---B.
        {"codes 256 45 258 258 65 259 66 257", hex("800b6050220c0c8501"), bytesOf("-----A---B"), 9},
        {"the end code leaves what follows", joined({hex("800b6050220c0c8501"), bytesOf("rest")}),
         bytesOf("-----A---B"), 9},
        {"no clear first, no end code", hex("229100"), bytesOf("ED"), 3},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(FilterKind::Lzw, FilterParameters(), c.input, c.expected, c.inputUsed);
    }
}

TEST(LzwDecode, RefusesCodesNoStringHas) {
    const struct {
        const char* name;
        std::vector<int> codes;
        const char* problem;
    } cases[] = {
        {"a first code past the literals", {256, 300, 257}, "start with code 300"},
        {"a code past the next entry", {256, 65, 66, 300, 257}, "code 300 where the highest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodePacker packer(1);
        for (size_t at = 0; at < c.codes.size(); ++at) packer.put(c.codes[at], at > 1);
        expectDamaged(FilterKind::Lzw, FilterParameters(), packer.finish(), c.problem);
    }
}

TEST(LzwDecode, ReadsWhatAnEncoderWritesWithEitherEarlyChange) {
    // Long enough to fill the table several times, with runs that make long strings.
    Bytes bytes = joined({pictureBytes(40000, 4), repeated(0, 20000), pictureBytes(30000, 5)});
    for (int earlyChange : {1, 0}) {
        SCOPED_TRACE(earlyChange);
        FilterParameters parameters;
        parameters.earlyChange = earlyChange;
        Bytes encoded = encodeLzw(bytes, earlyChange);
        expectDecodes(FilterKind::Lzw, parameters, joined({encoded, bytesOf("%%EOF")}), bytes,
                      static_cast<int64_t>(encoded.size()));
        // The other width schedule reads other codes: the data come out otherwise or fail.
        parameters.earlyChange = 1 - earlyChange;
        Decoded other = decode(FilterKind::Lzw, parameters, encoded);
        EXPECT_NE(other.bytes, bytes);
    }
}

// One strip of 8-bit grey rows compressed by libtiff with LZW, and its raw strip.
Bytes libtiffLzwStrip(const Bytes& samples, uint32_t width, uint32_t height, bool predictor) {
    std::string path = testing_support::scratchFolder() + "/lzw.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "wb");
    if (tiff == nullptr) return Bytes();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (predictor) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    for (uint32_t row = 0; row < height; ++row) {
        Bytes line(samples.begin() + row * width, samples.begin() + (row + 1) * width);
        TIFFWriteScanline(tiff, line.data(), row, 0);
    }
    TIFFClose(tiff);
    tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return Bytes();
    uint64_t* sizes = nullptr;
    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &sizes);
    Bytes strip(static_cast<size_t>(sizes[0]));
    TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    return strip;
}

TEST(LzwDecode, ReadsLibtiffsLzwWithAndWithoutItsPredictor) {
    const uint32_t width = 301, height = 211;  // enough for several clears
    Bytes samples = pictureBytes(width * height, 6);
    for (bool predictor : {false, true}) {
        SCOPED_TRACE(predictor ? "predictor 2" : "no predictor");
        Bytes strip = libtiffLzwStrip(samples, width, height, predictor);
        ASSERT_FALSE(strip.empty());
        FilterParameters parameters;
        if (predictor) {
            parameters.predictor = 2;
            parameters.columns = static_cast<int32_t>(width);
        }
        expectDecodes(FilterKind::Lzw, parameters, strip, samples, -1);
    }
}

// Codes that each give the longest string the table holds: a few hundred kilobytes of codes
// that would give a gigabyte.
TEST(LzwDecode, StopsABombAtItsLimitInLittleMemory) {
    CodePacker packer(1);
    packer.put(256, false);
    packer.put(0, false);
    while (packer.next() < 4096) packer.put(packer.next(), true);  // strings of 2, 3, ... zeros
    for (int i = 0; i < 300000; ++i) packer.put(4095, false);      // 3839 zeros each
    packer.put(257, false);
    Bytes bomb = packer.finish();
    ASSERT_LT(bomb.size(), size_t{500000});

    const uint64_t limit = 4 << 20;
    allocation_counter::Watch watch;
    Drained drained = drain(FilterKind::Lzw, FilterParameters(), bomb, limit);
    EXPECT_EQ(drained.status, 0);
    EXPECT_EQ(drained.count, limit);
    EXPECT_TRUE(drained.allZero);
    // The filter's memory is its table and buffers, whatever the data would give.
    EXPECT_LT(watch.peakBytes(), int64_t{128} << 10);
}

}  // namespace
