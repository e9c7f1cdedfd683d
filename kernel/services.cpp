// The kernel services other than the files themselves: the current I/O routines and their
// exchange, memory with counters, bitmap set-up, and the faults tests inject.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "host/status.h"
#include "kernel/bitmap_private.h"
#include "kernel/kernel_internal.h"

namespace {

// Each thread has its own current routines, so that one thread's exchange never redirects
// another thread's calls. The kernel is linked by the program that runs it, never opened late,
// so its thread-local storage can be reached at a fixed offset from the thread pointer rather
// than through a lookup call on every service call (the line reader's one-byte reads make that
// call a large share of a describe).
#if defined(__ELF__)
#define KERNEL_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define KERNEL_THREAD_LOCAL thread_local
#endif
KERNEL_THREAD_LOCAL KrnIoRoutines currentIo = {kernelOpen, kernelRead, kernelWrite, kernelSeek,
                                               kernelClose};

// The largest block the kernel hands out: far above what any filter buffer needs, and low
// enough that a size taken from a damaged file is refused rather than tried.
const uint64_t kMaxAllocation = uint64_t{1} << 31;

struct AllocationHeader {
    uint64_t size;
    uint64_t padding;  // keeps the caller's block 16-byte aligned
};

std::atomic<int32_t> liveAllocations{0};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<int64_t> allocationCount{0};

std::atomic<int64_t> allocationFaultIn{0};
std::atomic<int64_t> openFaultIn{0};
std::atomic<int64_t> writeAllowance{-1};

bool countDown(std::atomic<int64_t>& counter) {
    int64_t value = counter.load(std::memory_order_relaxed);
    while (value > 0) {
        if (counter.compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) {
            return value == 1;
        }
    }
    return false;
}

uint32_t takeAllowance(std::atomic<int64_t>& allowance, uint32_t count) {
    int64_t left = allowance.load(std::memory_order_relaxed);
    while (left >= 0) {
        uint32_t granted = left < count ? static_cast<uint32_t>(left) : count;
        if (allowance.compare_exchange_weak(left, left - granted, std::memory_order_relaxed)) {
            return granted;
        }
    }
    return count;
}

void* allocate(uint64_t size, bool zeroed) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (takeAllocationFault()) return nullptr;
    if (size > kMaxAllocation) return nullptr;
    size_t total = sizeof(AllocationHeader) + static_cast<size_t>(size);
    void* raw = zeroed ? calloc(1, total) : malloc(total);
    if (raw == nullptr) return nullptr;
    auto* header = static_cast<AllocationHeader*>(raw);
    header->size = size;
    liveAllocations.fetch_add(1, std::memory_order_relaxed);
    int64_t now = liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                  static_cast<int64_t>(size);
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return header + 1;
}

template <typename Routine>
void exchange(Routine* slot, Routine& current, Routine fallback) {
    if (slot == nullptr) return;
    Routine previous = current;
    current = *slot != nullptr ? *slot : fallback;
    *slot = previous;
}

}  // namespace

std::atomic<int64_t> readAllowance{-1};

bool takeOpenFault() { return countDown(openFaultIn); }
bool takeAllocationFault() { return countDown(allocationFaultIn); }
uint32_t limitRead(uint32_t count) { return takeAllowance(readAllowance, count); }
uint32_t limitWrite(uint32_t count) { return takeAllowance(writeAllowance, count); }

int32_t EPS_CALL krnOpen(const char* fileName, int32_t flags, int32_t permission) {
    return currentIo.open(fileName, flags, permission);
}
int32_t EPS_CALL krnClose(int32_t handle) { return currentIo.close(handle); }
int32_t EPS_CALL krnRead(int32_t handle, void* buffer, uint32_t count) {
    return currentIo.read(handle, buffer, count);
}
int32_t EPS_CALL krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    return currentIo.seek(handle, offset, origin);
}
int32_t EPS_CALL krnWrite(int32_t handle, const void* buffer, uint32_t count) {
    return currentIo.write(handle, buffer, count);
}

