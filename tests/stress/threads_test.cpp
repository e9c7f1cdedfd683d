// Thread stress: 16 threads mix describe, load and save calls on PostScript-image and binary
// EPS files, and every result must be bit-identical to the same call made on one thread. The
// threads are started before the filter module is attached, so that none of them got a thread
// notification and each one's state is made on first use.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "stress/call_results.h"
#include "support/files.h"
#include "support/kernel_state.h"
#include "support/samples.h"

namespace fs = std::filesystem;

namespace {

using namespace stress_results;

enum : int { kThreads = 16, kCallsPerThread = 200 };

// Copies the filter and, when built, its sibling into a new folder, so that loading the copy
// attaches a module this process has not attached before.
std::string freshFilterCopy() {
    fs::path folder = testing_support::scratchFolder();
    fs::path filter = testing_support::filterModulePath();
    fs::copy_file(filter, folder / filter.filename());
    fs::path sibling = testing_support::siblingModulePath();
    if (fs::exists(sibling)) fs::copy_file(sibling, folder / sibling.filename());
    return (folder / filter.filename()).string();
}

// Threads report that they run, then wait for the start.
class StartSignal {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++running_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return started_; });
    }
    void waitUntilRunning(int threads) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return running_ >= threads; });
    }
    void start() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    int running_ = 0;
};

TEST(ThreadStress, ConcurrentCallsMatchOneThreadOnThreadsOlderThanTheModule) {
    std::vector<std::string> files;
    for (int32_t depth : {1, 4, 8, 24, 32}) {
        files.push_back(
            testing_support::writeScratchFile("stress-" + std::to_string(depth) + ".eps",
                                              testing_support::postScriptImage(17, 9, depth).file));
    }
    files.push_back(testing_support::writeScratchFile(
        "stress-preview.eps", testing_support::binaryEpsWithPreview(12, 7).file));
    const std::vector<SaveSource> saves = {{13, 5, 8}, {9, 4, 24}, {70, 3, 1}};
    std::string outputFolder = testing_support::scratchFolder();

    // The calls, in a fixed mixed order: call i is of kind i % 3 on item i / 3.
    auto callKind = [](int i) { return static_cast<Call>(i % 3); };
    auto itemOf = [&](int i) {
        return static_cast<size_t>(i / 3) %
               (callKind(i) == Call::save ? saves.size() : files.size());
    };

    StartSignal signal;
    std::unique_ptr<krn::Filter> filter;
    bool usable = false;
    std::vector<std::string> expected[3];
    std::atomic<int> mismatches{0};
    std::atomic<int> successes{0};
    testing_support::KernelState before{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            signal.wait();
            if (!usable) return;
            std::string output = outputFolder + "/thread" + std::to_string(t) + ".eps";
            for (int n = 0; n < kCallsPerThread; ++n) {
                int i = t * kCallsPerThread + n;
                size_t item = itemOf(i);
                std::string result;
                switch (callKind(i)) {
                    case Call::describe: result = describeResult(*filter, files[item]); break;
                    case Call::load: result = loadResult(*filter, files[item]); break;
                    case Call::save: result = saveResult(*filter, saves[item], output); break;
                }
                if (result != expected[static_cast<int>(callKind(i))][item]) ++mismatches;
                if (result.compare(0, 2, "1:") == 0) ++successes;
            }
        });
    }

    // Attach now, after every thread runs, and take the one-thread results. A thread that has
    // not started running yet would receive its thread notification (and a block) when it
    // does, maybe after the count below was taken.
    signal.waitUntilRunning(kThreads);
    filter = std::make_unique<krn::Filter>(freshFilterCopy());
    usable = static_cast<bool>(*filter);
    EXPECT_TRUE(usable);
    before = testing_support::kernelState();
    for (const std::string& file : usable ? files : std::vector<std::string>{}) {
        expected[static_cast<int>(Call::describe)].push_back(describeResult(*filter, file));
        expected[static_cast<int>(Call::load)].push_back(loadResult(*filter, file));
    }
    for (const SaveSource& source : usable ? saves : std::vector<SaveSource>{}) {
        expected[static_cast<int>(Call::save)].push_back(
            saveResult(*filter, source, outputFolder + "/reference.eps"));
    }
    for (const auto& results : expected) {
        for (const std::string& result : results) EXPECT_EQ(result.substr(0, 2), "1:");
    }
    signal.start();
    for (std::thread& thread : threads) thread.join();

    ASSERT_TRUE(usable);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(successes.load(), kThreads * kCallsPerThread);
    EXPECT_EQ(testing_support::compareKernelState(before, testing_support::kernelState()), "");
    filter.reset();
}

}  // namespace
