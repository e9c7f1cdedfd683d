// The redirect routines and the blocks they read: what the sibling's open and seek become while
// it runs, computed from the calling thread's block.
#include "preview/redirect.h"

#include <stdint.h>

namespace {

// Handed over by the frame when it is attached; read by every call after that.
ThreadBlockFinder threadBlockFinder = nullptr;

}  // namespace

void* newRedirectBlock() { return krnAllocBlock(sizeof(RedirectBlock), 1); }

void releaseRedirectBlock(void* block) {
    if (block != nullptr) krnFree(block);
}

void findThreadBlocksWith(ThreadBlockFinder finder) { threadBlockFinder = finder; }

RedirectBlock* threadRedirectBlock() {
    return threadBlockFinder != nullptr ? static_cast<RedirectBlock*>(threadBlockFinder())
                                        : nullptr;
}

int32_t EPS_CALL redirOpen(const char*, int32_t, int32_t) {
    RedirectBlock* block = threadRedirectBlock();
    if (block == nullptr || block->seekSlot == nullptr) return -1;
    block->seekSlot(block->fileHandle, block->sectionOffset, kSeekStart);
    return block->fileHandle;
}

int32_t EPS_CALL redirSeek(int32_t, int32_t offset, int32_t origin) {
    RedirectBlock* block = threadRedirectBlock();
    if (block == nullptr || block->seekSlot == nullptr) return -1;
    int64_t target = offset;
    if (origin == kSeekStart) {
        target = int64_t{block->sectionOffset} + offset;
    } else if (origin == kSeekEnd) {
        target = int64_t{block->sectionOffset} + block->sectionLength;
        origin = kSeekStart;
    }
    if (origin == kSeekStart && (target < 0 || target > INT32_MAX)) return -1;
    int32_t position = block->seekSlot(block->fileHandle, static_cast<int32_t>(target), origin);
    if (position < 0) return position;
    return position - block->sectionOffset;
}

int32_t EPS_CALL redirClose(int32_t) { return 0; }
