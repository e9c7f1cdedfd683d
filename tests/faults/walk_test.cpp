// Fault walks: every allocation, every open, every byte of reading and every byte of writing of
// a full describe, load and save is made to fail in turn, and so is every seek, read, write and
// close outright (-1) and the bitmap's pixel storage. Each run must return the documented
// status and leave the kernel as it was: no block leaked, no handle open, the kernel's current
// I/O routines restored. A clean run first counts what there is to walk over. Last, faults on
// one thread while others describe, load and save must leave the others' results alone.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/calls.h"
#include "support/files.h"
#include "support/kernel_state.h"
#include "support/samples.h"

namespace {

using testing_support::SampleImage;

krn::Filter& filter() {
    static krn::Filter instance(testing_support::filterModulePath());
    return instance;
}

using Outcome = testing_support::CallOutcome;
using testing_support::isOneOf;

Outcome describeOnce(const std::string& file) {
    return testing_support::describeCounted(filter(), file);
}

Outcome loadOnce(const std::string& file) { return testing_support::loadCounted(filter(), file); }

std::string joined(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& row : rows) all += row;
    return all;
}

// A fault that a kernel call of one kind can be made to give: the n-th such call from now fails.
struct CallFault {
    const char* name;
    void (*arm)(int64_t n);
};

const CallFault kSeekFault = {"failing seek", krnTestFailSeek};
const CallFault kReadFault = {"failing read", krnTestFailRead};
const CallFault kWriteFault = {"failing write", krnTestFailWrite};
const CallFault kCloseFault = {"failing close", krnTestFailClose};
const CallFault kPixelFault = {"no pixel storage", krnTestFailPixelStorage};

// Runs `run(n)` with the n-th call failing, for n = 1, 2, ... until a run makes fewer such
// calls than n (the fault is still waiting when it ends). Returns the number of calls walked.
// The faults hit the calling thread's calls only, so other threads may go on meanwhile.
template <typename Run>
int64_t walkEachCall(const CallFault& fault, Run run) {
    const int64_t bound = 1000000;  // far more calls than any walked entry makes
    for (int64_t n = 1; n <= bound; ++n) {
        krnTestConfineFaultsToThisThread();
        fault.arm(n);
        run(n);
        const bool pending = krnTestFaultPending() != 0;
        krnTestResetFaults();
        if (pending) return n - 1;
    }
    ADD_FAILURE() << fault.name << ": the calls never ran out";
    return bound;
}

struct LoadCase {
    const char* name;
    bool preview;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

SampleImage sampleFor(const LoadCase& c) {
    return c.preview ? testing_support::binaryEpsWithPreview(c.width, c.height)
                     : testing_support::postScriptImage(c.width, c.height, c.bitsPerPixel);
}

// Describes the sample cleanly first; the walks then fail one step at a time.
class DescribeWalk : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(filter());
        sample = sampleFor(GetParam());
        file =
            testing_support::writeScratchFile(std::string("walk-") + GetParam().name, sample.file);
        before = testing_support::kernelState();
        cleanDescribe = describeOnce(file);
        ASSERT_EQ(cleanDescribe.status, fltSuccess);
        EXPECT_EQ(cleanDescribe.description.formatCode,
                  GetParam().preview ? formatEpsPreview : formatEpsImage);
        EXPECT_EQ(cleanDescribe.description.width, sample.width);
        EXPECT_EQ(cleanDescribe.description.height, sample.height);
        EXPECT_EQ(cleanDescribe.description.bitsPerPixel, sample.bitsPerPixel);
        ASSERT_EQ(testing_support::compareKernelState(before, testing_support::kernelState()), "");
    }
    void TearDown() override { krnTestResetFaults(); }

    // What must hold after every faulted call.
    void expectRestored(const char* what, int64_t step) {
        EXPECT_EQ(testing_support::compareKernelState(before, testing_support::kernelState()), "")
            << what << " " << step;
    }

    SampleImage sample;
    std::string file;
    testing_support::KernelState before{};
    Outcome cleanDescribe{};
};

// Loads the sample cleanly as well, and checks the rows are the file's samples.
class LoadWalk : public DescribeWalk {
protected:
    void SetUp() override {
        DescribeWalk::SetUp();
        if (HasFatalFailure()) return;
        cleanLoad = loadOnce(file);
        ASSERT_EQ(cleanLoad.status, fltSuccess);
        EXPECT_EQ(cleanLoad.rows, joined(sample.rows));
        ASSERT_EQ(testing_support::compareKernelState(before, testing_support::kernelState()), "");
    }