int32_t EPS_CALL krnExchangeIo(OpenRoutine* open, ReadRoutine* read, WriteRoutine* write,
                               SeekRoutine* seek, CloseRoutine* close) {
    exchange(open, currentIo.open, kernelDefaultIo.open);
    exchange(read, currentIo.read, kernelDefaultIo.read);
    exchange(write, currentIo.write, kernelDefaultIo.write);
    exchange(seek, currentIo.seek, kernelDefaultIo.seek);
    exchange(close, currentIo.close, kernelDefaultIo.close);
    return 1;
}

void* EPS_CALL krnAlloc(uint32_t size) { return allocate(size, false); }

void* EPS_CALL krnAllocBlock(uint32_t size, uint32_t count) {
    return allocate(static_cast<uint64_t>(size) * count, true);
}

void EPS_CALL krnFree(void* memory) {
    if (memory == nullptr) return;
    auto* header = static_cast<AllocationHeader*>(memory) - 1;
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
    liveBytes.fetch_sub(static_cast<int64_t>(header->size), std::memory_order_relaxed);
    free(header);
}

int64_t bitmapStride(int32_t width, int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 12:
        case 16:
        case 24:
        case 32: break;
        default: return -1;
    }
    if (width < 0) return -1;
    return (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

// A large bitmap's pages are first touched row by row as a load delivers them; with large pages
// that is a few hundred faults for an image of 64 MB instead of some sixteen thousand. The fresh
// block from calloc is not touched yet, so the advice applies to all of it that is aligned.
static void adviseLargePages(uint8_t* pixels, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t largePage = uintptr_t{2} << 20;
    if (bytes < 4 * largePage) return;
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(pixels) + largePage - 1) & ~(largePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(pixels) + bytes) & ~(largePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)pixels;
    (void)bytes;
#endif
}

#if defined(MADV_POPULATE_WRITE) && !defined(_WIN32)
#define KERNEL_POPULATES_BITMAPS 1
#include <pthread.h>

#include <mutex>

namespace {

// Even with large pages, the first touch of a fresh bitmap's pages costs the zeroing of every
// page inside the load, some sixth of its time for a large image. A helper thread faults the
// pages in ahead of the rows (MADV_POPULATE_WRITE writes no data, so it may race with the rows
// freely) and the zeroing overlaps the decoding. The storage is freed only after its helper has
// stopped. Smaller bitmaps, a full table or a kernel without the advice simply go without.
enum : size_t { kPopulateMinimumBytes = size_t{8} << 20, kPopulateStep = size_t{2} << 20 };
enum : int32_t { kMaxPopulators = 16 };

struct Populator {
    uint8_t* pixels;  // null while the slot is free
    size_t bytes;
    std::atomic<bool> stop;
    pthread_t thread;
};

Populator populators[kMaxPopulators];
std::mutex populatorLock;

void* populatePages(void* argument) {
    auto* populator = static_cast<Populator*>(argument);
    const uintptr_t pageMask = 4095;
    uintptr_t next = reinterpret_cast<uintptr_t>(populator->pixels) & ~pageMask;
    const uintptr_t end = reinterpret_cast<uintptr_t>(populator->pixels) + populator->bytes;
    while (next < end && !populator->stop.load(std::memory_order_relaxed)) {
        size_t step = end - next < kPopulateStep ? end - next : kPopulateStep;
        step = (step + pageMask) & ~pageMask;
        if (madvise(reinterpret_cast<void*>(next), step, MADV_POPULATE_WRITE) != 0) break;
        next += step;
    }
    return nullptr;
}

void startPopulating(uint8_t* pixels, size_t bytes) {
    if (bytes < kPopulateMinimumBytes) return;
    std::lock_guard<std::mutex> guard(populatorLock);
    for (Populator& populator : populators) {
        if (populator.pixels != nullptr) continue;
        populator.pixels = pixels;
        populator.bytes = bytes;
        populator.stop.store(false, std::memory_order_relaxed);
        if (pthread_create(&populator.thread, nullptr, populatePages, &populator) != 0) {
            populator.pixels = nullptr;
        }
        return;
    }
}

void stopPopulating(uint8_t* pixels) {
    std::lock_guard<std::mutex> guard(populatorLock);
    for (Populator& populator : populators) {
        if (populator.pixels != pixels) continue;
        populator.stop.store(true, std::memory_order_relaxed);
        pthread_join(populator.thread, nullptr);
        populator.pixels = nullptr;
        return;
    }
}

}  // namespace
#endif

