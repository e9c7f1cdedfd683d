// This test program replaces operator new and delete so that a walk can make the n-th
// allocation from now fail, whether it throws (std::bad_alloc) or asks not to (null), and can
// count the blocks still held, to tell a leak from a block the caller owns.
#include "failing_new.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace failing_new {
namespace {

std::atomic<int64_t> countdown{0};  // the allocation that fails, counted down; 0 for none
std::atomic<bool> failedOne{false};
std::atomic<int64_t> live{0};

bool takeFailure() {
    int64_t left = countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left == 1) {
                failedOne = true;
                return true;
            }
            return false;
        }
    }
    return false;
}

void* allocate(size_t size) {
    if (takeFailure()) return nullptr;
    void* block = malloc(size == 0 ? 1 : size);
    if (block != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    free(block);
}

void* allocateOrThrow(size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void failAllocation(int64_t n) {
    failedOne = false;
    countdown = n;
}
bool failureTaken() { return failedOne.load(); }
void reset() {
    countdown = 0;
    failedOne = false;
}
int64_t liveBlocks() { return live.load(); }

}  // namespace failing_new

void operator delete(void* block, size_t) noexcept;
void operator delete[](void* block, size_t) noexcept;

void* operator new(size_t size) { return failing_new::allocateOrThrow(size); }
void* operator new[](size_t size) { return failing_new::allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return failing_new::allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return failing_new::allocate(size);
}
void operator delete(void* block) noexcept { failing_new::release(block); }
void operator delete[](void* block) noexcept { failing_new::release(block); }
void operator delete(void* block, size_t) noexcept { failing_new::release(block); }
void operator delete[](void* block, size_t) noexcept { failing_new::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { failing_new::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { failing_new::release(block); }