    Outcome cleanLoad{};
};

TEST_P(DescribeWalk, EveryFailedAllocationIsReported) {
    ASSERT_GT(cleanDescribe.allocations, 0);
    for (int64_t n = 1; n <= cleanDescribe.allocations; ++n) {
        krnTestFailAllocation(n);
        int32_t status = describeOnce(file).status;
        krnTestResetFaults();
        // A binary file whose sibling ran short of memory is simply not described.
        if (GetParam().preview) {
            EXPECT_TRUE(isOneOf(status, {errNoMemory, fltNotRecognized})) << n << ": " << status;
        } else {
            EXPECT_EQ(status, errNoMemory) << "allocation " << n;
        }
        expectRestored("describe failing allocation", n);
    }
}

TEST_P(DescribeWalk, AFailedOpenIsReported) {
    krnTestFailOpen(1);
    EXPECT_EQ(describeOnce(file).status, errOpen);
    krnTestResetFaults();
    expectRestored("describe failing open", 1);
}

TEST_P(DescribeWalk, ReadingCutShortIsNotRecognisedOrTheSameDescription) {
    // Every read allowance from nothing to more than a describe reads in all (the header is
    // read twice).
    auto bound = static_cast<int64_t>(sample.file.size() * 2 + 64);
    bool reachedClean = false;
    for (int64_t bytes = 0; bytes <= bound; ++bytes) {
        krnTestLimitReads(bytes);
        Outcome described = describeOnce(file);
        krnTestResetFaults();
        EXPECT_TRUE(isOneOf(described.status, {fltSuccess, fltNotRecognized}))
            << bytes << " bytes: " << described.status;
        if (described.status == fltSuccess) {
            EXPECT_EQ(
                memcmp(&described.description, &cleanDescribe.description, sizeof(FileDescription)),
                0)
                << bytes << " bytes";
            reachedClean = true;
        }
        expectRestored("read allowance", bytes);
    }
    EXPECT_TRUE(reachedClean) << "no allowance up to " << bound << " bytes let it finish";
}

// A seek or read that fails outright (-1) may leave a file unrecognised, never described
// otherwise; a failing close of the file read is not the describe's concern.
TEST_P(DescribeWalk, EveryFailingSeekReadAndCloseIsNotRecognisedOrTheSameDescription) {
    for (const CallFault& fault : {kSeekFault, kReadFault, kCloseFault}) {
        int64_t walked = walkEachCall(fault, [&](int64_t n) {
            Outcome described = describeOnce(file);
            if (fault.arm == krnTestFailClose) {
                EXPECT_EQ(described.status, fltSuccess) << fault.name << " " << n;
            } else {
                EXPECT_TRUE(isOneOf(described.status, {fltSuccess, fltNotRecognized}))
                    << fault.name << " " << n << ": " << described.status;
            }
            if (described.status == fltSuccess) {
                EXPECT_EQ(memcmp(&described.description, &cleanDescribe.description,
                                 sizeof(FileDescription)),
                          0)
                    << fault.name << " " << n;
            }
            expectRestored(fault.name, n);
        });
        EXPECT_GT(walked, 0) << fault.name << ": a describe makes such calls";
    }
}

TEST_P(LoadWalk, EveryFailedAllocationIsReported) {
    for (int64_t n = 1; n <= cleanLoad.allocations; ++n) {
        krnTestFailAllocation(n);
        Outcome outcome = loadOnce(file);
        krnTestResetFaults();
        // The description fetched first fails as errFormat; the loader's own buffers as
        // errNoMemory. The sibling's own statuses pass through, but never as success.
        if (GetParam().preview) {
            EXPECT_NE(outcome.status, fltSuccess) << "allocation " << n;
        } else {
            EXPECT_TRUE(isOneOf(outcome.status, {errNoMemory, errFormat}))
                << "allocation " << n << ": " << outcome.status;
        }
        expectRestored("load failing allocation", n);
    }
}

TEST_P(LoadWalk, EveryFailedOpenIsReported) {
    // The load opens the file for its description, then again itself; either failing is the
    // file that cannot be opened, as a describe says it.
    for (int64_t n = 1; n <= 2; ++n) {
        krnTestFailOpen(n);
        int32_t status = loadOnce(file).status;
        krnTestResetFaults();
        EXPECT_EQ(status, errOpen) << "open " << n;
        expectRestored("load failing open", n);
    }
    krnTestFailOpen(3);
    EXPECT_EQ(loadOnce(file).status, fltSuccess);
}

