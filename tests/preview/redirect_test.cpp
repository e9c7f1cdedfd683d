// The binary EPS branches with a scripted sibling in place of ZIRAZ60I: what the sibling sees
// through the redirect routines, the kernel's routines restored on every path, the statuses of
// the failure paths, and the serialised exchange.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/testing.h"
#include "module/entries.h"
#include "module/module.h"
#include "module/testing.h"
#include "preview/preview.h"
#include "preview/redirect.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/preview_fixtures.h"

using namespace preview_fixtures;
using testing_support::writeScratchFile;

namespace {

// The scripted sibling: the module frame finds these through the fake platform.
struct Script {
    // Clearing these makes scriptEntry answer null, as if the library lacked that entry. They take
    // effect at the next attach, when the entries are looked up.
    bool hasInfo = true;
    bool hasLoad = true;
    std::function<int32_t(FileInfoRequest*)> info;
    std::function<int32_t(LoadRequest*)> load;
};
Script script;
// Atomic because the serialisation test reaches the scripted entries from several threads.
std::atomic<int> scriptCalls{0};

// The module needs a plain function address, so this forwards to the std::function a test has set,
// which may capture locals. With none set it just reports success.
int32_t EPS_CALL scriptInfo(FileInfoRequest* request) {
    ++scriptCalls;
    return script.info ? script.info(request) : fltSuccess;
}
int32_t EPS_CALL scriptLoad(LoadRequest* request) {
    ++scriptCalls;
    return script.load ? script.load(request) : fltSuccess;
}

void* scriptEntry(const char* name) {
    if (strcmp(name, "fltInfo") == 0 && script.hasInfo) return reinterpret_cast<void*>(scriptInfo);
    if (strcmp(name, "fltLoad") == 0 && script.hasLoad) return reinterpret_cast<void*>(scriptLoad);
    return nullptr;
}

// Byte `i` of the numbered test files: a pattern that tells positions apart.
char patternByte(uint32_t i) { return static_cast<char>((i * 7 + i / 251) & 0xFF); }

// A binary EPS of `size` bytes whose header names the given TIFF section and whose other bytes
// follow patternByte.
std::string numberedEps(uint32_t tiffOffset, uint32_t tiffLength, uint32_t size) {
    std::string bytes = binaryEpsHeader(30, 0, tiffOffset, tiffLength);
    // Filling starts after the 30 header bytes. The named section is not checked against size, so
    // a header can promise more than the file holds.
    for (uint32_t i = static_cast<uint32_t>(bytes.size()); i < size; ++i) bytes += patternByte(i);
    return bytes;
}

// Gives -1 when nothing could be read, which no byte value equals. A successful read moves the
// position on by one, which the relative seek steps have to allow for.
int32_t readByteAt(int32_t handle) {
    uint8_t byte = 0;
    return krnRead(handle, &byte, 1) == 1 ? byte : -1;
}

// Attaches the module to a fake platform whose library entries are the scripted ones, and compares
// the kernel with its state after the attach once a test ends.
class Redirect : public ::testing::Test {
protected:
    void SetUp() override {
        script = Script{};
        scriptCalls = 0;
        testing_support::fakePlatform() = testing_support::FakePlatform{};
        testing_support::fakePlatform().modulePath = "/filters/EPSFILT.DLL";
        // Must be set before processAttach, which looks the entries up and keeps them.
        testing_support::fakePlatform().entry = scriptEntry;
        // The previous thread's block is gone with the frame's last detach.
        testing_support::fakeSlotValue = nullptr;
        useModulePlatform(&testing_support::fakeModulePlatform());
        ASSERT_EQ(processAttach(), 1);
        // Taken after the attach, so the thread's block belongs to the baseline. The teardown
        // therefore compares before it detaches.
        before = KernelState();
        krnTestCurrentIo(&ioBefore);
    }
    void TearDown() override {
        krnTestResetFaults();
        before.expectUnchanged();
        processDetach();
        useModulePlatform(nullptr);
    }

