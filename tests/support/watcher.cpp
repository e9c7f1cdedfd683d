#include "support/watcher.h"

#include <gtest/gtest.h>
#include <stdint.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <mutex>
#include <thread>

#include "built_modules.h"
#include "kernel/testing.h"

namespace testing_support {

namespace {

void startOnce() {
#if defined(_WIN32)
    // The watcher thread gets the filter's block when it first runs, which may be well after
    // SCOPED_TRACE returns: with the filter loaded until the block is there, the block is made
    // now, before any case takes its counts, and never later.
    HMODULE filter = LoadLibraryA(EPSFILT_FILTER_MODULE);
    const int32_t live = krnTestLiveAllocations();
    { SCOPED_TRACE("start GoogleTest's thread-local watcher"); }
    for (int wait = 0; filter != nullptr && wait < 500 && krnTestLiveAllocations() == live;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (filter != nullptr) FreeLibrary(filter);
#else
    { SCOPED_TRACE("start GoogleTest's thread-local watcher"); }
#endif
}

}  // namespace

void startGoogleTestWatcher() {
    static std::once_flag started;
    std::call_once(started, startOnce);
}

}  // namespace testing_support