TEST_P(LoadWalk, ReadingCutShortIsNeverSuccessWithOtherPixels) {
    // Every read allowance from nothing to more than a load reads in all.
    auto bound = static_cast<int64_t>(sample.file.size() * 3 + 64);
    bool reachedClean = false;
    for (int64_t bytes = 0; bytes <= bound; ++bytes) {
        krnTestLimitReads(bytes);
        Outcome loaded = loadOnce(file);
        krnTestResetFaults();
        if (!GetParam().preview) {
            EXPECT_TRUE(isOneOf(loaded.status, {fltSuccess, errRead, errFormat}))
                << bytes << " bytes: " << loaded.status;
        }
        if (loaded.status == fltSuccess) {
            EXPECT_EQ(loaded.rows, cleanLoad.rows) << bytes << " bytes";
            reachedClean = true;
        }
        expectRestored("read allowance", bytes);
    }
    EXPECT_TRUE(reachedClean) << "no allowance up to " << bound << " bytes let the load finish";
}

// A seek or read that fails outright ends the load with an error or the same pixels; a failing
// close of the file read changes nothing.
TEST_P(LoadWalk, EveryFailingSeekReadAndCloseIsAnErrorOrTheSamePixels) {
    for (const CallFault& fault : {kSeekFault, kReadFault, kCloseFault}) {
        int64_t walked = walkEachCall(fault, [&](int64_t n) {
            Outcome loaded = loadOnce(file);
            if (fault.arm == krnTestFailClose) {
                EXPECT_EQ(loaded.status, fltSuccess) << fault.name << " " << n;
            } else if (!GetParam().preview) {
                EXPECT_TRUE(isOneOf(loaded.status, {fltSuccess, errRead, errFormat}))
                    << fault.name << " " << n << ": " << loaded.status;
            }
            if (loaded.status == fltSuccess) {
                EXPECT_EQ(loaded.rows, cleanLoad.rows) << fault.name << " " << n;
            }
            expectRestored(fault.name, n);
        });
        EXPECT_GT(walked, 0) << fault.name << ": a load makes such calls";
    }
}

// The bitmap's pixel storage cannot be had: the load fails and delivers nothing. The kernel's
// deliverRows answers a bitmap without storage with errNoMemory, or with errFormat where the
// failed set-up left the bitmap without rows to take.
TEST_P(LoadWalk, MissingPixelStorageIsReported) {
    int64_t walked = walkEachCall(kPixelFault, [&](int64_t n) {
        Outcome loaded = loadOnce(file);
        if (krnTestFaultPending() != 0) return;  // the clean run that ends the walk
        EXPECT_TRUE(isOneOf(loaded.status, {errNoMemory, errFormat})) << n << ": " << loaded.status;
        EXPECT_EQ(loaded.rows, "") << n;
        expectRestored(kPixelFault.name, n);
    });
    EXPECT_EQ(walked, 1) << "a load sets up one bitmap";
}

const LoadCase kPostScriptCases[] = {
    {"image1", false, 10, 3, 1},       {"image4", false, 5, 3, 4},
    {"image8", false, 6, 3, 8},        {"colorimage24", false, 4, 3, 24},
    {"colorimage32", false, 3, 3, 32},
};