    // fltInfo on a file holding `content`.
    int32_t describe(const std::string& content) {
        std::string path = writeScratchFile("redirect.eps", content);
        int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
        EXPECT_GE(handle, 0);
        FileInfoRequest request = infoRequest(handle, &description);
        int32_t status = fltInfo(&request);
        krnClose(handle);
        return status;
    }

    // previewLoad on a file holding `content`, as fltLoad does for format code 63.
    int32_t load(const std::string& content) {
        // The path is kept in a member because the request holds just a pointer into it.
        loadPath = writeScratchFile("redirect-load.eps", content);
        memset(&loadRequest, 0, sizeof loadRequest);
        loadRequest.fileName = loadPath.c_str();
        // Called directly, so no describe callback runs first and the status comes from
        // previewLoad alone.
        return previewLoad(&loadRequest, siblingLoadEntry());
    }

    FileDescription description;
    LoadRequest loadRequest;
    std::string loadPath;
    KrnIoRoutines ioBefore;
    KernelState before;
};

// What the sibling sees with TIFF offset 1000 and length 5000: each step seeks and then reads
// the byte there.
struct SeekStep {
    int32_t offset, origin;
    int32_t reported;       // what krnSeek returns to the sibling
    uint32_t filePosition;  // where the next byte is read in the EPS file
};
// The steps run in order and the reads between them count. After the third step the position is
// 6000 and the read makes it 6001, so -4990 leads to 1011, reported as 1011 - 1000 = 11. Seeks
// from the end land on the section's end whatever the offset. The last step shows that a target
// before the section is allowed while it stays inside the file: 1000 - 970 = 30.
const SeekStep kSeekSteps[] = {
    {0, kSeekStart, 0, 1000},        {0, kSeekEnd, 5000, 6000},    {10, kSeekEnd, 5000, 6000},
    {-4990, kSeekCurrent, 11, 1011}, {123, kSeekStart, 123, 1123}, {-999, kSeekEnd, 5000, 6000},
    {-970, kSeekStart, -970, 30},
};

TEST_F(Redirect, SiblingSeesTheTiffSectionAsTheWholeFile) {
    KrnIoRoutines during;
    std::vector<int32_t> reported, bytes;
    // -2 means the script never got there, as -1 is already what a failed read or seek gives.
    int32_t openedHandle = -2, openedByte = -2, closeResult = -2, afterClose = -2;
    script.info = [&](FileInfoRequest* request) {
        // Has to be captured inside the call, since the kernel's own routines are back by the time
        // fltInfo returns.
        krnTestCurrentIo(&during);
        for (const SeekStep& step : kSeekSteps) {
            reported.push_back(krnSeek(request->handle, step.offset, step.origin));
            bytes.push_back(readByteAt(request->handle));
        }
        openedHandle = krnOpen("any name at all", kOpenReadFlags, kOpenReadPermission);
        // The seek steps left the position elsewhere, so reading byte 1000 here proves that the
        // redirected open moves to the section's start.
        openedByte = readByteAt(openedHandle);
        closeResult = krnClose(openedHandle);
        afterClose = krnSeek(request->handle, 0, kSeekStart);
        request->description->width = 31;
        request->description->height = 17;
        request->description->bitsPerPixel = 24;
        request->description->imageSize = 1632;
        strcpy(request->description->compressionName, "Scripted");
        // A code of the sibling's own, which fltInfo must replace with formatEpsPreview while
        // passing the other fields on.
        request->description->formatCode = 5;
        return fltSuccess;
    };
    // The section ends at 6000 and the file at 7000, so a seek to the real end of the file would
    // be told apart from one to the section's end.
    ASSERT_EQ(describe(numberedEps(1000, 5000, 7000)), fltSuccess);

    EXPECT_EQ(during.open, redirOpen);
    EXPECT_EQ(during.seek, redirSeek);
    EXPECT_EQ(during.close, redirClose);
    EXPECT_EQ(during.read, ioBefore.read) << "reads are not redirected";
    EXPECT_EQ(during.write, ioBefore.write);
    // Fatal on purpose: the loop below indexes the expected steps by this count.
    ASSERT_EQ(reported.size(), std::size(kSeekSteps));
    for (size_t i = 0; i < reported.size(); ++i) {
        EXPECT_EQ(reported[i], kSeekSteps[i].reported) << "step " << i;
        EXPECT_EQ(bytes[i], static_cast<uint8_t>(patternByte(kSeekSteps[i].filePosition)))
            << "step " << i;
    }
    EXPECT_GE(openedHandle, 0) << "an open inside the section gives the EPS file's handle";
    EXPECT_EQ(openedByte, static_cast<uint8_t>(patternByte(1000)));
    EXPECT_EQ(closeResult, 0);
    EXPECT_EQ(afterClose, 0) << "the redirected close leaves the file open";

    EXPECT_EQ(description.formatCode, formatEpsPreview);
    EXPECT_EQ(description.width, 31);
    EXPECT_EQ(description.height, 17);
    EXPECT_EQ(description.bitsPerPixel, 24);
    EXPECT_EQ(description.imageSize, 1632);
    EXPECT_STREQ(description.compressionName, "Scripted");
}

TEST_F(Redirect, RoutinesRefuseTargetsOutsideTheFile) {
    std::string path = writeScratchFile("bounds.eps", numberedEps(1000, 5000, 7000));
    int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    ASSERT_GE(handle, 0);
    // The routines find their section through the calling thread's block, so filling it by hand
    // lets them be called without a sibling.
    RedirectBlock* block = threadRedirectBlock();
    ASSERT_NE(block, nullptr);
    KrnIoRoutines kernel;
    krnTestCurrentIo(&kernel);
    *block = RedirectBlock{handle, 5000, 1000, kernel.open, kernel.seek, kernel.close};
    // An arbitrary place to stand, so that any movement by a refused seek is noticed.
    krnSeek(handle, 77, kSeekStart);
    // The section offset of 1000 is added to the target. INT32_MAX - 999 would pass the largest
    // position by one, and -1001 would end at -1, so both sums must be refused before the kernel
    // seeks.
    const int32_t refused[][2] = {{INT32_MAX, kSeekStart},
                                  {INT32_MAX - 999, kSeekStart},
                                  {-1001, kSeekStart},
                                  {INT32_MIN, kSeekStart}};
    for (const auto& c : refused) {
        // The handle argument is not a real one: the routine works on the handle in the block.
        EXPECT_EQ(redirSeek(-5, c[0], c[1]), -1) << c[0];
        EXPECT_EQ(krnSeek(handle, 0, kSeekCurrent), 77) << "nothing moved";
    }
    EXPECT_EQ(redirSeek(-5, INT32_MAX - 1000, kSeekStart), INT32_MAX - 1000)
        << "the last position the kernel can name is still reached";
    // Name and flags are ignored. The block's handle comes back, placed at the section's start.
    EXPECT_EQ(redirOpen(nullptr, 0, 0), handle);
    EXPECT_EQ(krnSeek(handle, 0, kSeekCurrent), 1000);
    EXPECT_EQ(redirClose(handle), 0);
    // The redirected close above left the file open, so it still has to be closed here.
    krnClose(handle);
}

TEST_F(Redirect, HeadersWithoutAUsableSectionAreNotRecognized) {
    struct Case {
        uint32_t offset, length;
        int32_t status;
    };
    // Offset 0 means no section, whatever the length. Otherwise offset plus length may not pass
    // 0x7FFFFFFF: with offset 1000, a length of 0x7FFFFFFF - 999 ends one past it and 0x7FFFFFFF -
    // 1000 exactly on it. The file has just 64 bytes, so the accepted cases also show that its
    // real size is not compared.
    const Case cases[] = {
        {0, 100, fltNotRecognized},
        {0, 0, fltNotRecognized},
        {0x7FFFFFFF, 1, fltNotRecognized},
        {0x80000000u, 0, fltNotRecognized},
        {0xFFFFFFFFu, 0xFFFFFFFFu, fltNotRecognized},
        {1000, 0x7FFFFFFFu - 999, fltNotRecognized},
        {1000, 0x7FFFFFFFu - 1000, fltSuccess},  // ends exactly at the largest position
        {0x7FFFFFFF, 0, fltSuccess},
    };
    for (const Case& c : cases) {
        scriptCalls = 0;
        EXPECT_EQ(describe(numberedEps(c.offset, c.length, 64)), c.status)
            << c.offset << "+" << c.length;
        EXPECT_EQ(scriptCalls, c.status == fltSuccess ? 1 : 0);
        scriptCalls = 0;
        int32_t loaded = load(numberedEps(c.offset, c.length, 64));
        // The same header gives a different status here: describing says the file is not
        // recognised, loading reports a format error.
        EXPECT_EQ(loaded, c.status == fltSuccess ? fltSuccess : errFormat) << c.offset;
        EXPECT_EQ(scriptCalls, c.status == fltSuccess ? 1 : 0);
    }
}

TEST_F(Redirect, SiblingAnswersAndMissingEntries) {
    struct Case {
        bool hasEntry;
        int32_t answer;
        int32_t infoStatus, loadStatus;
    };
    // Describing turns any sibling answer but success into fltNotRecognized, while loading hands
    // the answer back unchanged, even 0 or 2. A missing entry gives each path its own failure
    // status.
    const Case cases[] = {
        {true, fltSuccess, fltSuccess, fltSuccess},
        {true, 0, fltNotRecognized, 0},
        {true, -7, fltNotRecognized, -7},
        {true, 2, fltNotRecognized, 2},
        {true, -12345, fltNotRecognized, -12345},
        {false, fltSuccess, fltNotRecognized, errFormat},
    };
    const std::string eps = numberedEps(100, 200, 400);
    for (const Case& c : cases) {
        script.hasInfo = script.hasLoad = c.hasEntry;
        processDetach();  // the sibling's entries are looked up at attach
        ASSERT_EQ(processAttach(), 1);
        LoadRequest* seenRequest = nullptr;
        int32_t byteAtOpen = -2;
        script.info = [&](FileInfoRequest*) { return c.answer; };
        script.load = [&](LoadRequest* request) {
            seenRequest = request;
            int32_t handle = krnOpen(request->fileName, kOpenReadFlags, kOpenReadPermission);
            byteAtOpen = readByteAt(handle);
            krnClose(handle);
            return c.answer;
        };
        scriptCalls = 0;
        EXPECT_EQ(describe(eps), c.infoStatus) << c.hasEntry << " " << c.answer;
        // The 0 comes from infoRequest clearing the description, so a failed describe must not set
        // a format code.
        EXPECT_EQ(description.formatCode, c.infoStatus == fltSuccess ? formatEpsPreview : 0);
        EXPECT_EQ(load(eps), c.loadStatus) << c.hasEntry << " " << c.answer;
        EXPECT_EQ(scriptCalls, c.hasEntry ? 2 : 0);
        if (c.hasEntry) {
            EXPECT_EQ(seenRequest, &loadRequest) << "the sibling gets the request itself";
            // The header puts the section at 100, so the sibling's own open must start reading
            // there and not at the EPS header.
            EXPECT_EQ(byteAtOpen, static_cast<uint8_t>(patternByte(100)));
        }
        // The detach and attach in this round give up one block and make another, so the counts
        // from the setup still hold.
        before.expectUnchanged();
    }
}

TEST_F(Redirect, LoadFailsBeforeTheSiblingRuns) {
    // 29 bytes is one short of the header.
    EXPECT_EQ(load(numberedEps(100, 200, 400).substr(0, 29)), errRead) << "header cut short";
    // Here the file is whole but the kernel delivers 29 bytes, so a short read must be caught by
    // its count and not by the file's size.
    krnTestLimitReads(29);
    EXPECT_EQ(load(numberedEps(100, 200, 400)), errRead) << "header read short";
    krnTestResetFaults();
    memset(&loadRequest, 0, sizeof loadRequest);
    loadRequest.fileName = "/no/such/folder/picture.eps";
    EXPECT_EQ(previewLoad(&loadRequest, siblingLoadEntry()), errOpen);
    EXPECT_EQ(scriptCalls, 0);
}

TEST_F(Redirect, NoBlockMeansNoMemory) {
    const std::string eps = numberedEps(100, 200, 400);
    threadDetach();            // this thread's block goes; the next use must allocate one
    krnTestFailAllocation(2);  // the working buffer is the first allocation, the block the second
    EXPECT_EQ(describe(eps), errNoMemory);
    threadDetach();
    // Loading allocates no working buffer before the block, so the block is the first allocation
    // here and not the second.
    krnTestFailAllocation(1);
    EXPECT_EQ(load(eps), errNoMemory);
    EXPECT_EQ(scriptCalls, 0);
    krnTestResetFaults();
    // This also makes the block that the setup counted; without it the teardown would find one
    // allocation too few.
    EXPECT_EQ(describe(eps), fltSuccess) << "a block is made once memory is back";
}

TEST_F(Redirect, SiblingCallsAreSerialisedAcrossThreads) {
    std::atomic<int> inside{0}, mostInside{0};
    script.info = [&](FileInfoRequest* request) {
        int now = ++inside;
        // Raises the recorded maximum without a lock. A failed exchange reloads seen, and the loop
        // stops once another thread has stored a value at least as high.
        for (int seen = mostInside.load();
             now > seen && !mostInside.compare_exchange_weak(seen, now);) {
        }
        // Stays inside long enough for the other threads to arrive, so missing serialisation would
        // show as a count above 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Position 0 is reported when this thread's own redirection is in force; the routines are
        // shared by the whole kernel, so overlapping calls could disturb it.
        int32_t position = krnSeek(request->handle, 0, kSeekStart);
        --inside;
        return position == 0 ? fltSuccess : 0;
    };
    std::string path = writeScratchFile("serial.eps", numberedEps(100, 200, 400));
    std::atomic<int> recognised{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
                // Each call uses a description of its own, since the fixture's member would be
                // written by four threads at once.
                FileDescription own;
                FileInfoRequest request = infoRequest(handle, &own);
                if (fltInfo(&request) == fltSuccess && own.formatCode == formatEpsPreview)
                    ++recognised;
                krnClose(handle);
            }
            threadDetach();  // what the slot's destructor does for a real thread
        });
    }
    // The joins must come before the counters are read and before the locals the threads capture
    // go away. Four threads with five calls each give 20.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(recognised.load(), 20);
    EXPECT_EQ(mostInside.load(), 1) << "one sibling call at a time";
}

