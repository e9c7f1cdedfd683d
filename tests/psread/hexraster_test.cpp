#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/binary_eps.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "module/entries.h"
#include "psread/psread.h"
#include "support/files.h"
#include "writer_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string imageFile(int width, int height, int bitsPerSample, const std::string& operatorTail,
                      const std::string& data) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    return "%!PS-Adobe-3.0 EPSF-3.0\n" + w + " " + h + " " + std::to_string(bitsPerSample) + " [" +
           w + " 0 0 -" + h + " 0 " + h + "] {currentfile picstr readhexstring pop} " +
           operatorTail + "\n" + data;
}

std::string grey(int width, int height, const std::string& data) {
    return imageFile(width, height, 8, "image", data);
}

// A load driven through fltLoad with records made here, to watch what the kernel's own
// routines would hide: every delivered row, a chosen chunk size, a prepared bitmap.
struct DirectLoad {
    LoadRequest request;
    BitmapDescriptor bitmap;
    std::string path;
    size_t rowBytes = 0;
    std::vector<Bytes> rows;
    int32_t answerAtRow = -1;  // deliverRows answers `answer` for this row (0-based)
    int32_t answer = 0;
    int32_t describeStatus = 1;
    std::string describeAs;  // when not empty, getFileInfo describes this file instead

    static DirectLoad* current;

    static int32_t EPS_CALL deliverRows(BitmapDescriptor*, uint8_t* row, int32_t count,
                                        void* userValue) {
        auto* self = static_cast<DirectLoad*>(userValue);
        EXPECT_EQ(count, 1);
        if (static_cast<int32_t>(self->rows.size()) == self->answerAtRow) return self->answer;
        self->rows.emplace_back(row, row + self->rowBytes);
        return 1;
    }
    static int32_t EPS_CALL getFileInfo(const char* fileName, FileDescription* description) {
        const std::string& described =
            current->describeAs.empty() ? std::string(fileName) : current->describeAs;
        int32_t handle = krnOpen(described.c_str(), kOpenReadFlags, kOpenReadPermission);
        if (handle < 0) return errOpen;
        FileInfoRequest info;
        memset(&info, 0, sizeof info);
        info.handle = handle;
        info.description = description;
        int32_t status = fltInfo(&info);
        krnClose(handle);
        return status == 1 ? current->describeStatus : status;
    }

    DirectLoad(const std::string& text, size_t bytesPerRow, int32_t chunkSize = 4096)
        : path(testing_support::writeScratchFile("direct.ps", text)), rowBytes(bytesPerRow) {
        memset(&request, 0, sizeof request);
        memset(&bitmap, 0, sizeof bitmap);
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.deliverRows = deliverRows;
        request.userValue = this;
        request.getFileInfo = getFileInfo;
        request.readChunkSize = chunkSize;
        // Storage exists as far as this load is concerned: the rows come to deliverRows above.
        bitmap.flags = kBitmapStorageExists;
    }
    int32_t run() {
        current = this;
        return fltLoad(&request);
    }
};

DirectLoad* DirectLoad::current = nullptr;

class HexRaster : public ::testing::Test {
protected:
    void SetUp() override {
        allocations_ = krnTestLiveAllocations();
        handles_ = krnTestOpenHandles();
    }
    void TearDown() override {
        krnTestResetFaults();
        EXPECT_EQ(krnTestLiveAllocations(), allocations_);
        EXPECT_EQ(krnTestOpenHandles(), handles_);
    }
    krn::Filter filter_{testing_support::filterModulePath()};

private:
    int32_t allocations_ = 0;
    int32_t handles_ = 0;
};

std::vector<Bytes> bitmapRows(const krn::Bitmap& bitmap) {
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        rows.emplace_back(bitmap.row(y), bitmap.row(y) + bitmap.rowBytes());
    }
    return rows;
}