std::string caseName(const ::testing::TestParamInfo<LoadCase>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(PostScript, DescribeWalk, ::testing::ValuesIn(kPostScriptCases), caseName);
INSTANTIATE_TEST_SUITE_P(PostScript, LoadWalk, ::testing::ValuesIn(kPostScriptCases), caseName);

const LoadCase kPreviewCase = {"preview", true, 6, 3, 8};
INSTANTIATE_TEST_SUITE_P(Binary, DescribeWalk, ::testing::Values(kPreviewCase), caseName);
INSTANTIATE_TEST_SUITE_P(Binary, LoadWalk, ::testing::Values(kPreviewCase), caseName);

struct SaveCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class SaveWalk : public ::testing::TestWithParam<SaveCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(filter());
        bitmap = krn::Bitmap(GetParam().width, GetParam().height, GetParam().bitsPerPixel);
        ASSERT_TRUE(bitmap.hasStorage());
        for (int32_t y = 0; y < bitmap.height(); ++y) {
            for (int32_t x = 0; x < bitmap.rowBytes(); ++x) {
                bitmap.row(y)[x] = static_cast<uint8_t>(x * 53 + y * 17);
            }
        }
        output = testing_support::scratchFolder() + "/saved.eps";
        before = testing_support::kernelState();
        int64_t start = krnTestAllocationCount();
        ASSERT_EQ(filter().save(output, bitmap), fltSuccess);
        allocations = krnTestAllocationCount() - start;
        clean = testing_support::readFile(output);
        ASSERT_FALSE(clean.empty());
    }
    void TearDown() override { krnTestResetFaults(); }

    int32_t saveWith(void (*arm)(int64_t), int64_t value) {
        arm(value);
        int32_t status = saveOnce(value);
        krnTestResetFaults();
        return status;
    }
    // A save with whatever faults are armed.
    int32_t saveOnce(int64_t step) {
        remove(output.c_str());
        int32_t status = filter().save(output, bitmap).code();
        EXPECT_EQ(testing_support::compareKernelState(before, testing_support::kernelState()), "")
            << step;
        return status;
    }

    krn::Bitmap bitmap;
    std::string output;
    testing_support::KernelState before{};
    int64_t allocations = 0;
    std::string clean;
};

TEST_P(SaveWalk, EveryFailedAllocationLeavesTheFirstLine) {
    ASSERT_GT(allocations, 0);
    for (int64_t n = 1; n <= allocations; ++n) {
        EXPECT_EQ(saveWith(krnTestFailAllocation, n), errNoMemory) << "allocation " << n;
        EXPECT_EQ(testing_support::readFile(output), "%!PS-Adobe-3.0 EPSF-3.0\r\n");
    }
}

TEST_P(SaveWalk, EveryShortWriteIsReported) {
    auto size = static_cast<int64_t>(clean.size());
    for (int64_t bytes = 0; bytes < size; ++bytes) {
        EXPECT_EQ(saveWith(krnTestLimitWrites, bytes), errWrite) << bytes << " bytes";
        EXPECT_EQ(testing_support::readFile(output), clean.substr(0, static_cast<size_t>(bytes)))
            << bytes << " bytes";
    }
    EXPECT_EQ(saveWith(krnTestLimitWrites, size), fltSuccess);
    EXPECT_EQ(testing_support::readFile(output), clean);
}

// A write that fails outright is a write error like a short one: what it held is missing, no
// row is written after it, the trailer still is. A small save makes three writes: the first
// line, the rest of the prologue, then the rows with the trailer. A failing close loses nothing
// of the file but is a write error all the same.
TEST_P(SaveWalk, EveryFailingWriteAndCloseIsAWriteError) {
    const std::string firstLine = "%!PS-Adobe-3.0 EPSF-3.0\r\n";
    const std::string trailer = "%%Trailer\r\nshowpage\r\n";
    const std::string prologueEnd = "pixwidth pixheight scale\r\ndopic\r\n";
    const std::string prologue = clean.substr(0, clean.find(prologueEnd) + prologueEnd.size());
    const std::string expected[] = {prologue.substr(firstLine.size()) + trailer,
                                    firstLine + trailer, prologue};
    int64_t writes = walkEachCall(kWriteFault, [&](int64_t n) {
        int32_t status = saveOnce(n);
        if (krnTestFaultPending() != 0) return;  // the clean run that ends the walk
        EXPECT_EQ(status, errWrite) << "write " << n;
        ASSERT_LE(n, 3);
        EXPECT_EQ(testing_support::readFile(output), expected[n - 1]) << "write " << n;
    });
    EXPECT_EQ(writes, 3);

    int64_t closes = walkEachCall(kCloseFault, [&](int64_t n) {
        int32_t status = saveOnce(n);
        if (krnTestFaultPending() != 0) return;
        EXPECT_EQ(status, errWrite) << "close " << n;
        EXPECT_EQ(testing_support::readFile(output), clean) << "close " << n;
    });
    EXPECT_EQ(closes, 1) << "a save closes its file once";
}

TEST_P(SaveWalk, AFailedCreateIsReported) {
    EXPECT_EQ(saveWith(krnTestFailOpen, 1), errCreate);
    EXPECT_FALSE(testing_support::fileExists(output));
}