TEST_F(Redirect, NestedCallOnTheSameThreadKeepsTheOuterSection) {
    std::string innerPath = writeScratchFile("inner.eps", numberedEps(2000, 100, 2200));
    // Opened before the outer call, because an open made inside the script would be redirected and
    // return the outer file's handle.
    int32_t innerHandle = krnOpen(innerPath.c_str(), kOpenReadFlags, kOpenReadPermission);
    ASSERT_GE(innerHandle, 0);
    int depth = 0;
    int32_t innerStatus = -2, outerReport = -2, outerByte = -2;
    script.info = [&](FileInfoRequest* request) {
        // Answers the inner call, so the nesting stops at one level.
        if (depth > 0) return fltNotRecognized;
        ++depth;
        FileDescription innerDescription;
        FileInfoRequest inner = infoRequest(innerHandle, &innerDescription);
        // Runs while this thread is still inside the outer exchange, so the serialisation must let
        // the same thread in again instead of waiting for itself.
        innerStatus = fltInfo(&inner);
        --depth;
        outerReport = krnSeek(request->handle, 5, kSeekStart);
        // 1000 + 5 = 1005 shows that the outer section is back in force; with the inner one left
        // in place the read would be at 2005.
        outerByte = readByteAt(request->handle);
        return fltSuccess;
    };
    EXPECT_EQ(describe(numberedEps(1000, 500, 1600)), fltSuccess);
    EXPECT_EQ(innerStatus, fltNotRecognized);
    EXPECT_EQ(scriptCalls, 2) << "the inner file reached the sibling too";
    EXPECT_EQ(outerReport, 5);
    EXPECT_EQ(outerByte, static_cast<uint8_t>(patternByte(1005)));
    // Closed after the outer call has returned, since inside the script the redirected close would
    // leave the file open.
    krnClose(innerHandle);
}

}  // namespace
