// fltSave with the kernel's routines played by the test: what is called with which arguments,
// the bytes of the file, and every way out with what it leaves behind.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eps_text.h"
#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/testing.h"
#include "module/entries.h"
#include "pswrite/pswrite.h"
#include "support/files.h"

using eps_text::expectedRowLines;
using eps_text::kPrologueLines;
using eps_text::splitLines;
using testing_support::fileExists;
using testing_support::readFile;

namespace {

const uint32_t kCallerFlags = 0x21;
const uint32_t kFlagsFromPrepare = 0x40000;  // what the test's prepareSave adds to the flags
const int32_t kValueA = 0x1234;
const int32_t kValueB = -77;

uint8_t sampleAt(int32_t row, int32_t x) { return static_cast<uint8_t>(row * 31 + x * 7 + 3); }

// The kernel side of one save, and what the filter did with it.
struct Recorder {
    int32_t prepareResult = fltSuccess;
    int32_t failingRowCall = -1;  // the getSaveRow call (0 = first) that returns rowFailure
    int32_t rowFailure = errRead;

    SaveRequest* request = nullptr;
    BitmapDescriptor working;
    std::vector<uint8_t> rowBuffer;
    int finishToken = 0;

    std::vector<std::string> events;  // "prepare", "row N", "finish", "write N of M"
    std::vector<std::string> argumentFaults;
    int32_t rowCalls = 0;
    std::string lastWrite;

