// Memory the kernel hands out; a kernel built for tests also counts what is live and the most
// there has been.
#include "kernel/memory.h"

#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include "host/kernel_services.h"
#include "kernel/faults.h"
#include "kernel/platform.h"
#if defined(EPSFILT_TEST_HOOKS)
#include "kernel/testing.h"
#endif

namespace {

// The largest block the kernel hands out: far above what any filter buffer needs, and low
// enough that a size taken from a damaged file is refused rather than tried.
const uint64_t kMaxAllocation = uint64_t{1} << 31;

struct AllocationHeader {
    uint64_t size;
    uint64_t padding;  // keeps the caller's block 16-byte aligned
};

#if defined(EPSFILT_TEST_HOOKS)

std::atomic<int32_t> liveAllocations{0};
KERNEL_THREAD_LOCAL int32_t liveAllocationsOnThisThread = 0;
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<int64_t> allocationCount{0};

void countLive(uint64_t size) {
    liveAllocations.fetch_add(1, std::memory_order_relaxed);
    ++liveAllocationsOnThisThread;
    int64_t now = liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                  static_cast<int64_t>(size);
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void countFreed(uint64_t size) {
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
    --liveAllocationsOnThisThread;
    liveBytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
}

#else

void countLive(uint64_t) {}
void countFreed(uint64_t) {}

#endif

void* allocate(uint64_t size, bool zeroed) {
    countAllocation();
    if (takeAllocationFault()) return nullptr;
    if (size > kMaxAllocation) return nullptr;
    size_t total = sizeof(AllocationHeader) + static_cast<size_t>(size);
    void* raw = zeroed ? calloc(1, total) : malloc(total);
    if (raw == nullptr) return nullptr;
    auto* header = static_cast<AllocationHeader*>(raw);
    header->size = size;
    countLive(size);
    return header + 1;
}

}  // namespace

void* EPS_CALL krnAlloc(uint32_t size) { return allocate(size, false); }

void* EPS_CALL krnAllocBlock(uint32_t size, uint32_t count) {
    return allocate(static_cast<uint64_t>(size) * count, true);
}

void EPS_CALL krnFree(void* memory) {
    if (memory == nullptr) return;
    auto* header = static_cast<AllocationHeader*>(memory) - 1;
    countFreed(header->size);
    free(header);
}

#if defined(EPSFILT_TEST_HOOKS)
void countAllocation() { allocationCount.fetch_add(1, std::memory_order_relaxed); }

int32_t krnTestLiveAllocations(void) { return liveAllocations.load(); }
int32_t krnTestLiveAllocationsOnThisThread(void) { return liveAllocationsOnThisThread; }
int64_t krnTestLiveBytes(void) { return liveBytes.load(); }
int64_t krnTestPeakBytes(void) { return peakBytes.load(); }
void krnTestResetPeak(void) { peakBytes.store(liveBytes.load()); }
int64_t krnTestAllocationCount(void) { return allocationCount.load(); }
#endif