static uint8_t* allocatePixels(size_t bytes) {
    auto* pixels = static_cast<uint8_t*>(calloc(1, bytes));
    if (pixels == nullptr) return nullptr;
    adviseLargePages(pixels, bytes);
#if defined(KERNEL_POPULATES_BITMAPS)
    startPopulating(pixels, bytes);
#endif
    return pixels;
}

void releasePixels(uint8_t* pixels) {
    if (pixels == nullptr) return;
#if defined(KERNEL_POPULATES_BITMAPS)
    stopPopulating(pixels);
#endif
    free(pixels);
}

// The largest pixel storage the kernel makes, so that a file's header cannot ask for more
// memory than any image this kernel is meant for.
static const int64_t kMaxBitmapBytes = int64_t{1} << 31;

int32_t EPS_CALL krnInitBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel) {
    if (bitmap == nullptr) return -1;
    int64_t stride = bitmapStride(width, bitsPerPixel);
    if (stride < 0 || height < 0) return -1;
    if (height > 0 && stride > kMaxBitmapBytes / height) return -1;
    // At most kMaxBitmapBytes, so it fits a size_t on every target.
    uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    BitmapStorage storage = readStorage(bitmap);
    releasePixels(storage.pixels);
    storage = BitmapStorage{};
    if (bytes > 0) {
        storage.pixels = allocatePixels(static_cast<size_t>(bytes));
        if (storage.pixels == nullptr) {
            writeStorage(bitmap, storage);
            bitmap->flags &= ~kBitmapStorageExists;
            return errNoMemory;
        }
    }
    storage.stride = static_cast<int32_t>(stride);
    storage.magic = kBitmapStorageMagic;
    writeStorage(bitmap, storage);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->header.width = width;
    bitmap->header.height = height;
    bitmap->header.bitCount = static_cast<uint16_t>(bitsPerPixel);
    bitmap->header.imageSize = static_cast<uint32_t>(bytes);
    bitmap->flags |= kBitmapStorageExists;
    return 1;
}

int32_t EPS_CALL krnRefreshPalette(BitmapDescriptor* bitmap) {
    if (bitmap == nullptr || bitmap->colourCount < 0 ||
        bitmap->colourCount > static_cast<int32_t>(kColourTableEntries)) {
        return -1;
    }
    return 1;
}

int32_t krnTestLiveAllocations(void) { return liveAllocations.load(); }
int64_t krnTestLiveBytes(void) { return liveBytes.load(); }
int64_t krnTestPeakBytes(void) { return peakBytes.load(); }
void krnTestResetPeak(void) { peakBytes.store(liveBytes.load()); }
int64_t krnTestAllocationCount(void) { return allocationCount.load(); }
int32_t krnTestOpenHandles(void) { return openHandleCount(); }
void krnTestCurrentIo(KrnIoRoutines* routines) { *routines = currentIo; }
void krnTestDefaultIo(KrnIoRoutines* routines) { *routines = kernelDefaultIo; }
void krnTestFailAllocation(int64_t n) { allocationFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailOpen(int64_t n) { openFaultIn.store(n < 0 ? 0 : n); }
void krnTestLimitReads(int64_t bytes) { readAllowance.store(bytes < 0 ? -1 : bytes); }
void krnTestLimitWrites(int64_t bytes) { writeAllowance.store(bytes < 0 ? -1 : bytes); }
void krnTestResetFaults(void) {
    allocationFaultIn.store(0);
    openFaultIn.store(0);
    readAllowance.store(-1);
    writeAllowance.store(-1);
}