    void fault(const std::string& what) { argumentFaults.push_back(what); }
};

Recorder* recorder = nullptr;

int32_t EPS_CALL recordPrepare(BitmapDescriptor* bitmap, BitmapDescriptor** working,
                               int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                               int32_t one, int32_t valueA, int32_t valueB, void** finishToken) {
    Recorder& r = *recorder;
    r.events.push_back("prepare");
    if (bitmap != r.request->bitmap) r.fault("prepareSave: bitmap");
    if (bitsPerPixel != 8) r.fault("prepareSave: bits per pixel");
    if (flags != &r.request->flags) r.fault("prepareSave: not the request's flags");
    if (*flags != (kCallerFlags | kFilterMark)) r.fault("prepareSave: flags value");
    if (one != 1) r.fault("prepareSave: the constant 1");
    if (valueA != kValueA || valueB != kValueB) r.fault("prepareSave: pass-through values");
    *flags |= kFlagsFromPrepare;
    *working = &r.working;
    *rowBuffer = r.rowBuffer.data();
    *finishToken = &r.finishToken;
    return r.prepareResult;
}

int32_t EPS_CALL recordRow(BitmapDescriptor* bitmap, BitmapDescriptor* working, uint8_t* rowBuffer,
                           int32_t row, int32_t one, uint32_t flags, int32_t valueA,
                           int32_t valueB) {
    Recorder& r = *recorder;
    r.events.push_back("row " + std::to_string(row));
    if (bitmap != r.request->bitmap) r.fault("getSaveRow: bitmap");
    if (working != &r.working) r.fault("getSaveRow: working bitmap");
    if (rowBuffer != r.rowBuffer.data()) r.fault("getSaveRow: row buffer");
    if (one != 1) r.fault("getSaveRow: the constant 1");
    if (flags != (kCallerFlags | kFilterMark | kFlagsFromPrepare)) r.fault("getSaveRow: flags");
    if (valueA != kValueA || valueB != kValueB) r.fault("getSaveRow: pass-through values");
    if (r.rowCalls++ == r.failingRowCall) return r.rowFailure;
    for (int32_t x = 0; x < r.working.width; ++x) rowBuffer[x] = sampleAt(row, x);
    return fltSuccess;
}

int32_t EPS_CALL recordFinish(BitmapDescriptor* bitmap, BitmapDescriptor** working, uint32_t* flags,
                              uint8_t** rowBuffer, void** finishToken) {
    Recorder& r = *recorder;
    r.events.push_back("finish");
    if (bitmap != r.request->bitmap) r.fault("finishSave: bitmap");
    if (flags != &r.request->flags) r.fault("finishSave: not the request's flags");
    if (*working != &r.working) r.fault("finishSave: working bitmap");
    if (*rowBuffer != r.rowBuffer.data()) r.fault("finishSave: row buffer");
    if (*finishToken != &r.finishToken) r.fault("finishSave: finish token");
    return fltSuccess;
}

// Open and write routines that note each call and pass it on to the kernel's own.
struct OpenCall {
    std::string fileName;
    int32_t flags;
    int32_t permission;
};
std::vector<OpenCall> openCalls;
KrnIoRoutines kernelIo;

int32_t EPS_CALL tapOpen(const char* fileName, int32_t flags, int32_t permission) {
    openCalls.push_back({fileName, flags, permission});
    return kernelIo.open(fileName, flags, permission);
}

int32_t EPS_CALL tapWrite(int32_t handle, const void* buffer, uint32_t count) {
    int32_t wrote = kernelIo.write(handle, buffer, count);
    recorder->events.push_back("write " + std::to_string(wrote) + " of " + std::to_string(count));
    recorder->lastWrite.assign(static_cast<const char*>(buffer), count);
    return wrote;
}

class HandBuiltSave : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = &record;
        liveBefore = krnTestLiveAllocations();
        handlesBefore = krnTestOpenHandles();
        path = testing_support::scratchFolder() + "/out.eps";
        memset(&source, 0, sizeof source);
        memset(&record.working, 0, sizeof record.working);
        shape(10, 7);
    }
    void TearDown() override {
        untap();
        krnTestResetFaults();
        EXPECT_EQ(krnTestLiveAllocations(), liveBefore) << "every allocation released";
        EXPECT_EQ(krnTestOpenHandles(), handlesBefore) << "the file is closed";
        EXPECT_TRUE(record.argumentFaults.empty()) << record.argumentFaults.front();
        recorder = nullptr;
    }

    // Source size, and the working copy's (the same unless given).
    void shape(int32_t width, int32_t height, int32_t workingWidth = -1,
               int32_t workingHeight = -1) {
        source.width = width;
        source.height = height;
        record.working.width = workingWidth == -1 ? width : workingWidth;
        record.working.height = workingHeight == -1 ? height : workingHeight;
        record.rowBuffer.assign(record.working.width > 0 ? record.working.width + 1 : 1, 0);
    }

    int32_t save(int32_t bitsPerPixel = 8) {
        memset(&request, 0, sizeof request);
        request.fileName = path.c_str();
        request.bitmap = &source;
        request.bitsPerPixel = bitsPerPixel;
        request.flags = kCallerFlags;
        request.valueA = kValueA;
        request.valueB = kValueB;
        request.prepareSave = recordPrepare;
        request.finishSave = recordFinish;
        request.getSaveRow = recordRow;
        record.request = &request;
        return fltSave(&request);
    }

    void tap() {
        krnTestDefaultIo(&kernelIo);
        openCalls.clear();
        OpenRoutine open = tapOpen;
        WriteRoutine write = tapWrite;
        krnExchangeIo(&open, nullptr, &write, nullptr, nullptr);
        tapped = true;
    }
    void untap() {
        if (!tapped) return;
        OpenRoutine open = nullptr;
        WriteRoutine write = nullptr;
        krnExchangeIo(&open, nullptr, &write, nullptr, nullptr);
        tapped = false;
    }

    // The file the writer should make from the test's rows, in the order given.
    std::string expectedFile(const std::vector<int32_t>& rows) const {
        std::string text = readPrologue();
        for (int32_t row : rows) {
            std::vector<uint8_t> samples;
            for (int32_t x = 0; x < record.working.width; ++x) samples.push_back(sampleAt(row, x));
            for (const std::string& line : expectedRowLines(samples)) text += line + "\r\n";
        }
        return text + "%%Trailer\r\nshowpage\r\n";
    }
    std::string readPrologue() const {
        eps_text::Lines lines = splitLines(readFile(path));
        std::string text;
        for (size_t i = 0; i < kPrologueLines && i < lines.lines.size(); ++i) {
            text += lines.lines[i] + "\r\n";
        }
        return text;
    }
    std::vector<int32_t> rowsTopDown(int32_t count) const {
        std::vector<int32_t> rows;
        for (int32_t row = 0; row < count; ++row) rows.push_back(row);
        return rows;
    }
    // The index in the events of the first write that took fewer bytes than asked, or the
    // number of events when none did.
    size_t firstShortWrite() const {
        size_t index = 0;
        for (; index < record.events.size(); ++index) {
            const std::string& event = record.events[index];
            if (event.rfind("write", 0) != 0) continue;
            std::string wrote = event.substr(6, event.find(" of ") - 6);
            if (wrote != event.substr(event.find(" of ") + 4)) break;
        }
        return index;
    }
    // After a short write: it was seen, no row was asked for after it, and the last write
    // ended with the trailer.
    void expectNoRowAfterTheShortWriteAndTheTrailerLast() const {
        const size_t firstShort = firstShortWrite();
        ASSERT_LT(firstShort, record.events.size()) << "a short write was seen";
        for (size_t i = firstShort; i < record.events.size(); ++i) {
            EXPECT_NE(record.events[i].rfind("row", 0), 0u) << "row asked after the short write";
        }
        ASSERT_GE(record.lastWrite.size(), 21u);
        EXPECT_EQ(record.lastWrite.substr(record.lastWrite.size() - 21),
                  "%%Trailer\r\nshowpage\r\n");
    }
    size_t countEvents(const std::string& what) const {
        size_t count = 0;
        for (const std::string& event : record.events) count += event == what;
        return count;
    }

    Recorder record;
    BitmapDescriptor source;
    SaveRequest request;
    std::string path;
    bool tapped = false;
    int32_t liveBefore = 0;
    int32_t handlesBefore = 0;
};

