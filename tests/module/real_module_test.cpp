// The built filter module as a host loads it: the attach gives the loading thread its block and
// the detach takes it back; on Windows each new thread gets a block of its own for its lifetime.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "module/module.h"
#include "module/testing.h"
#include "support/files.h"

namespace {

TEST(RealModule, AttachAndDetachBalanceTheBlocks) {
    int32_t before = krnTestLiveAllocations();
    {
        krn::Filter filter(testing_support::filterModulePath());
        ASSERT_TRUE(filter);
        EXPECT_EQ(krnTestLiveAllocations(), before + 1) << "the attaching thread's block";

        int32_t duringThread = -1;
        std::thread worker([&] { duringThread = krnTestLiveAllocations(); });
        worker.join();
#if defined(_WIN32)
        EXPECT_EQ(duringThread, before + 2) << "a new thread is given a block on attach";
#else
        EXPECT_EQ(duringThread, before + 1) << "no thread notifications: blocks on first use";
#endif
        EXPECT_EQ(krnTestLiveAllocations(), before + 1) << "the thread's block went with it";
    }
    EXPECT_EQ(krnTestLiveAllocations(), before) << "the detach released the block";
}

TEST(RealModule, TheModuleKnowsItsOwnPath) {
    char path[kModulePathSize];
    uint32_t length = nativeModulePlatform().moduleFileName(path, kModulePathSize);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, kModulePathSize);
    std::string own(path, length);
    EXPECT_NE(own.find("module_tests"), std::string::npos) << own;
    EXPECT_EQ(nativeModulePlatform().moduleFileName(path, 4), 4u) << "a cut path is reported";
}

#if !defined(_WIN32)
TEST(RealModule, ThreadBlocksMadeOnFirstUseGoAtThreadExit) {
    useModulePlatform(nullptr);
    ASSERT_EQ(processAttach(), 1);
    int32_t attached = krnTestLiveAllocations();
    std::thread worker([] { EXPECT_NE(threadBlock(), nullptr); });
    worker.join();
    EXPECT_EQ(krnTestLiveAllocations(), attached) << "the slot's destructor freed the block";
    processDetach();
    EXPECT_EQ(krnTestLiveAllocations(), attached - 1);
}
#endif

}  // namespace
