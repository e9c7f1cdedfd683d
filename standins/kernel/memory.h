// The kernel's counted memory (krnAlloc, krnAllocBlock, krnFree in kernel/memory.cpp).
#pragma once

#if defined(EPSFILT_TEST_HOOKS)
// Counts one allocation that does not go through krnAlloc (the bitmap pixel storage), so that
// krnTestAllocationCount sees every allocation the kernel makes.
void countAllocation();
#else
inline void countAllocation() {}
#endif