const char kPrologue10x7[] =
    "%!PS-Adobe-3.0 EPSF-3.0\r\n"
    "%%TemplateBox:0 0 10 7\r\n"
    "%%BoundingBox: 0 0 12 8\r\n"
    "%%PageOrigin:0 0\r\n"
    "/width 10 def\r\n"
    "/height 7 def\r\n"
    "/pixwidth 12 def\r\n"
    "/pixheight 8 def\r\n"
    "/picstr width string def\r\n"
    "/dopic {\r\n"
    "gsave\r\n"
    "width height 8\r\n"
    "[width 0 0 height neg 0 height]\r\n"
    "{currentfile picstr readhexstring pop}\r\n"
    "image\r\n"
    "grestore\r\n"
    "} def\r\n"
    "pixwidth pixheight scale\r\n"
    "dopic\r\n";

TEST_F(HandBuiltSave, TenBySevenIsWrittenByteForByte) {
    tap();
    ASSERT_EQ(save(), fltSuccess);
    std::string file = readFile(path);
    ASSERT_EQ(file.substr(0, sizeof kPrologue10x7 - 1), kPrologue10x7);
    EXPECT_EQ(file.substr(sizeof kPrologue10x7 - 1, 22), "030A11181F262D343B42\r\n");
    EXPECT_EQ(file, expectedFile(rowsTopDown(7)));

    ASSERT_EQ(openCalls.size(), 1u);
    EXPECT_EQ(openCalls[0].fileName, path);
    EXPECT_EQ(openCalls[0].flags, 0x8302);
    EXPECT_EQ(openCalls[0].permission, 0x80);
    std::vector<std::string> calls;
    for (const std::string& event : record.events) {
        if (event.rfind("write", 0) != 0) calls.push_back(event);
    }
    std::vector<std::string> expected = {"prepare"};
    for (int32_t row = 0; row < 7; ++row) expected.push_back("row " + std::to_string(row));
    expected.push_back("finish");
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(request.flags, kCallerFlags | kFilterMark | kFlagsFromPrepare);
}

TEST_F(HandBuiltSave, RowsAreCutIntoLinesOf120Digits) {
    const int32_t widths[] = {0, 1, 59, 60, 61, 119, 120, 121, 1000};
    for (int32_t width : widths) {
        SCOPED_TRACE("width " + std::to_string(width));
        shape(width, 3);
        record.events.clear();
        ASSERT_EQ(save(), fltSuccess);
        EXPECT_EQ(readFile(path), expectedFile(rowsTopDown(3)));
    }
    // Spelled out for the two widths around one full line.
    for (int32_t width : {60, 61}) {
        shape(width, 1);
        ASSERT_EQ(save(), fltSuccess);
        eps_text::Lines lines = splitLines(readFile(path));
        ASSERT_TRUE(lines.complete);
        ASSERT_EQ(lines.lines.size(), kPrologueLines + 4);
        EXPECT_EQ(lines.lines[kPrologueLines].size(), 120u);
        EXPECT_EQ(lines.lines[kPrologueLines + 1].size(), width == 60 ? 0u : 2u);
        EXPECT_EQ(lines.lines[kPrologueLines + 2], "%%Trailer");
    }
}

TEST_F(HandBuiltSave, RowOrderTwoWritesTheLastRowFirst) {
    shape(5, 4);
    source.rowOrder = kRowOrderBottomUp;
    ASSERT_EQ(save(), fltSuccess);
    EXPECT_EQ(readFile(path), expectedFile({3, 2, 1, 0}));
    std::vector<std::string> expected = {"prepare", "row 3", "row 2", "row 1", "row 0", "finish"};
    EXPECT_EQ(record.events, expected);
}