// Through the kernel: the bitmap is made from the description and gets the rows as decoded,
// first digit pair first; 24-bit rows keep the order the file gives the samples in.
TEST_F(HexRaster, LoadsThroughTheKernel) {
    ASSERT_TRUE(filter_);
    const struct {
        std::string text;
        int32_t width, height, bitsPerPixel, colours;
        std::vector<Bytes> rows;
    } cases[] = {
        {imageFile(10, 2, 1, "image", "FFC0\n8040\n"), 10, 2, 1, 2, {{0xFF, 0xC0}, {0x80, 0x40}}},
        {grey(3, 2, "000102\n030405\n"), 3, 2, 8, 256, {{0, 1, 2}, {3, 4, 5}}},
        {imageFile(2, 2, 8, "false 3 colorimage", "FF0000 00FF00\n0000FF 102030\n"),
         2,
         2,
         24,
         0,
         {{0xFF, 0, 0, 0, 0xFF, 0}, {0, 0, 0xFF, 0x10, 0x20, 0x30}}},
    };
    for (const auto& c : cases) {
        const std::string path = testing_support::writeScratchFile("kernel.ps", c.text);
        krn::Bitmap bitmap;
        ASSERT_EQ(filter_.load(path, bitmap), 1) << c.text;
        EXPECT_EQ(bitmap.width(), c.width);
        EXPECT_EQ(bitmap.height(), c.height);
        EXPECT_EQ(bitmap.bitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(bitmap.descriptor.colourCount, c.colours);
        EXPECT_EQ(bitmap.descriptor.flags & (kBitmapStorageExists | kFilterMark),
                  kBitmapStorageExists | kFilterMark);
        EXPECT_EQ(bitmapRows(bitmap), c.rows);
        if (c.bitsPerPixel == 1) {  // a set bit is white
            EXPECT_EQ(bitmap.grey(0, 9), 255);
            EXPECT_EQ(bitmap.grey(1, 0), 255);
            EXPECT_EQ(bitmap.grey(1, 1), 0);
        }
    }
}

// The same samples, however the digits are broken into lines and however the reads cut them.
TEST_F(HexRaster, LineBreaksAndChunkBoundariesDoNotMatter) {
    const std::string unbroken = "00112233445566778899AABBCCDDEEFF0123456789ABCDEF";  // 3 x 8
    const std::vector<Bytes> expected = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
                                         {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
                                         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    std::string everyThree, crlfOdd;
    for (size_t i = 0; i < unbroken.size(); ++i) {
        everyThree += unbroken[i];
        if (i % 3 == 2) everyThree += "\n";
        crlfOdd += unbroken[i];
        if (i % 5 == 4) crlfOdd += " \r\n";
    }
    for (const std::string& data : {unbroken + "\n", everyThree, crlfOdd}) {
        for (int32_t chunk : {1, 7, 65536}) {
            DirectLoad load(grey(8, 3, data), 8, chunk);
            EXPECT_EQ(load.run(), 1) << chunk;
            EXPECT_EQ(load.rows, expected) << chunk << " " << data;
        }
    }
}

// Lower-case digits read as upper-case ones; bytes that are not digits are passed over.
TEST_F(HexRaster, LowerCaseDigitsAndStrayBytes) {
    for (const char* data : {"abcdef01\n", "AbCdEf01\n",
                             "a\tb%c;d,e\x01"
                             "f0G1\n"}) {
        DirectLoad load(grey(4, 1, data), 4);
        EXPECT_EQ(load.run(), 1);
        EXPECT_EQ(load.rows, (std::vector<Bytes>{{0xAB, 0xCD, 0xEF, 0x01}})) << data;
    }
}

TEST_F(HexRaster, ColourTablesByDepth) {
    const struct {
        int bitsPerSample;
        const char* tail;
        int width;
        size_t rowBytes;
        int32_t colours;  // -1: the table and count stay as they were
        int greyStep;
    } cases[] = {{1, "image", 10, 2, 2, 255},
                 {4, "image", 3, 2, 16, 17},
                 {8, "image", 2, 2, 256, 1},
                 {8, "false 3 colorimage", 2, 6, -1, 0},
                 {8, "false 4 colorimage", 2, 8, -1, 0}};
    for (const auto& c : cases) {
        DirectLoad load(imageFile(c.width, 1, c.bitsPerSample, c.tail, "0123456789ABCDEF\n"),
                        c.rowBytes);
        for (RgbQuad& entry : load.bitmap.colourTable) entry = {7, 7, 7, 7};
        load.bitmap.colourCount = 0;
        ASSERT_EQ(load.run(), 1) << c.tail;
        ASSERT_EQ(load.rows.size(), 1u);
        const Bytes samples = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        EXPECT_EQ(load.rows[0], Bytes(samples.begin(), samples.begin() + c.rowBytes)) << c.tail;
        if (c.colours < 0) {
            EXPECT_EQ(load.bitmap.colourCount, 0);
            EXPECT_EQ(load.bitmap.colourTable[0].red, 7);
            EXPECT_EQ(load.bitmap.colourTable[255].blue, 7);
            continue;
        }
        EXPECT_EQ(load.bitmap.colourCount, c.colours);
        for (int k = 0; k < c.colours; ++k) {
            const RgbQuad& entry = load.bitmap.colourTable[k];
            EXPECT_EQ(entry.red, k * c.greyStep);
            EXPECT_EQ(entry.green, k * c.greyStep);
            EXPECT_EQ(entry.blue, k * c.greyStep);
            EXPECT_EQ(entry.reserved, 7);
        }
        if (c.colours < 256) {
            EXPECT_EQ(load.bitmap.colourTable[c.colours].red, 7);
        }
    }
}

// The bitmap's own state on entry: a bitmap that has storage keeps its shape; the header gets
// the depth noted on entry; the two-state option survives only as 0 or 1.
TEST_F(HexRaster, PreparedBitmapIsNotInitialisedAgain) {
    const struct {
        int32_t twoStateOnEntry, twoStateAfter;
    } cases[] = {{0, 0}, {1, 1}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        DirectLoad load(grey(4, 3, "00112233 44556677 8899AABB\n"), 4);
        load.bitmap.width = 6;
        load.bitmap.height = 9;
        load.bitmap.bitsPerPixel = 0x10018;  // only the low 16 bits reach the header
        load.bitmap.twoStateOption = c.twoStateOnEntry;
        load.bitmap.rowOrder = 2;
        ASSERT_EQ(load.run(), 1);
        EXPECT_EQ(load.rows.size(), 3u);
        EXPECT_EQ(load.bitmap.width, 6);
        EXPECT_EQ(load.bitmap.height, 9);
        EXPECT_EQ(load.bitmap.flags, kBitmapStorageExists | kFilterMark);
        EXPECT_EQ(load.bitmap.colourCount, 256);
        EXPECT_EQ(load.bitmap.header.size, 40u);
        EXPECT_EQ(load.bitmap.header.planes, 1);
        EXPECT_EQ(load.bitmap.header.bitCount, 0x18);
        EXPECT_EQ(load.bitmap.sourceFormat, formatEpsImage);
        EXPECT_EQ(load.bitmap.rowOrder, 0);
        EXPECT_EQ(load.bitmap.twoStateOption, c.twoStateAfter);
    }
}

TEST_F(HexRaster, DeliverRowsStopsTheLoad) {
    for (int32_t answer : {0, -3, 2}) {
        DirectLoad load(grey(2, 5, "0001\n0203\n0405\n0607\n0809\n"), 2);
        load.answerAtRow = 2;
        load.answer = answer;
        EXPECT_EQ(load.run(), answer);
        EXPECT_EQ(load.rows, (std::vector<Bytes>{{0, 1}, {2, 3}}));
    }
}

// The data ends before the last row has its digits: the rows before stay delivered, the
// incomplete one is not, and the load reports errRead.
TEST_F(HexRaster, ShortDataStopsWithReadError) {
    const struct {
        std::string data;
        size_t rowsDelivered;
    } cases[] = {{"", 0},
                 {"0001\n02", 1},
                 {"0001\n0203\n", 2},
                 {"0001\n0203\n040", 2},
                 {"0001\n\n\n  \n", 1}};
    for (const auto& c : cases) {
        for (int32_t chunk : {1, 7, 65536}) {
            DirectLoad load(grey(2, 3, c.data), 2, chunk);
            EXPECT_EQ(load.run(), errRead) << c.data;
            EXPECT_EQ(load.rows.size(), c.rowsDelivered) << c.data;
        }
    }
}

// The file no longer describes as it did when the kernel asked: refused, file closed.
TEST_F(HexRaster, ChangedFileIsRefused) {
    DirectLoad load(grey(2, 2, "0001\n0203\n"), 2);
    load.describeAs = testing_support::writeScratchFile("other.ps", grey(4, 4, "00\n"));
    testing_support::writeScratchFile("direct.ps", "%!PS-Adobe-3.0\nno image here\n");
    EXPECT_EQ(load.run(), errFormat);
    EXPECT_TRUE(load.rows.empty());
}

// Described as a PostScript image, but a binary EPS file by the time it is loaded: the loader
// describes PostScript only and refuses it, whatever its preview holds.
TEST_F(HexRaster, FileNoLongerPostScriptIsRefused) {
    std::string binary = std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes);
    binary += std::string(16, '\0');
    binary += std::string("\x1E\0\0\0\x10\0\0\0", 8);  // a 16-byte TIFF section at 30
    binary += std::string(2, '\0') + "II*" + std::string(13, '\0');
    DirectLoad load(grey(2, 2, "0001\n0203\n"), 2);
    load.describeAs = testing_support::writeScratchFile("other.ps", grey(2, 2, "0001\n0203\n"));
    testing_support::writeScratchFile("direct.ps", binary);
    EXPECT_EQ(load.run(), errFormat);
    EXPECT_TRUE(load.rows.empty());
    EXPECT_EQ(load.bitmap.flags, kBitmapStorageExists) << "the bitmap is not touched";
}

TEST_F(HexRaster, GetFileInfoFailureIsRefused) {
    DirectLoad load(grey(2, 2, "0001\n0203\n"), 2);
    load.describeStatus = errRead;
    EXPECT_EQ(load.run(), errFormat);
    EXPECT_TRUE(load.rows.empty());
}

TEST_F(HexRaster, DepthsWithoutALayoutAreRefused) {
    for (int bits : {2, 12, 16}) {
        DirectLoad load(imageFile(2, 2, bits, "image", "0001\n0203\n"), 2);
        EXPECT_EQ(load.run(), errFormat) << bits;
        EXPECT_TRUE(load.rows.empty());
    }
}

// Every sample size with one, three and four components, 4 x 2 samples: what the loader
// decodes equals the row bytes written out below; what it has no rows for (2 and 12 bits, and
// colour samples of other than 8 bits, which the description gives by their sample size alone)
// is refused before the bitmap is touched, with no row delivered.
TEST_F(HexRaster, SampleSizesAndComponents) {
    const struct {
        int bits, components;
        std::vector<Bytes> rows;  // empty: refused
    } cases[] = {
        {1, 1, {{0xA5}, {0x3C}}},
        {2, 1, {}},
        {4, 1, {{0x01, 0x23}, {0xFE, 0xDC}}},
        {8, 1, {{0x00, 0x10, 0x7F, 0xFF}, {0x80, 0xC0, 0xE0, 0xF0}}},
        {12, 1, {}},
        {1, 3, {}},
        {2, 3, {}},
        {4, 3, {}},
        {8,
         3,
         {{0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x10, 0x20, 0x30},
          {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}}},
        {12, 3, {}},
        {1, 4, {}},
        {2, 4, {}},
        {4, 4, {}},
        {8,
         4,
         {{0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x11, 0x22, 0x33,
           0x44},
          {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1,
           0xF0}}},
        {12, 4, {}},
        // Not PostScript at all, but described alike: grey samples as wide as a colour pixel,
        // and two components, are no more loadable than the rest.
        {24, 1, {}},
        {4, 2, {}},
        {8, 2, {}},
    };
    const char* digits = "0123456789ABCDEF";
    for (const auto& c : cases) {
        // The file's samples: the rows above, or for a refused layout as many digits as the
        // operator takes (4 samples of `components` x `bits` bits a row, whole bytes).
        std::string data;
        const size_t rowBytes = static_cast<size_t>(4 * c.components * c.bits + 7) / 8;
        for (int y = 0; y < 2; ++y) {
            if (c.rows.empty()) {
                data += std::string(2 * rowBytes, digits[y + 5]) + "\n";
                continue;
            }
            ASSERT_EQ(c.rows[y].size(), rowBytes);
            for (uint8_t byte : c.rows[y]) data += {digits[byte >> 4], digits[byte & 15]};
            data += "\n";
        }
        std::vector<std::string> tails = {"false " + std::to_string(c.components) + " colorimage"};
        if (c.components == 1) tails.push_back("image");
        for (const std::string& tail : tails) {
            SCOPED_TRACE(std::to_string(c.bits) + " bits, " + tail);
            DirectLoad load(imageFile(4, 2, c.bits, tail, data), rowBytes);
            if (c.rows.empty()) {
                EXPECT_EQ(load.run(), errFormat);
                EXPECT_TRUE(load.rows.empty());
                EXPECT_EQ(load.bitmap.flags, kBitmapStorageExists);
                EXPECT_EQ(load.bitmap.colourCount, 0);
                EXPECT_EQ(load.bitmap.sourceFormat, 0);
            } else {
                EXPECT_EQ(load.run(), fltSuccess);
                EXPECT_EQ(load.rows, c.rows);
            }
        }
    }
}

// A prepared bitmap so wide that the row buffer size would wrap.
TEST_F(HexRaster, RowBufferThatWouldNotFitIsRefused) {
    for (int32_t width : {0x7FFFFFFF, 0x20000000}) {
        DirectLoad load(grey(2, 2, "0001\n0203\n"), 2);
        load.bitmap.width = width;
        EXPECT_EQ(load.run(), errFormat);
        EXPECT_TRUE(load.rows.empty());
    }
}

TEST_F(HexRaster, ChunkSizeMustBePositive) {
    for (int32_t chunk : {0, -1}) {
        DirectLoad load(grey(2, 2, "0001\n0203\n"), 2, chunk);
        EXPECT_EQ(load.run(), errFormat);
    }
}

TEST_F(HexRaster, FileThatCannotBeOpened) {
    DirectLoad load(grey(2, 2, "0001\n0203\n"), 2);
    // fltLoad's own getFileInfo opens it first; the loader's open is the second.
    krnTestFailOpen(2);
    EXPECT_EQ(load.run(), errOpen);
}

// Every allocation in turn fails: the two working buffers (the kernel's description, then the
// loader's own), the read buffer, the row buffer. A description that cannot be made is a file
// that cannot be loaded as described; a missing buffer is errNoMemory. Nothing is left behind.
TEST_F(HexRaster, AllocationFailures) {
    const int32_t expected[] = {errFormat, errFormat, errNoMemory, errNoMemory, fltSuccess};
    for (int64_t n = 1; n <= 5; ++n) {
        DirectLoad load(grey(2, 2, "0001\n0203\n"), 2);
        krnTestFailAllocation(n);
        EXPECT_EQ(load.run(), expected[n - 1]) << n;
        krnTestResetFaults();
        EXPECT_EQ(load.rows.size(), n == 5 ? 2u : 0u) << n;
        if (n >= 3) {  // the bitmap was set up before the buffers were asked for
            EXPECT_EQ(load.bitmap.colourCount, 256) << n;
        }
    }
}

// What the filter's own writer saves reads back unchanged.
TEST_F(HexRaster, WriterOutputReadsBack) {
    ASSERT_TRUE(filter_);
    std::string data;
    std::vector<Bytes> expected;
    const char* digits = "0123456789ABCDEF";
    for (int y = 0; y < 3; ++y) {
        Bytes row;
        for (int x = 0; x < 61; ++x) row.push_back(static_cast<uint8_t>(x * 4 + y));
        std::string line;
        for (uint8_t b : row) {
            line += digits[b >> 4];
            line += digits[b & 15];
            if (line.size() == 120) {
                data += line + "\r\n";
                line.clear();
            }
        }
        data += line + (y < 2 ? "\r\n" : "");
        expected.push_back(row);
    }
    const std::string path =
        testing_support::writeScratchFile("layout.ps", writerLayout(61, 3, data));
    FileDescription description;
    ASSERT_EQ(filter_.describe(path, description), 1);
    EXPECT_EQ(description.width, 61);
    EXPECT_EQ(description.height, 3);
    EXPECT_EQ(description.bitsPerPixel, 8);
    krn::Bitmap bitmap;
    ASSERT_EQ(filter_.load(path, bitmap), 1);
    EXPECT_EQ(bitmapRows(bitmap), expected);

    krn::Bitmap copy;
    const std::string saved = testing_support::scratchFolder() + "/saved.eps";
    ASSERT_EQ(filter_.save(saved, bitmap), 1);
    ASSERT_EQ(filter_.load(saved, copy), 1);
    EXPECT_EQ(bitmapRows(copy), expected);
}

}  // namespace

