// The page helper on POSIX systems whose kernel can fault pages in on request.
//
// Even with large pages, the first touch of a fresh bitmap's pages costs the zeroing of every
// page inside the load: for a large image, the largest part of the processor time of its
// conversion (bench/README.md, "Where the time goes"). A helper thread faults the pages in
// ahead of the rows (MADV_POPULATE_WRITE writes no data, so it may race with the rows freely)
// and the zeroing overlaps the decoding. It keeps at most kPopulateAhead bytes ahead of the
// rows reached, so that a load which fails early (a short file claiming a huge image) leaves
// little more than its rows resident. The storage is freed only after its helper has stopped.
// Smaller bitmaps, a full table or a system without the advice simply go without.
#if !defined(_WIN32)
#include <sys/mman.h>

#include "kernel/platform.h"

#if defined(MADV_POPULATE_WRITE)
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

// kPopulateAhead from load_bench's KernelLoad/1 MiB (an 8000 x 8000 grey file, 64 MB of
// pixels), in rounds taking turns on a busy machine: without a bound the load is about a tenth
// faster, and 8, 16 and 32 MiB ahead differ by less than the machine's noise (bench/README.md,
// "The figures in the code's comments"); a bound keeps what a failing load leaves resident
// small. Once far enough ahead the helper sleeps until half the distance is free, so it is woken
// a few times a load; the closer it is held, the sooner a busy machine's late wake-ups let the
// rows catch up with it.
//
// The rows' progress is noted a kPageNoteBytes step at a time, not a row at a time: the helper
// only needs to know about where the rows are, and each note is an atomic update of a line the
// helper reads. Noted for every row, a 64-pixel-wide image spent an eighth of its load on the
// notes; deliverRows leaves out the calls that pass no step.
enum : size_t {
    kPopulateMinimumBytes = size_t{8} << 20,
    kPopulateStep = size_t{2} << 20,
    kPopulateAhead = size_t{32} << 20
};
enum : int32_t { kMaxPopulators = 16 };

struct PageHelper {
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

namespace {

// Never destroyed: a helper may still wait for rows of a bitmap the program never released when
// the process exits, and destroying its condition variable then would wait for it for ever.
PageHelper* const populators = new PageHelper[kMaxPopulators];
std::mutex populatorLock;

// Waits until the rows have reached `wanted` bytes or the helper is told to stop. The waiting
// flag and `reached` are stored and read in the opposite order on the two sides (sequentially
// consistent), so either the helper sees the rows' progress or the rows see it waiting.
void waitForRows(PageHelper* populator, size_t wanted) {
    std::unique_lock<std::mutex> guard(populator->lock);
    populator->wakeAt.store(wanted);
    populator->waiting.store(true);
    populator->wake.wait(guard, [populator, wanted] {
        return populator->stop.load() || populator->reached.load() >= wanted;
    });
    populator->waiting.store(false);
}

void* populatePages(void* argument) {
    auto* populator = static_cast<PageHelper*>(argument);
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

}  // namespace

PageHelper* startPageHelper(uint8_t* pixels, size_t bytes) {
    if (bytes < kPopulateMinimumBytes) return nullptr;
    std::lock_guard<std::mutex> guard(populatorLock);
    for (int32_t i = 0; i < kMaxPopulators; ++i) {
        PageHelper& populator = populators[i];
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

void notePagesReached(PageHelper* populator, size_t bytes) {
    // Rows may be handed out on several threads at once: `reached` only ever grows.
    size_t before = populator->reached.load(std::memory_order_relaxed);
    if (bytes > before && bytes / kPageNoteBytes == before / kPageNoteBytes &&
        bytes < populator->bytes) {
        return;
    }
    do {
        if (bytes <= before) return;
    } while (!populator->reached.compare_exchange_weak(before, bytes));
    if (populator->waiting.load() && bytes >= populator->wakeAt.load()) {
        { std::lock_guard<std::mutex> guard(populator->lock); }
        populator->wake.notify_one();
    }
}

void stopPageHelper(PageHelper* populator) {
    std::lock_guard<std::mutex> guard(populatorLock);
    {
        std::lock_guard<std::mutex> waiting(populator->lock);
        populator->stop.store(true);
    }
    populator->wake.notify_one();
    pthread_join(populator->thread, nullptr);
    populator->pixels = nullptr;
}

#else
PageHelper* startPageHelper(uint8_t*, size_t) { return nullptr; }
void notePagesReached(PageHelper*, size_t) {}
void stopPageHelper(PageHelper*) {}
#endif
#endif