TEST_F(HandBuiltSave, WorkingCopySizeGivesTheSamplesAndSourceSizeThePicture) {
    // Rows come from the source height; samples per row and the grid from the working copy.
    shape(8, 3, 5, 2);
    ASSERT_EQ(save(), fltSuccess);
    std::vector<std::string> lines = splitLines(readFile(path)).lines;
    EXPECT_EQ(lines[1], "%%TemplateBox:0 0 5 2");
    EXPECT_EQ(lines[2], "%%BoundingBox: 0 0 10 3");
    EXPECT_EQ(readFile(path), expectedFile(rowsTopDown(3)));
}

struct SizeCase {
    int32_t sourceWidth, sourceHeight, workingWidth, workingHeight;
    const char* templateBox;
    const char* boundingBox;
    const char* pixwidth;
    const char* pixheight;
};

TEST_F(HandBuiltSave, SizesAreFormattedWithoutOverflow) {
    const SizeCase cases[] = {
        {3, 4, 3, 4, "0 0 3 4", "0 0 3 5", "3", "5"},
        {0, 1, 0, 1, "0 0 0 1", "0 0 0 1", "0", "1"},
        {1717986918, 1717986919, 2, 2, "0 0 2 2", "0 0 2147483647 2147483648", "2147483647",
         "2147483648"},
        {INT_MAX, INT_MAX, 1, 1, "0 0 1 1", "0 0 2684354558 2684354558", "2684354558",
         "2684354558"},
        // Negative sizes are shown signed in the bounding box, unsigned everywhere else.
        {-10, 1, -2, -3, "0 0 4294967294 4294967293", "0 0 -12 1", "4294967284", "1"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.boundingBox);
        shape(c.sourceWidth, c.sourceHeight, c.workingWidth, c.workingHeight);
        record.failingRowCall = 0;  // stop after the prologue: the source may be vast
        record.rowCalls = 0;
        ASSERT_EQ(save(), errRead);
        std::vector<std::string> lines = splitLines(readFile(path)).lines;
        ASSERT_EQ(lines.size(), kPrologueLines);
        EXPECT_EQ(lines[1], std::string("%%TemplateBox:") + c.templateBox);
        EXPECT_EQ(lines[2], std::string("%%BoundingBox: ") + c.boundingBox);
        EXPECT_EQ(lines[4],
                  "/width " + std::to_string(static_cast<uint32_t>(c.workingWidth)) + " def");
        EXPECT_EQ(lines[5],
                  "/height " + std::to_string(static_cast<uint32_t>(c.workingHeight)) + " def");
        EXPECT_EQ(lines[6], std::string("/pixwidth ") + c.pixwidth + " def");
        EXPECT_EQ(lines[7], std::string("/pixheight ") + c.pixheight + " def");
    }
}

TEST_F(HandBuiltSave, NegativeWorkingWidthGivesEmptyRows) {
    shape(4, 2, -5, 2);
    ASSERT_EQ(save(), fltSuccess);
    std::vector<std::string> lines = splitLines(readFile(path)).lines;
    ASSERT_EQ(lines.size(), kPrologueLines + 4);
    EXPECT_EQ(lines[kPrologueLines], "");
    EXPECT_EQ(lines[kPrologueLines + 1], "");
}

TEST_F(HandBuiltSave, OnlyEightBitsPerPixelIsAccepted) {
    for (int32_t bitsPerPixel : {1, 4, 24, 32, 0, -8}) {
        EXPECT_EQ(save(bitsPerPixel), errBitsPerPixel) << bitsPerPixel;
        EXPECT_TRUE(record.events.empty()) << "nothing prepared";
        EXPECT_EQ(request.flags, kCallerFlags) << "flags untouched";
        EXPECT_FALSE(fileExists(path)) << "no file";
    }
}

TEST_F(HandBuiltSave, StatusOfPrepareSave) {
    // Below 1: finished at once, no file. Above 1: the save goes on, and with no rows that
    // value is the result.
    for (int32_t result : {0, -1, -9, -12345}) {
        record.events.clear();
        record.prepareResult = result;
        EXPECT_EQ(save(), result);
        EXPECT_EQ(record.events, (std::vector<std::string>{"prepare", "finish"}));
        EXPECT_FALSE(fileExists(path));
    }
    record.prepareResult = 3;
    shape(4, 0, 4, 0);
    EXPECT_EQ(save(), 3);
    EXPECT_EQ(readFile(path), expectedFile({}));
    shape(4, 2);
    EXPECT_EQ(save(), fltSuccess) << "with rows the last getSaveRow result is returned";
}

