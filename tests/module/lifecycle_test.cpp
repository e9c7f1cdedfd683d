// Attach and detach: the order of the platform calls, the attach count, the sibling loaded once
// and unloaded at the last detach, and the blocks per thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/testing.h"
#include "module/module.h"
#include "module/testing.h"
#include "support/platform.h"

namespace {

// The fake platform's record and settings, by short names.
testing_support::FakePlatform& fake = testing_support::fakePlatform();
std::vector<std::string>& calls = fake.calls;
std::string& modulePath = fake.modulePath;
bool& slotAvailable = fake.slotAvailable;
uintptr_t& libraryHandle = fake.libraryHandle;
uint32_t& errorMode = fake.errorMode;
// The main thread's slot, where every test here runs.
void*& slotValue = testing_support::fakeSlotValue;

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        slotValue = nullptr;
        slotAvailable = true;
        libraryHandle = 0x1000;
        modulePath = "C:\\APP\\FILTERS\\X.DLL";
        liveBefore = krnTestLiveAllocations();
        useModulePlatform(&testing_support::fakeModulePlatform());
    }
    void TearDown() override {
        while (attachCount() > 0) processDetach();
        useModulePlatform(nullptr);
        krnTestResetFaults();
        EXPECT_EQ(krnTestLiveAllocations(), liveBefore);
    }
    int32_t liveBefore = 0;
};

TEST_F(Lifecycle, ProcessAttachRunsItsStepsInOrder) {
    ASSERT_EQ(processAttach(), 1);
    std::vector<std::string> expected = {"TlsAlloc",
                                         "TlsSetValue",
                                         "GetModuleFileName",
                                         "SetErrorMode(32769)",
                                         "LoadLibrary(C:\\APP\\FILTERS\\ZIRAZ60I.DLL)",
                                         "SetErrorMode(7)",
                                         "GetProcAddress(fltInfo)",
                                         "GetProcAddress(fltLoad)"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(errorMode, 7u) << "the previous error mode is restored";
    EXPECT_EQ(attachCount(), 1);
    EXPECT_NE(slotValue, nullptr);
    EXPECT_EQ(krnTestLiveAllocations(), liveBefore + 1) << "one block for the attaching thread";
}

TEST_F(Lifecycle, SiblingIsLoadedOnceAndUnloadedAtTheLastDetach) {
    ASSERT_EQ(processAttach(), 1);
    void* firstBlock = slotValue;
    calls.clear();
    ASSERT_EQ(processAttach(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"TlsAlloc", "TlsSetValue"}));
    // Each attach stores a block of its own in the slot; this one thread holds the last.
    releaseThreadBlock(firstBlock);
    EXPECT_EQ(attachCount(), 2);

    calls.clear();
    ASSERT_EQ(processDetach(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"TlsSetValue(null)", "TlsFree"}));
    EXPECT_NE(siblingLibrary(), nullptr);

    calls.clear();
    ASSERT_EQ(processDetach(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"FreeLibrary", "TlsSetValue(null)", "TlsFree"}));
    EXPECT_EQ(siblingLibrary(), nullptr);
    EXPECT_EQ(attachCount(), 0);
}

TEST_F(Lifecycle, HandleBelow32IsNoSibling) {
    libraryHandle = 31;
    ASSERT_EQ(processAttach(), 1) << "a missing sibling does not refuse the attach";
    EXPECT_EQ(siblingLibrary(), nullptr);
    EXPECT_EQ(siblingInfoEntry(), nullptr);
    EXPECT_EQ(siblingLoadEntry(), nullptr);
    calls.clear();
    processDetach();
    EXPECT_EQ(calls, (std::vector<std::string>{"TlsSetValue(null)", "TlsFree"}))
        << "nothing to free";
}

TEST_F(Lifecycle, PathTooLongForTheBufferMeansNoSibling) {
    modulePath = std::string(kModulePathSize - 5, 'a') + "\\X.DLL";
    ASSERT_EQ(processAttach(), 1);
    EXPECT_EQ(siblingLibrary(), nullptr);
    for (const std::string& call : calls) EXPECT_EQ(call.find("LoadLibrary"), std::string::npos);
}

TEST_F(Lifecycle, AttachRefusedWithoutSlotOrBlock) {
    slotAvailable = false;
    EXPECT_EQ(processAttach(), 0);
    EXPECT_EQ(attachCount(), 0);

    slotAvailable = true;
    calls.clear();
    krnTestFailAllocation(1);
    EXPECT_EQ(processAttach(), 0);
    EXPECT_EQ(attachCount(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"TlsAlloc", "TlsFree"}))
        << "the slot is given back when the attach is refused";
}

TEST_F(Lifecycle, ThreadsGetAndLoseTheirBlocks) {
    ASSERT_EQ(processAttach(), 1);
    int32_t withProcessBlock = krnTestLiveAllocations();
    void* processBlock = slotValue;

    slotValue = nullptr;  // as seen from a new thread
    ASSERT_EQ(threadAttach(), 1);
    EXPECT_NE(slotValue, nullptr);
    EXPECT_EQ(krnTestLiveAllocations(), withProcessBlock + 1);
    ASSERT_EQ(threadDetach(), 1);
    EXPECT_EQ(krnTestLiveAllocations(), withProcessBlock);

    krnTestFailAllocation(1);
    EXPECT_EQ(threadAttach(), 0);

    // A thread that got no notification gets its block on first use.
    EXPECT_EQ(threadBlock(), slotValue);
    ASSERT_NE(slotValue, nullptr);
    EXPECT_EQ(threadBlock(), slotValue) << "and keeps it";
    threadDetach();

    krnTestFailAllocation(1);
    EXPECT_EQ(threadBlock(), nullptr);

    slotValue = processBlock;
}

struct PathCase {
    const char* modulePath;
    const char* siblingPath;
};

TEST(SiblingPath, FollowsTheNamePartRule) {
    const PathCase cases[] = {
        {"C:\\APP\\FILTERS\\X.DLL", "C:\\APP\\FILTERS\\ZIRAZ60I.DLL"},
        {"X.DLL", "ZIRAZ60I.DLL"},
        {"C:X.DLL", "C:ZIRAZ60I.DLL"},
        {"/usr/lib/epsfilt/libepsfilt.so", "/usr/lib/epsfilt/ZIRAZ60I.DLL"},
        {"C:\\A/B\\libepsfilt.so", "C:\\A/B\\ZIRAZ60I.DLL"},
        {"C:\\A\\B/libepsfilt.so", "C:\\A\\B/ZIRAZ60I.DLL"},
        {"D:\\dir\\", "D:\\dir\\ZIRAZ60I.DLL"},
        {"", "ZIRAZ60I.DLL"},
    };
    for (const PathCase& c : cases) {
        char path[kModulePathSize];
        ASSERT_TRUE(siblingPathFor(c.modulePath, path)) << c.modulePath;
        EXPECT_STREQ(path, c.siblingPath) << c.modulePath;
    }
}

TEST(SiblingPath, RefusesWhatDoesNotFit) {
    char path[kModulePathSize];
    std::string folder(kModulePathSize - 13, 'a');  // folder + 12 name characters + NUL = 512
    EXPECT_TRUE(siblingPathFor((folder.substr(0, folder.size() - 1) + "/x").c_str(), path));
    EXPECT_FALSE(siblingPathFor((folder + "/x").c_str(), path));
}

}  // namespace
