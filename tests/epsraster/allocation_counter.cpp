#include "allocation_counter.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace allocation_counter {
namespace {

// Every block carries its size in front, so that the held count is exact with unsized deletes.
constexpr size_t kHeader = 16;

std::atomic<bool> watching{false};
std::atomic<int64_t> held{0}, peak{0}, nothrowAllocations{0}, failingAllocation{0};
std::atomic<bool> refused{false};
std::atomic<bool> failThrowing{false};  // the failing allocation is one that throws
std::atomic<int64_t> throwingAllocations{0};
std::atomic<uint32_t> generation{0};  // of the current watch; blocks of others are not counted

struct Header {
    size_t size;
    uint32_t generation;  // 0 when made outside any watch
};
static_assert(sizeof(Header) <= kHeader, "the header fits in front of the block");

void* allocate(size_t size, bool nothrow) {
    if (watching.load(std::memory_order_relaxed) &&
        nothrow != failThrowing.load(std::memory_order_relaxed)) {
        std::atomic<int64_t>& counted = nothrow ? nothrowAllocations : throwingAllocations;
        int64_t n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n == failingAllocation.load(std::memory_order_relaxed)) {
            refused = true;
            return nullptr;
        }
    }
    if (size > SIZE_MAX - kHeader) return nullptr;
    auto* block = static_cast<unsigned char*>(malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    bool counted = watching.load(std::memory_order_relaxed);
    auto* header = reinterpret_cast<Header*>(block);
    header->size = size;
    header->generation = counted ? generation.load(std::memory_order_relaxed) : 0;
    if (counted) {
        int64_t now = held.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
        int64_t seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return block + kHeader;
}

void release(void* memory) {
    if (memory == nullptr) return;
    auto* block = static_cast<unsigned char*>(memory) - kHeader;
    const auto* header = reinterpret_cast<const Header*>(block);
    if (header->generation != 0 && watching.load(std::memory_order_relaxed) &&
        header->generation == generation.load(std::memory_order_relaxed)) {
        held.fetch_sub(static_cast<int64_t>(header->size));
    }
    free(block);
}

void* allocateOrThrow(size_t size) {
    void* memory = allocate(size, false);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

Watch::Watch(int64_t failAt, bool throwing) {
    held = 0;
    peak = 0;
    nothrowAllocations = 0;
    throwingAllocations = 0;
    failThrowing = throwing;
    failingAllocation = failAt;
    refused = false;
    ++generation;
    watching = true;
}

Watch::~Watch() { watching = false; }

int64_t Watch::peakBytes() const { return peak.load(); }
int64_t Watch::heldBytes() const { return held.load(); }
int64_t Watch::nothrowCount() const { return nothrowAllocations.load(); }
bool Watch::failed() const { return refused.load(); }

}  // namespace allocation_counter

// The sized deletes too: a sanitizer's own would free the blocks without their header.
void operator delete(void* memory, size_t) noexcept;
void operator delete[](void* memory, size_t) noexcept;

void* operator new(size_t size) { return allocation_counter::allocateOrThrow(size); }
void* operator new[](size_t size) { return allocation_counter::allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocation_counter::allocate(size, true);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocation_counter::allocate(size, true);
}
void operator delete(void* memory) noexcept { allocation_counter::release(memory); }
void operator delete[](void* memory) noexcept { allocation_counter::release(memory); }
void operator delete(void* memory, size_t) noexcept { allocation_counter::release(memory); }
void operator delete[](void* memory, size_t) noexcept { allocation_counter::release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    allocation_counter::release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    allocation_counter::release(memory);
}