TEST_F(HandBuiltSave, FileThatCannotBeCreated) {
    path = testing_support::scratchFolder() + "/no such folder/out.eps";
    EXPECT_EQ(save(), errCreate);
    EXPECT_EQ(record.events, (std::vector<std::string>{"prepare", "finish"}));
    krnTestFailOpen(1);
    path = testing_support::scratchFolder() + "/out.eps";
    EXPECT_EQ(save(), errCreate);
    EXPECT_FALSE(fileExists(path));
}

TEST_F(HandBuiltSave, NoMemoryForTheTextBuffer) {
    krnTestFailAllocation(1);
    EXPECT_EQ(save(), errNoMemory);
    EXPECT_EQ(readFile(path), "%!PS-Adobe-3.0 EPSF-3.0\r\n") << "the first line only";
    EXPECT_EQ(record.events, (std::vector<std::string>{"prepare", "finish"}));
}

TEST_F(HandBuiltSave, FailingRowEndsTheFileWithoutTrailer) {
    shape(70, 5);
    for (int32_t failing : {0, 2, 4}) {
        for (int32_t status : {0, 2, int32_t{errRead}, -100}) {
            SCOPED_TRACE("call " + std::to_string(failing) + " gives " + std::to_string(status));
            record.events.clear();
            record.rowCalls = 0;
            record.failingRowCall = failing;
            record.rowFailure = status;
            EXPECT_EQ(save(), status);
            std::string expected = expectedFile(rowsTopDown(failing));
            expected.resize(expected.size() - strlen("%%Trailer\r\nshowpage\r\n"));
            EXPECT_EQ(readFile(path), expected) << "the rows before it, no trailer";
            EXPECT_EQ(record.events.back(), "finish");
            EXPECT_EQ(countEvents("finish"), 1u);
            EXPECT_EQ(record.rowCalls, failing + 1) << "no row after the failing one";
        }
    }
}

// A file of several output buffers is the line rule throughout: rows that fit what is left of
// the buffer are formatted whole, a row that reaches past it line by line around the flush
// (mid-row, at a line end or on the last short line).
TEST_F(HandBuiltSave, TextOfSeveralBuffersFollowsTheLineRule) {
    const struct { int32_t width, height; } shapes[] = {{3000, 200}, {1001, 1100}, {61, 9000}};
    for (const auto& c : shapes) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        shape(c.width, c.height);
        ASSERT_EQ(save(), fltSuccess);
        const std::string file = readFile(path);
        const std::string expected = expectedFile(rowsTopDown(c.height));
        ASSERT_GT(file.size(), size_t{kOutputBufferSize});
        ASSERT_EQ(file.size(), expected.size());
        const auto difference = std::mismatch(file.begin(), file.end(), expected.begin());
        EXPECT_TRUE(difference.first == file.end())
            << "first difference at byte " << difference.first - file.begin();
    }
}

// After a short write: -5, nothing more of the rows, the trailer still attempted. Limits fall in
// the first line, the prologue, the rows (also in the middle of a long row and on a row end)
// and the trailer.
TEST_F(HandBuiltSave, ShortWriteStopsTheRowsAndKeepsTheTrailer) {
    shape(3000, 200);  // about 1.2 MB of text: several full output buffers
    ASSERT_EQ(save(), fltSuccess);
    const std::string whole = readFile(path);
    const size_t rowText = 6000 + 2 * 51;
    const std::string lastPrologueLines = "pixwidth pixheight scale\r\ndopic\r\n";
    const size_t prologue = whole.find(lastPrologueLines) + lastPrologueLines.size();
    ASSERT_EQ(whole.size(), prologue + 200 * rowText + 21);

    const int64_t limits[] = {0,
                              10,
                              25,
                              300,
                              static_cast<int64_t>(prologue + rowText),
                              static_cast<int64_t>(prologue + 50 * rowText + 3000),
                              static_cast<int64_t>(kOutputBufferSize) + 1,
                              static_cast<int64_t>(whole.size()) - 21,
                              static_cast<int64_t>(whole.size()) - 1};
    tap();
    for (int64_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        record.events.clear();
        record.rowCalls = 0;
        krnTestLimitWrites(limit);
        EXPECT_EQ(save(), errWrite);
        krnTestResetFaults();
        EXPECT_EQ(readFile(path), whole.substr(0, static_cast<size_t>(limit)));
        EXPECT_EQ(record.events.back(), "finish");

        expectNoRowAfterTheShortWriteAndTheTrailerLast();
    }
    krnTestLimitWrites(static_cast<int64_t>(whole.size()));
    EXPECT_EQ(save(), fltSuccess) << "a limit the file fits in is no short write";
    EXPECT_EQ(readFile(path), whole);
}

