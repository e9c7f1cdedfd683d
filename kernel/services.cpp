// The kernel services other than the files themselves: the current I/O routines and their
// exchange, memory with counters, bitmap set-up, and the faults tests inject.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <initializer_list>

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
std::atomic<int64_t> seekFaultIn{0};
std::atomic<int64_t> readFaultIn{0};
std::atomic<int64_t> writeFaultIn{0};
std::atomic<int64_t> closeFaultIn{0};
std::atomic<int64_t> pixelFaultIn{0};
std::atomic<int64_t> readAllowance{-1};
std::atomic<int64_t> writeAllowance{-1};

// The thread faults are confined to, by the address of its own `threadTag`; 0 for every thread.
KERNEL_THREAD_LOCAL char threadTag;
std::atomic<uintptr_t> faultThread{0};

// Asked only once a fault is armed, so that calls cost nothing more without one. A confined
// fault is armed after its thread is named and reset before the name is cleared, so a count
// read with acquire order is always seen together with its thread.
bool faultsApplyHere() {
    uintptr_t confinedTo = faultThread.load(std::memory_order_relaxed);
    return confinedTo == 0 || confinedTo == reinterpret_cast<uintptr_t>(&threadTag);
}

bool countDown(std::atomic<int64_t>& counter) {
    int64_t value = counter.load(std::memory_order_acquire);
    while (value > 0) {
        if (!faultsApplyHere()) return false;
        if (counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            return value == 1;
        }
    }
    return false;
}

