// What the kernel stand-in holds that every entry of a module must give back: its live
// allocations, its open handles and the calling thread's current I/O routines. The tests and the
// fuzz harness take it before a call and compare after, the same way everywhere. Plain C++ over
// the kernel's test hooks, no GoogleTest, so that the fuzz targets use it too.
#pragma once

#include <stdint.h>

#include <string>

#include "kernel/testing.h"

namespace testing_support {

struct KernelState {
    int32_t liveAllocations;
    int32_t openHandles;
    KrnIoRoutines io;
};

KernelState kernelState();
// Empty when `after` equals `before`, else a sentence naming what differs.
std::string compareKernelState(const KernelState& before, const KernelState& after);
bool sameIo(const KrnIoRoutines& a, const KrnIoRoutines& b);

}  // namespace testing_support