// A short write outranks a row that fails after it: the save is -5, no row is asked for once
// the short write has been seen, and the trailer is still written. The prologue reaches the
// file before the first row is asked for, so a limit inside it stops the save before any row.
TEST_F(HandBuiltSave, ShortWriteBeforeAFailingRowIsAWriteError) {
    struct Case {
        int32_t width, height;
        bool fromRows;           // the limit counts from the first row's text, not the file's start
        int64_t limit;           // bytes the disk takes
        int32_t failingRowCall;  // the getSaveRow call that fails
        int32_t rowCalls;        // how many are made; -1: some, none after the short write
    };
    const Case cases[] = {
        {10, 3, false, 0, 0, 0},            // in the first line
        {10, 3, false, 100, 0, 0},          // in the prologue, the first row failing
        {10, 3, false, 100, 2, 0},          // in the prologue, a later row failing
        {10, 3, true, -1, 1, 0},            // the prologue's last byte
        {10, 3, true, 5, 2, 3},             // in the first row: the small file's rows are one write
        {10, 3, true, 22, 2, 3},            // the first row whole, the second short
        {3000, 400, true, 60000, 300, -1},  // in the rows of a file of several writes
    };
    tap();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", limit " +
                     std::to_string(c.limit) + (c.fromRows ? " after the prologue" : "") +
                     ", failing row call " + std::to_string(c.failingRowCall));
        shape(c.width, c.height);
        record.failingRowCall = -1;
        ASSERT_EQ(save(), fltSuccess);
        const std::string whole = readFile(path);
        const std::string lastPrologueLines = "pixwidth pixheight scale\r\ndopic\r\n";
        const auto prologue =
            static_cast<int64_t>(whole.find(lastPrologueLines) + lastPrologueLines.size());
        const int64_t limit = c.fromRows ? prologue + c.limit : c.limit;
        record.events.clear();
        record.rowCalls = 0;
        record.failingRowCall = c.failingRowCall;
        krnTestLimitWrites(limit);
        EXPECT_EQ(save(), errWrite);
        krnTestResetFaults();
        EXPECT_EQ(readFile(path), whole.substr(0, static_cast<size_t>(limit)));
        if (c.rowCalls >= 0) {
            EXPECT_EQ(record.rowCalls, c.rowCalls);
        } else {
            EXPECT_LT(record.rowCalls, c.failingRowCall) << "the failing row was never reached";
        }
        expectNoRowAfterTheShortWriteAndTheTrailerLast();
        EXPECT_EQ(record.events.back(), "finish");
    }
}

// A close can be where the system first says the data could not be stored: a write error,
// after a whole file and after a failing row alike. Without a text buffer the save still
// reports the memory, as it does when the first line was written short.
TEST_F(HandBuiltSave, AFailingCloseIsAWriteError) {
    shape(10, 3);
    ASSERT_EQ(save(), fltSuccess);  // the prologue the expected files take from the file
    struct Case {
        int32_t failingRowCall;
        bool noTextBuffer;
        int32_t status;
        std::string file;
    };
    std::string withoutTrailer = expectedFile(rowsTopDown(1));
    withoutTrailer.resize(withoutTrailer.size() - strlen("%%Trailer\r\nshowpage\r\n"));
    const Case cases[] = {
        {-1, false, errWrite, expectedFile(rowsTopDown(3))},
        {1, false, errWrite, withoutTrailer},
        {-1, true, errNoMemory, "%!PS-Adobe-3.0 EPSF-3.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("failing row call " + std::to_string(c.failingRowCall));
        record.rowCalls = 0;
        record.failingRowCall = c.failingRowCall;
        if (c.noTextBuffer) krnTestFailAllocation(1);
        krnTestFailClose(1);
        EXPECT_EQ(save(), c.status);
        EXPECT_EQ(krnTestFaultPending(), 0) << "the file was closed";
        krnTestResetFaults();
        EXPECT_EQ(readFile(path), c.file);
    }
    record.failingRowCall = -1;
    EXPECT_EQ(save(), fltSuccess) << "a close that succeeds";
}

}  // namespace