namespace {

std::vector<uint32_t> readCounts;
ReadRoutine defaultRead = nullptr;

int32_t EPS_CALL recordingRead(int32_t handle, void* buffer, uint32_t count) {
    readCounts.push_back(count);
    return defaultRead(handle, buffer, count);
}

// The samples are read a whole chunk at a time, exactly the request's chunk size; the only
// other reads are the description's (the 30 header bytes, then one byte at a time).
TEST_F(HexRaster, ReadsWholeChunks) {
    for (int32_t chunk : {7, 4096}) {
        DirectLoad load(grey(40, 3, std::string(240, 'A') + "\n"), 40, chunk);
        KrnIoRoutines io;
        krnTestDefaultIo(&io);
        defaultRead = io.read;
        io.read = recordingRead;
        readCounts.clear();
        krnExchangeIo(&io.open, &io.read, &io.write, &io.seek, &io.close);
        const int32_t status = load.run();
        krnExchangeIo(&io.open, &io.read, &io.write, &io.seek, &io.close);
        EXPECT_EQ(status, 1);
        size_t chunkReads = 0;
        for (uint32_t count : readCounts) {
            if (count == 1 || count == 30) continue;
            EXPECT_EQ(count, static_cast<uint32_t>(chunk));
            ++chunkReads;
        }
        EXPECT_GE(chunkReads, chunk == 7 ? 240u / 7 : 1u);
    }
}

}  // namespace
