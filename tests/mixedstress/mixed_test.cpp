// A stress that looks like real use: sixteen threads mix describe, load and save calls over
// every kind of input, and each result must be the one the same call gives on one thread. It
// is a program of its own, apart from the stress on threads older than the module: the picture
// writers it borrows from the preview tests load the modules when the program starts.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "stress/call_results.h"
#include "support/files.h"
#include "support/kernel_state.h"
#include "support/preview_fixtures.h"
#include "support/samples.h"

namespace {

using namespace stress_results;

enum : int { kThreads = 16 };

// A large grey picture in the writer's layout: its bitmap is above the size from which the
// kernel populates pages ahead of the rows and copies rows past the caches.
std::string largeGreyEps(int32_t width, int32_t height) {
    std::string file = "%!PS-Adobe-3.0 EPSF-3.0\r\n/picstr " + std::to_string(width) +
                       " string def\r\n" + std::to_string(width) + " " + std::to_string(height) +
                       " 8 [" + std::to_string(width) + " 0 0 -" + std::to_string(height) + " 0 " +
                       std::to_string(height) +
                       "]\r\n{currentfile picstr readhexstring pop} image\r\n";
    const char* hex = "0123456789ABCDEF";
    file.reserve(file.size() + size_t(width) * height * 2 + size_t(height) * 2 * (width / 60 + 2));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const auto sample = static_cast<uint8_t>(x * 7 + y * 3 + (x * y >> 5));
            file += hex[sample >> 4];
            file += hex[sample & 15];
            if (x % 60 == 59 || x == width - 1) file += "\r\n";
        }
    }
    return file + "showpage\r\n";
}

// A binary EPS whose preview is an RGB picture: tiled and compressed where libtiff reads it (it
// goes through libtiff's RGBA conversion), an uncompressed strip otherwise.
std::string rgbPreviewEps() {
    preview_fixtures::TestPicture picture =
        preview_fixtures::patternPicture("rgb", 37, 21, 24, preview_fixtures::rgb, 5);
#if defined(EPSFILT_SIBLING_LIBTIFF)
    return preview_fixtures::binaryEps(
        preview_fixtures::libtiffTiff(picture, preview_fixtures::LibTiffStyle::tiled));
#else
    return preview_fixtures::binaryEps(preview_fixtures::baselineTiff(picture));
#endif
}

