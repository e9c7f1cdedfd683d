// libtiff takes no allocator from its client, so the kernel's allocation faults cannot reach the
// library's own memory. This program replaces the C allocator with one that can fail the n-th
// allocation made from inside libtiff, and walks every such allocation of a describe and a load
// of binary EPS previews: the sibling must report each failure with a status (never success
// with other pixels) and leave the kernel's allocations, handles and I/O routines as they were.
#include <gtest/gtest.h>

#if defined(EPSFILT_REPLACE_ALLOCATOR)
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string>

#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/calls.h"
#include "support/files.h"
#include "support/preview_fixtures.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* memory, size_t size);

namespace {

// Where libtiff's code lies, found once the sibling has brought the library in.
std::atomic<uintptr_t> libtiffStart{0}, libtiffEnd{0};
std::atomic<bool> watching{false};
std::atomic<int64_t> libtiffAllocations{0};  // made while watching
std::atomic<int64_t> failingAllocation{0};   // the one that fails, counted from 1; 0 for none

bool fromLibtiff(const void* returnAddress) {
    auto address = reinterpret_cast<uintptr_t>(returnAddress);
    return address >= libtiffStart.load(std::memory_order_relaxed) &&
           address < libtiffEnd.load(std::memory_order_relaxed);
}

// True when this allocation, asked for from `caller`, is to fail.
bool failHere(const void* caller) {
    if (!watching.load(std::memory_order_relaxed) || !fromLibtiff(caller)) return false;
    int64_t n = libtiffAllocations.fetch_add(1, std::memory_order_relaxed) + 1;
    return n == failingAllocation.load(std::memory_order_relaxed);
}

int findLibtiff(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "libtiff.so") == nullptr) return 0;
    uintptr_t start = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        start = from < start ? from : start;
        end = from + segment.p_memsz > end ? from + segment.p_memsz : end;
    }
    libtiffStart = start;
    libtiffEnd = end;
    return 1;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void* malloc(size_t size) {
    return failHere(__builtin_return_address(0)) ? nullptr : __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
    return failHere(__builtin_return_address(0)) ? nullptr : __libc_calloc(count, size);
}
__attribute__((visibility("default"))) void* realloc(void* memory, size_t size) {
    return failHere(__builtin_return_address(0)) ? nullptr : __libc_realloc(memory, size);
}
}

namespace {

using namespace preview_fixtures;
using testing_support::CallOutcome;

krn::Filter& filter() {
    static krn::Filter instance(testing_support::filterModulePath());
    return instance;
}

// Runs `call` with the n-th allocation from inside libtiff failing (0: none); the number of
// libtiff allocations it made comes back in `*made`.
template <typename Call>
CallOutcome watched(int64_t n, int64_t* made, Call call) {
    libtiffAllocations = 0;
    failingAllocation = n;
    watching = true;
    CallOutcome outcome = call();
    watching = false;
    failingAllocation = 0;
    *made = libtiffAllocations.load();
    return outcome;
}

class LibtiffMemoryWalk : public ::testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(filter());
        if (libtiffEnd.load() == 0) dl_iterate_phdr(findLibtiff, nullptr);
        ASSERT_NE(libtiffEnd.load(), 0u) << "the sibling brought no libtiff in";
        const WalkCase& c = GetParam();
        file = testing_support::writeScratchFile(std::string("libtiff-walk-") + c.name + ".eps",
                                                 walkCaseFile(c));
        before = KernelState();
    }

    std::string file;
    KernelState before;
};

TEST_P(LibtiffMemoryWalk, EveryFailedLibtiffAllocationIsReported) {
    auto describe = [&] { return testing_support::describeCounted(filter(), file); };
    auto load = [&] { return testing_support::loadCounted(filter(), file); };
    int64_t describeAllocations = 0, loadAllocations = 0;
    CallOutcome cleanDescribe = watched(0, &describeAllocations, describe);
    CallOutcome cleanLoad = watched(0, &loadAllocations, load);
    ASSERT_EQ(cleanDescribe.status, fltSuccess);
    ASSERT_EQ(cleanLoad.status, fltSuccess);
    ASSERT_GT(describeAllocations, 0) << "the walk sees libtiff's allocations";
    ASSERT_GT(loadAllocations, describeAllocations);
    before.expectUnchanged();

    int64_t made = 0;
    for (int64_t n = 1; n <= describeAllocations; ++n) {
        SCOPED_TRACE("describe, libtiff allocation " + std::to_string(n));
        CallOutcome outcome = watched(n, &made, describe);
        // libtiff goes on without some of its memory (a tag it does not need, say).
        EXPECT_TRUE(testing_support::isOneOf(outcome.status, {fltSuccess, fltNotRecognized}))
            << outcome.status;
        if (outcome.status == fltSuccess) {
            EXPECT_EQ(
                memcmp(&outcome.description, &cleanDescribe.description, sizeof(FileDescription)),
                0);
        }
        before.expectUnchanged();
    }
    int64_t failures = 0;
    for (int64_t n = 1; n <= loadAllocations; ++n) {
        SCOPED_TRACE("load, libtiff allocation " + std::to_string(n));
        CallOutcome outcome = watched(n, &made, load);
        // A failure while the file's description is fetched or while libtiff reads the
        // directory is errFormat; one while it decodes, errRead.
        EXPECT_TRUE(testing_support::isOneOf(outcome.status, {fltSuccess, errFormat, errRead}))
            << outcome.status;
        if (outcome.status == fltSuccess) {
            EXPECT_TRUE(outcome.rows == cleanLoad.rows) << "success with other pixels";
        } else {
            ++failures;
        }
        before.expectUnchanged();
    }
    EXPECT_GT(failures, 0) << "some of libtiff's allocations matter";
}

// Through libtiff's RGBA conversion (the tiles, the 2-bit strips) and as stored. No LZW: when
// the LZW decoder's state cannot be allocated, libtiff 4.5 goes on reading the directory and
// crashes inside the library, which no client can prevent.
const WalkCase kCases[] = {
    {"rgbTilesNone", 24, rgb, {false, 0, 16, compressionNone}},
    {"greyTilesPackBits", 8, blackIsZero, {true, 0, 16, compressionPackBits}},
    {"grey2StripsPackBits", 2, blackIsZero, {false, 5, 0, compressionPackBits}},
    {"paletteStripsPackBits", 8, palette, {false, 4, 0, compressionPackBits}},
    {"white1StripsNone", 1, whiteIsZero, {true, 3, 0, compressionNone}},
};

INSTANTIATE_TEST_SUITE_P(Previews, LibtiffMemoryWalk, ::testing::ValuesIn(kCases), walkCaseName);

}  // namespace
#else
// The sanitizers bring allocators of their own, and the Windows build has no libtiff.
TEST(LibtiffMemoryWalk, NeedsThisProgramsOwnAllocator) {
    GTEST_SKIP() << "built only natively without sanitizers";
}
#endif