uint32_t takeAllowance(std::atomic<int64_t>& allowance, uint32_t count) {
    int64_t left = allowance.load(std::memory_order_acquire);
    while (left >= 0) {
        if (!faultsApplyHere()) return count;
        uint32_t granted = left < count ? static_cast<uint32_t>(left) : count;
        if (allowance.compare_exchange_weak(left, left - granted, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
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

std::atomic<bool> readFaultsArmed{false};

bool takeOpenFault() { return countDown(openFaultIn); }
bool takeAllocationFault() { return countDown(allocationFaultIn); }
bool takeSeekFault() { return countDown(seekFaultIn); }
bool takeReadFault() { return countDown(readFaultIn); }
bool takeWriteFault() { return countDown(writeFaultIn); }
bool takeCloseFault() { return countDown(closeFaultIn); }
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

#include <condition_variable>
#include <mutex>

namespace {

// Even with large pages, the first touch of a fresh bitmap's pages costs the zeroing of every
// page inside the load, some sixth of its time for a large image. A helper thread faults the
// pages in ahead of the rows (MADV_POPULATE_WRITE writes no data, so it may race with the rows
// freely) and the zeroing overlaps the decoding. It keeps at most kPopulateAhead bytes ahead of
// the rows reached, so that a load which fails early (a short file claiming a huge image) leaves
// little more than its rows resident. The storage is freed only after its helper has stopped.
// Smaller bitmaps, a full table or a kernel without the advice simply go without.
//
// kPopulateAhead from load_bench's KernelLoad/1 MiB (an 8000 x 8000 grey file, 64 MB of
// pixels), two runs of ten rounds in rotating order on a busy machine, medians of the rounds'
// medians: without a bound 18.8 and 23.4 ms, 32 MiB ahead 21.1 and 22.9, 16 MiB 22.5 and 23.5,
// 8 MiB 22.8 (second run only). Once far enough ahead the helper sleeps until half the distance
// is free, so it is woken a few times a load; the closer it is held, the sooner a busy
// machine's late wake-ups let the rows catch up with it.
enum : size_t {
    kPopulateMinimumBytes = size_t{8} << 20,
    kPopulateStep = size_t{2} << 20,
    kPopulateAhead = size_t{32} << 20
};
enum : int32_t { kMaxPopulators = 16 };

struct Populator {
    uint8_t* pixels;  // null while the slot is free
    size_t bytes;
    std::atomic<bool> stop;
    std::atomic<size_t> reached;  // bytes from the start that the rows have reached
    std::atomic<size_t> wakeAt;   // while waiting: the `reached` that lets it go on
    std::atomic<bool> waiting;
    std::mutex lock;
    std::condition_variable wake;
    pthread_t thread;
};

Populator populators[kMaxPopulators];
std::mutex populatorLock;

// Waits until the rows have reached `wanted` bytes or the helper is told to stop. The waiting
// flag and `reached` are stored and read in the opposite order on the two sides (sequentially
// consistent), so either the helper sees the rows' progress or the rows see it waiting.
void waitForRows(Populator* populator, size_t wanted) {
    std::unique_lock<std::mutex> guard(populator->lock);
    populator->wakeAt.store(wanted);
    populator->waiting.store(true);
    populator->wake.wait(guard, [populator, wanted] {
        return populator->stop.load() || populator->reached.load() >= wanted;
    });
    populator->waiting.store(false);
}

void* populatePages(void* argument) {
    auto* populator = static_cast<Populator*>(argument);
    const uintptr_t pageMask = 4095;
    const uintptr_t start = reinterpret_cast<uintptr_t>(populator->pixels);
    uintptr_t next = start & ~pageMask;
    const uintptr_t end = start + populator->bytes;
    while (next < end && !populator->stop.load(std::memory_order_relaxed)) {
        const size_t done = next > start ? next - start : 0;
        const size_t ahead = populator->reached.load() + kPopulateAhead;
        if (done >= ahead) {  // far enough ahead: wait until half the distance is free again
            waitForRows(populator, done - kPopulateAhead / 2);
            continue;
        }
        size_t step = ahead - done < kPopulateStep ? ahead - done : kPopulateStep;
        if (end - next < step) step = end - next;
        step = (step + pageMask) & ~pageMask;
        if (madvise(reinterpret_cast<void*>(next), step, MADV_POPULATE_WRITE) != 0) break;
        next += step;
    }
    return nullptr;
}

Populator* startPopulating(uint8_t* pixels, size_t bytes) {
    if (bytes < kPopulateMinimumBytes) return nullptr;
    std::lock_guard<std::mutex> guard(populatorLock);
    for (Populator& populator : populators) {
        if (populator.pixels != nullptr) continue;
        populator.pixels = pixels;
        populator.bytes = bytes;
        populator.stop.store(false);
        populator.reached.store(0);
        populator.waiting.store(false);
        if (pthread_create(&populator.thread, nullptr, populatePages, &populator) != 0) {
            populator.pixels = nullptr;
            return nullptr;
        }
        return &populator;
    }
    return nullptr;
}

void stopPopulating(Populator* populator) {
    std::lock_guard<std::mutex> guard(populatorLock);
    {
        std::lock_guard<std::mutex> waiting(populator->lock);
        populator->stop.store(true);
    }
    populator->wake.notify_one();
    pthread_join(populator->thread, nullptr);
    populator->pixels = nullptr;
}

}  // namespace
#endif

void noteRowsReached(const BitmapStorage& storage, int32_t rows) {
#if defined(KERNEL_POPULATES_BITMAPS)
    auto* populator = static_cast<Populator*>(storage.pageHelper);
    if (populator == nullptr) return;
    const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(storage.stride);
    // Rows may be handed out on several threads at once: `reached` only ever grows.
    size_t before = populator->reached.load(std::memory_order_relaxed);
    do {
        if (bytes <= before) return;
    } while (!populator->reached.compare_exchange_weak(before, bytes));
    if (populator->waiting.load() && bytes >= populator->wakeAt.load()) {
        { std::lock_guard<std::mutex> guard(populator->lock); }
        populator->wake.notify_one();
    }
#else
    (void)storage;
    (void)rows;
#endif
}

// Pixel storage counts as an allocation, and fails as one when a test asks (or alone, when a
// test asks for the pixel storage to fail).
static bool allocatePixels(BitmapStorage& storage, size_t bytes) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (takeAllocationFault() || countDown(pixelFaultIn)) return false;
    storage.pixels = static_cast<uint8_t*>(calloc(1, bytes));
    if (storage.pixels == nullptr) return false;
    adviseLargePages(storage.pixels, bytes);
#if defined(KERNEL_POPULATES_BITMAPS)
    storage.pageHelper = startPopulating(storage.pixels, bytes);
#endif
    return true;
}

void releasePixels(const BitmapStorage& storage) {
    if (storage.pixels == nullptr) return;
#if defined(KERNEL_POPULATES_BITMAPS)
    if (storage.pageHelper != nullptr) stopPopulating(static_cast<Populator*>(storage.pageHelper));
#endif
    free(storage.pixels);
}

// The largest pixel storage the kernel makes, so that a file's header cannot ask for more
// memory than any image this kernel is meant for.
static const int64_t kMaxBitmapBytes = int64_t{1} << 31;

// The bitmap keeps no storage and remembers that it could not have any, so that rows delivered
// to it are refused as the kernel being out of memory.
static int32_t refuseStorage(BitmapDescriptor* bitmap, BitmapStorage& storage) {
    storage = BitmapStorage{};
    storage.magic = kBitmapStorageMagic;
    storage.state = kStorageRefused;
    writeStorage(bitmap, storage);
    bitmap->flags &= ~kBitmapStorageExists;
    return errNoMemory;
}

int32_t EPS_CALL krnInitBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel) {
    if (bitmap == nullptr) return -1;
    int64_t stride = bitmapStride(width, bitsPerPixel);
    if (stride < 0 || height < 0) return -1;
    BitmapStorage storage = readStorage(bitmap);
    if (height > 0 && stride > kMaxBitmapBytes / height) {
        releasePixels(storage);
        return refuseStorage(bitmap, storage);
    }
    // At most kMaxBitmapBytes, so it fits a size_t on every target.
    uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    releasePixels(storage);
    storage = BitmapStorage{};
    if (bytes > 0 && !allocatePixels(storage, static_cast<size_t>(bytes))) {
        return refuseStorage(bitmap, storage);
    }
    storage.stride = static_cast<int32_t>(stride);
    storage.rows = height;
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
void krnTestFailSeek(int64_t n) { seekFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailRead(int64_t n) {
    readFaultIn.store(n < 0 ? 0 : n);
    if (n > 0) readFaultsArmed.store(true);
}
void krnTestFailWrite(int64_t n) { writeFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailClose(int64_t n) { closeFaultIn.store(n < 0 ? 0 : n); }
void krnTestFailPixelStorage(int64_t n) { pixelFaultIn.store(n < 0 ? 0 : n); }
void krnTestLimitReads(int64_t bytes) {
    readAllowance.store(bytes < 0 ? -1 : bytes);
    // A failing read still armed keeps the fast path off.
    readFaultsArmed.store(bytes >= 0 || readFaultIn.load() > 0);
}
void krnTestLimitWrites(int64_t bytes) { writeAllowance.store(bytes < 0 ? -1 : bytes); }
int32_t krnTestFaultPending(void) {
    for (const std::atomic<int64_t>* counter :
         {&allocationFaultIn, &openFaultIn, &seekFaultIn, &readFaultIn, &writeFaultIn,
          &closeFaultIn, &pixelFaultIn}) {
        if (counter->load() > 0) return 1;
    }
    return 0;
}
void krnTestConfineFaultsToThisThread(void) {
    faultThread.store(reinterpret_cast<uintptr_t>(&threadTag));
}
void krnTestResetFaults(void) {
    allocationFaultIn.store(0);
    openFaultIn.store(0);
    seekFaultIn.store(0);
    readFaultIn.store(0);
    writeFaultIn.store(0);
    closeFaultIn.store(0);
    pixelFaultIn.store(0);
    readAllowance.store(-1);
    writeAllowance.store(-1);
    readFaultsArmed.store(false);
    faultThread.store(0);
}
