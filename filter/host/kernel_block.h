// The one owner of a block of kernel memory taken for one call: whatever path the call leaves
// by, the block goes back through krnFree when its holder goes out of scope, or earlier through
// release() where a call gives it back before it is done. A holder that never got a block frees
// nothing.
#pragma once

#include <stdint.h>

#include "host/kernel_services.h"

class KernelBlock {
public:
    KernelBlock() = default;
    ~KernelBlock() { release(); }
    KernelBlock(const KernelBlock&) = delete;
    KernelBlock& operator=(const KernelBlock&) = delete;

    // Takes `size` bytes from krnAlloc; false when the kernel has none to give. Only for a holder
    // that holds nothing yet.
    bool allocate(uint32_t size) {
        memory_ = krnAlloc(size);
        return memory_ != nullptr;
    }
    void release() {
        if (memory_ == nullptr) return;
        krnFree(memory_);
        memory_ = nullptr;
    }

    uint8_t* bytes() const { return static_cast<uint8_t*>(memory_); }
    char* text() const { return static_cast<char*>(memory_); }

private:
    void* memory_ = nullptr;
};