// Sixteen threads as a busy program would make them: describe, load and save calls in a mixed
// order over files from a one-pixel image to one of 16 MB, read in chunks from 1 byte to 1 MiB,
// truncated and refused files, grey and colour previews, saves small and large and refused,
// and now and then a call on a thread made for it on the spot. Every result must be the one
// the same call gives on one thread; the kernel's allocations and handles end where they were.
TEST(MixedStress, RealisticCallsOnSixteenThreadsMatchOneThread) {
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);

    struct InputFile {
        std::string path;
        std::vector<int32_t> chunkSizes;  // what loads of it read with; empty: no load
    };
    const std::vector<int32_t> anyChunk = {1, 7, 4096, 65536, 1 << 20};
    const std::vector<int32_t> largeChunks = {65536, 1 << 20};
    const std::string medium = testing_support::postScriptImage(300, 200, 8).file;
    auto scratch = [](const std::string& name, const std::string& bytes) {
        return testing_support::writeScratchFile("real-use-" + name, bytes);
    };
    const std::vector<InputFile> inputs = {
        {scratch("1x1.eps", testing_support::postScriptImage(1, 1, 8).file), anyChunk},
        {scratch("bw.eps", testing_support::postScriptImage(17, 9, 1).file), anyChunk},
        {scratch("grey4.eps", testing_support::postScriptImage(33, 20, 4).file), anyChunk},
        {scratch("rgb.eps", testing_support::postScriptImage(64, 48, 24).file), anyChunk},
        {scratch("cmyk.eps", testing_support::postScriptImage(40, 30, 32).file), anyChunk},
        {scratch("medium.eps", medium), {7, 4096, 65536, 1 << 20}},
        {scratch("large.eps", largeGreyEps(4096, 4100)), largeChunks},
        {scratch("truncated.eps", medium.substr(0, medium.size() * 2 / 3)), {7, 4096, 1 << 20}},
        {scratch("text.eps", "hello, world\n"), anyChunk},
        {scratch("no-preview.eps", preview_fixtures::binaryEpsHeader(30, 0, 0, 0)), anyChunk},
        {scratch("grey-preview.eps", testing_support::binaryEpsWithPreview(12, 7).file), anyChunk},
        {scratch("rgb-preview.eps", rgbPreviewEps()), anyChunk},
    };
    const size_t largeInput = 6;
    const std::vector<SaveSource> saves = {
        {1, 1, 8}, {13, 5, 8}, {9, 4, 24}, {70, 3, 1}, {2, 2, 32}, {1500, 1000, 8}, {5, 5, 8, 24},
    };
    const size_t largeSave = 5;
    const std::string outputFolder = testing_support::scratchFolder();

    // Every distinct call once, on this thread: the results the threads must match.
    struct Job {
        Call kind;
        size_t item;
        int32_t chunkSize;
    };
    std::vector<Job> distinct;
    for (size_t i = 0; i < inputs.size(); ++i) {
        distinct.push_back({Call::describe, i, 0});
        for (int32_t chunk : inputs[i].chunkSizes) distinct.push_back({Call::load, i, chunk});
    }
    for (size_t i = 0; i < saves.size(); ++i) distinct.push_back({Call::save, i, 0});
    auto run = [&](const Job& call, const std::string& output) {
        switch (call.kind) {
            case Call::describe: return describeResult(filter, inputs[call.item].path);
            case Call::load: return loadResult(filter, inputs[call.item].path, call.chunkSize);
            case Call::save: return saveResult(filter, saves[call.item], output);
        }
        return std::string();
    };
    std::vector<std::string> expected;
    for (const Job& call : distinct) expected.push_back(run(call, outputFolder + "/one.eps"));
    // Every kind of outcome is among them: success, refusal, a file that ends early.
    auto statusOf = [&](Call kind, size_t item) {
        for (size_t i = 0; i < distinct.size(); ++i) {
            if (distinct[i].kind == kind && distinct[i].item == item) {
                return expected[i].substr(0, expected[i].find(':'));
            }
        }
        return std::string("none");
    };
    EXPECT_EQ(statusOf(Call::load, largeInput), "1");
    EXPECT_EQ(statusOf(Call::load, 7), std::to_string(errRead));
    EXPECT_EQ(statusOf(Call::describe, 8), "0");
    EXPECT_EQ(statusOf(Call::describe, 9), "0");
    EXPECT_EQ(statusOf(Call::load, 11), "1");
    EXPECT_EQ(statusOf(Call::save, largeSave), "1");
    EXPECT_EQ(statusOf(Call::save, 6), std::to_string(errBitsPerPixel));

    // Each thread's calls: a seeded shuffle of the small calls, and in all a few large ones.
    enum : int { kSmallCallsPerThread = 60 };
    std::vector<std::vector<size_t>> plans(kThreads);
    std::mt19937 random(20261225);
    for (int t = 0; t < kThreads; ++t) {
        for (int n = 0; n < kSmallCallsPerThread; ++n) {
            size_t index = random() % distinct.size();
            const Job& call = distinct[index];
            bool large = (call.kind == Call::load && call.item == largeInput) ||
                         (call.kind == Call::save && call.item == largeSave);
            if (!large) plans[t].push_back(index);
        }
        for (size_t index = 0; index < distinct.size(); ++index) {
            const Job& call = distinct[index];
            // One large load on every other thread, one large save on every fourth.
            bool largeLoad = call.kind == Call::load && call.item == largeInput && t % 2 == 0 &&
                             call.chunkSize == largeChunks[t / 2 % 2];
            bool bigSave = call.kind == Call::save && call.item == largeSave && t % 4 == 1;
            if (largeLoad || bigSave) plans[t].insert(plans[t].begin() + (t * 7) % 40, index);
        }
    }

    const testing_support::KernelState before = testing_support::kernelState();
    std::atomic<int> mismatches{0};
    std::atomic<int> calls{0};
    std::mutex firstMismatchLock;
    std::string firstMismatch;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string output = outputFolder + "/thread" + std::to_string(t) + ".eps";
            for (size_t n = 0; n < plans[t].size(); ++n) {
                const size_t index = plans[t][n];
                std::string result;
                if (n % 10 == 9) {  // on a thread of its own, made just for this call
                    std::thread([&] { result = run(distinct[index], output); }).join();
                } else {
                    result = run(distinct[index], output);
                }
                ++calls;
                if (result != expected[index]) {
                    ++mismatches;
                    std::lock_guard<std::mutex> guard(firstMismatchLock);
                    if (firstMismatch.empty()) {
                        firstMismatch = "thread " + std::to_string(t) + " call " +
                                        std::to_string(n) + ": " + result.substr(0, 60);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    size_t planned = 0;
    for (const auto& plan : plans) planned += plan.size();
    EXPECT_EQ(calls.load(), static_cast<int>(planned));
    EXPECT_EQ(mismatches.load(), 0) << firstMismatch;
    EXPECT_EQ(testing_support::compareKernelState(before, testing_support::kernelState()), "");
}

}  // namespace