INSTANTIATE_TEST_SUITE_P(Depths, SaveWalk,
                         ::testing::Values(SaveCase{"bw1", 9, 3, 1}, SaveCase{"grey4", 5, 2, 4},
                                           SaveCase{"grey8", 61, 2, 8}, SaveCase{"rgb24", 4, 3, 24},
                                           SaveCase{"cmyk32", 3, 2, 32}),
                         [](const ::testing::TestParamInfo<SaveCase>& c) {
                             return std::string(c.param.name);
                         });

// Faults on one thread while others describe, load and save the same files: the others'
// results stay those of a clean run throughout, and the faulted thread's are what the walks
// above allow. The kernel's state is compared once every thread is done.
TEST(FaultsOnOneThread, LeaveTheOtherThreadsResultsAlone) {
    ASSERT_TRUE(filter());
    const SampleImage image = testing_support::postScriptImage(9, 5, 8);
    const SampleImage preview = testing_support::binaryEpsWithPreview(6, 3);
    const std::string files[] = {
        testing_support::writeScratchFile("one-thread.eps", image.file),
        testing_support::writeScratchFile("one-thread-preview.eps", preview.file)};
    const std::string folder = testing_support::scratchFolder();
    auto saveResult = [&](const std::string& output) {
        krn::Bitmap bitmap(13, 4, 8);
        for (int32_t y = 0; y < bitmap.height(); ++y) {
            for (int32_t x = 0; x < bitmap.rowBytes(); ++x) {
                bitmap.row(y)[x] = static_cast<uint8_t>(x * 19 + y * 7);
            }
        }
        int32_t status = filter().save(output, bitmap).code();
        return std::to_string(status) + ":" + testing_support::readFile(output);
    };
    const testing_support::KernelState before = testing_support::kernelState();
    Outcome cleanDescribes[2], cleanLoads[2];
    for (int i = 0; i < 2; ++i) {
        cleanDescribes[i] = describeOnce(files[i]);
        cleanLoads[i] = loadOnce(files[i]);
        ASSERT_EQ(cleanLoads[i].status, fltSuccess);
    }
    const std::string cleanSave = saveResult(folder + "/clean.eps");
    ASSERT_EQ(cleanSave.compare(0, 2, "1:"), 0);

    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> calls{0};
    std::atomic<int> running{0};
    std::vector<std::thread> others;
    for (int t = 0; t < 3; ++t) {
        others.emplace_back([&, t] {
            const std::string output = folder + "/other" + std::to_string(t) + ".eps";
            ++running;
            for (int round = 0; !done.load() || round < 3; ++round) {
                const int i = (round + t) % 2;
                Outcome described = describeOnce(files[i]);
                Outcome loaded = loadOnce(files[i]);
                if (described.status != cleanDescribes[i].status ||
                    memcmp(&described.description, &cleanDescribes[i].description,
                           sizeof(FileDescription)) != 0 ||
                    loaded.status != fltSuccess || loaded.rows != cleanLoads[i].rows ||
                    saveResult(output) != cleanSave) {
                    ++mismatches;
                }
                calls += 3;
            }
        });
    }

    while (running.load() < 3) std::this_thread::yield();
    // The faulted thread: loads with each allocation, read and seek failing in turn, saves
    // with each write and the close failing.
    for (const CallFault& fault : {CallFault{"failing allocation", krnTestFailAllocation},
                                   kReadFault, kSeekFault, kPixelFault}) {
        for (int i = 0; i < 2; ++i) {
            int64_t walked = walkEachCall(fault, [&](int64_t n) {
                Outcome loaded = loadOnce(files[i]);
                if (loaded.status == fltSuccess) {
                    EXPECT_EQ(loaded.rows, cleanLoads[i].rows) << fault.name << " " << n;
                }
            });
            EXPECT_GT(walked, 0) << fault.name;
        }
    }
    for (const CallFault& fault : {kWriteFault, kCloseFault}) {
        int64_t walked = walkEachCall(fault, [&](int64_t n) {
            std::string saved = saveResult(folder + "/faulted.eps");
            if (krnTestFaultPending() == 0) {
                EXPECT_EQ(saved.compare(0, 3, "-5:"), 0) << fault.name << " " << n;
            }
        });
        EXPECT_GT(walked, 0) << fault.name;
    }
    done = true;
    for (std::thread& thread : others) thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(testing_support::compareKernelState(before, testing_support::kernelState()), "");
}

}  // namespace
