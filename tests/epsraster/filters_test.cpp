// What every decoding filter does alike: it stops at its output limit, passes its input's
// failure on, refuses parameters out of range, is found by its names, and reports a failed
// allocation as a status.
#include <gtest/gtest.h>
#include <zlib.h>

#include "allocation_counter.h"
#include "epsraster/filters.h"
#include "filter_support.h"

namespace {

using epsraster::FilterKind;
using epsraster::FilterParameters;
using namespace filter_tests;

// Data of each kind that decode to 600 bytes of a picture.
struct Encoded {
    const char* name;
    FilterKind kind;
    FilterParameters parameters;
    Bytes input;
};

Bytes picture() { return pictureBytes(600, 21); }

std::vector<Encoded> encodedPictures() {
    Bytes bytes = picture();
    std::vector<Encoded> all;
    std::string hexText;
    static const char digits[] = "0123456789abcdef";
    for (uint8_t byte : bytes) {
        hexText += digits[byte >> 4];
        hexText += digits[byte & 15];
    }
    all.push_back({"ASCIIHex", FilterKind::AsciiHex, FilterParameters(), bytesOf(hexText + ">")});
    std::string a85;
    for (size_t at = 0; at < bytes.size(); at += 4) {
        uint32_t value = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
                         uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        char group[5];
        for (int i = 4; i >= 0; --i, value /= 85) group[i] = static_cast<char>('!' + value % 85);
        a85.append(group, 5);
    }
    all.push_back({"ASCII85", FilterKind::Ascii85, FilterParameters(), bytesOf(a85 + "~>")});
    Bytes runs;
    for (size_t at = 0; at < bytes.size(); at += 100) {
        runs.push_back(99);
        runs.insert(runs.end(), bytes.begin() + static_cast<long>(at),
                    bytes.begin() + static_cast<long>(at + 100));
    }
    runs.push_back(128);
    all.push_back({"RunLength", FilterKind::RunLength, FilterParameters(), runs});
    // LZW of 9-bit literal codes only, with a clear every 200 codes so that the width stays.
    Bytes lzw;
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](int code) {
        bits = bits << 9 | static_cast<uint64_t>(code);
        for (count += 9; count >= 8; count -= 8)
            lzw.push_back(static_cast<uint8_t>(bits >> (count - 8)));
    };
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (at % 200 == 0) put(256);
        put(bytes[at]);
    }
    put(257);
    if (count > 0) lzw.push_back(static_cast<uint8_t>(bits << (8 - count)));
    all.push_back({"LZW", FilterKind::Lzw, FilterParameters(), lzw});
    uLongf size = compressBound(600);
    Bytes flate(size);
    compress(flate.data(), &size, bytes.data(), 600);
    flate.resize(size);
    all.push_back({"Flate", FilterKind::Flate, FilterParameters(), flate});
    FilterParameters png;
    png.predictor = 12;
    png.columns = 60;
    Bytes tagged;
    for (size_t at = 0; at < bytes.size(); at += 60) {
        tagged.push_back(0);
        tagged.insert(tagged.end(), bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(at + 60));
    }
    size = compressBound(static_cast<uLong>(tagged.size()));
    Bytes predicted(size);
    compress(predicted.data(), &size, tagged.data(), static_cast<uLong>(tagged.size()));
    predicted.resize(size);
    all.push_back({"Flate, PNG predictor", FilterKind::Flate, png, predicted});
    FilterParameters subFile;
    subFile.eodString = "%%EndData";
    Bytes sub = bytes;
    sub.insert(sub.end(), subFile.eodString.begin(), subFile.eodString.end());
    all.push_back({"SubFile", FilterKind::SubFile, subFile, sub});
    return all;
}

TEST(Filters, StopAtTheirOutputLimit) {
    Bytes bytes = picture();
    for (const Encoded& e : encodedPictures()) {
        for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{61}, uint64_t{599}}) {
            SCOPED_TRACE(std::string(e.name) + ", limit " + std::to_string(limit));
            for (size_t readSize : {size_t{1}, size_t{4096}}) {
                DecodeOptions options;
                options.limit = limit;
                options.readSize = readSize;
                Decoded decoded = decode(e.kind, e.parameters, e.input, options);
                ASSERT_EQ(decoded.status, 0) << decoded.problem;
                EXPECT_EQ(decoded.bytes, Bytes(bytes.begin(), bytes.begin() + limit));
                EXPECT_LE(decoded.inputUsed, static_cast<int64_t>(e.input.size()));
            }
        }
        SCOPED_TRACE(e.name);
        expectDecodes(e.kind, e.parameters, e.input, bytes,
                      e.kind == FilterKind::Lzw ? -1 : static_cast<int64_t>(e.input.size()));
    }
}

TEST(Filters, TakeTheirEndMarkerWhenTheLimitIsExactlyMet) {
    for (const Encoded& e : encodedPictures()) {
        SCOPED_TRACE(e.name);
        DecodeOptions options;
        options.limit = 600;
        Decoded decoded = decode(e.kind, e.parameters, e.input, options);
        ASSERT_EQ(decoded.status, 0) << decoded.problem;
        EXPECT_EQ(decoded.inputUsed, static_cast<int64_t>(e.input.size()));
    }
}

TEST(Filters, PassTheirInputsFailureOn) {
    for (const Encoded& e : encodedPictures()) {
        for (int64_t failAfter :
             {int64_t{0}, int64_t{1}, static_cast<int64_t>(e.input.size() / 2)}) {
            SCOPED_TRACE(std::string(e.name) + ", failing after " + std::to_string(failAfter));
            for (size_t readSize : {size_t{1}, size_t{4096}}) {
                DecodeOptions options;
                options.failAfter = failAfter;
                options.readSize = readSize;
                Decoded decoded = decode(e.kind, e.parameters, e.input, options);
                EXPECT_EQ(decoded.status, -1);
                EXPECT_EQ(decoded.problem, "the disk failed");
                EXPECT_EQ(decoded.inputUsed, -1);
                Bytes bytes = picture();
                ASSERT_LE(decoded.bytes.size(), bytes.size());
                EXPECT_EQ(decoded.bytes,
                          Bytes(bytes.begin(), bytes.begin() + decoded.bytes.size()));
            }
        }
    }
}

TEST(Filters, RefuseParametersOutOfRange) {
    auto with = [](auto change) {
        FilterParameters parameters;
        change(parameters);
        return parameters;
    };
    const struct {
        const char* name;
        FilterKind kind;
        FilterParameters parameters;
        const char* problem;
    } cases[] = {
        {"predictor 3", FilterKind::Flate, with([](FilterParameters& p) { p.predictor = 3; }),
         "predictor 3 does not exist"},
        {"predictor 16", FilterKind::Lzw, with([](FilterParameters& p) { p.predictor = 16; }),
         "predictor 16 does not exist"},
        {"no colours", FilterKind::Flate, with([](FilterParameters& p) {
             p.predictor = 2;
             p.colors = 0;
         }),
         "Colors of 0"},
        {"3 bits", FilterKind::Flate, with([](FilterParameters& p) {
             p.predictor = 12;
             p.bitsPerComponent = 3;
         }),
         "BitsPerComponent of 3"},
        {"no columns", FilterKind::Lzw, with([](FilterParameters& p) {
             p.predictor = 2;
             p.columns = 0;
         }),
         "Columns of 0"},
        {"a row past 256 MiB", FilterKind::Flate, with([](FilterParameters& p) {
             p.predictor = 15;
             p.colors = 32;
             p.bitsPerComponent = 16;
             p.columns = 1 << 23;
         }),
         "Columns of 8388608"},
        {"EarlyChange 2", FilterKind::Lzw, with([](FilterParameters& p) { p.earlyChange = 2; }),
         "EarlyChange of 2"},
        {"a negative EODCount", FilterKind::SubFile,
         with([](FilterParameters& p) { p.eodCount = -1; }), "EODCount of -1"},
        {"an end string past 65535 bytes", FilterKind::SubFile,
         with([](FilterParameters& p) { p.eodString.assign(65536, 'x'); }),
         "longer than a string can be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded decoded = decode(c.kind, c.parameters, bytesOf("data"));
        EXPECT_EQ(decoded.status, -2);
        EXPECT_NE(decoded.problem.find(c.problem), std::string::npos) << decoded.problem;
    }
    std::string problem;
    EXPECT_EQ(epsraster::makeFilter(FilterKind::Flate, FilterParameters(), nullptr, 10, problem),
              nullptr);
    EXPECT_EQ(problem, "a filter has no input");
}

TEST(Filters, AreFoundByTheirNames) {
    const struct {
        const char* name;
        FilterKind kind;
        const char* display;
    } names[] = {
        {"ASCIIHexDecode", FilterKind::AsciiHex, "ASCIIHex"},
        {"AHx", FilterKind::AsciiHex, "ASCIIHex"},
        {"ASCII85Decode", FilterKind::Ascii85, "ASCII85"},
        {"A85", FilterKind::Ascii85, "ASCII85"},
        {"RunLengthDecode", FilterKind::RunLength, "RunLength"},
        {"RL", FilterKind::RunLength, "RunLength"},
        {"LZWDecode", FilterKind::Lzw, "LZW"},
        {"LZW", FilterKind::Lzw, "LZW"},
        {"FlateDecode", FilterKind::Flate, "Flate"},
        {"Fl", FilterKind::Flate, "Flate"},
        {"DCTDecode", FilterKind::Dct, "DCT"},
        {"DCT", FilterKind::Dct, "DCT"},
        {"SubFileDecode", FilterKind::SubFile, "SubFile"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        FilterKind kind = FilterKind::SubFile;
        ASSERT_TRUE(epsraster::filterKindFromName(n.name, kind));
        EXPECT_EQ(kind, n.kind);
        EXPECT_STREQ(epsraster::filterDisplayName(kind), n.display);
    }
    FilterKind kind;
    for (const char* other : {"ASCIIHexEncode", "CCITTFaxDecode", "JBIG2Decode", "asciihexdecode",
                              "SubFile", "", "ReusableStreamDecode"}) {
        EXPECT_FALSE(epsraster::filterKindFromName(other, kind)) << other;
    }
}

// Each allocation the filters make without throwing fails in turn: each failure is a status
// with a problem, never a crash, and a walk that fails none gives the picture.
TEST(Filters, ReportEachFailedAllocation) {
    Bytes bytes = picture();
    for (const Encoded& e : encodedPictures()) {
        SCOPED_TRACE(e.name);
        bool completed = false;
        for (int64_t failing = 1; failing < 40 && !completed; ++failing) {
            SCOPED_TRACE(failing);
            Decoded decoded;
            bool failed;
            {
                allocation_counter::Watch watch(failing);
                decoded = decode(e.kind, e.parameters, e.input);
                failed = watch.failed();
            }
            if (!failed) {
                completed = true;
                EXPECT_EQ(decoded.status, 0) << decoded.problem;
                EXPECT_EQ(decoded.bytes, bytes);
                continue;
            }
            EXPECT_NE(decoded.status, 0);
            EXPECT_NE(decoded.problem.find("memory"), std::string::npos) << decoded.problem;
        }
        EXPECT_TRUE(completed);
    }
}

}  // namespace
