// What tests and benchmarks can read from and do to the kernel stand-in: counters of what is
// live, and faults to inject. Faults are process-wide and meant for single-threaded tests.
#pragma once

#include <stdint.h>

#include "host/kernel_services.h"

typedef struct KrnIoRoutines {
    OpenRoutine open;
    ReadRoutine read;
    WriteRoutine write;
    SeekRoutine seek;
    CloseRoutine close;
} KrnIoRoutines;

// Blocks from krnAlloc and krnAllocBlock not yet freed (bitmap pixel storage not counted).
EPS_EXTERN_C KRN_API int32_t krnTestLiveAllocations(void);
// Bytes in those blocks now, and the most there has been since krnTestResetPeak.
EPS_EXTERN_C KRN_API int64_t krnTestLiveBytes(void);
EPS_EXTERN_C KRN_API int64_t krnTestPeakBytes(void);
EPS_EXTERN_C KRN_API void krnTestResetPeak(void);
// Allocations made (krnAlloc, krnAllocBlock and bitmap pixel storage) since the process started.
EPS_EXTERN_C KRN_API int64_t krnTestAllocationCount(void);
// Handles from krnOpen not yet closed.
EPS_EXTERN_C KRN_API int32_t krnTestOpenHandles(void);
// The calling thread's current I/O routines (what krnOpen ... krnClose go through).
EPS_EXTERN_C KRN_API void krnTestCurrentIo(KrnIoRoutines* routines);
// The kernel's own default routines.
EPS_EXTERN_C KRN_API void krnTestDefaultIo(KrnIoRoutines* routines);

// The n-th allocation from now (1 = the next, pixel storage included) fails; 0 turns it off.
EPS_EXTERN_C KRN_API void krnTestFailAllocation(int64_t n);
// The n-th open from now fails; 0 turns it off.
EPS_EXTERN_C KRN_API void krnTestFailOpen(int64_t n);
// After `bytes` more bytes have been read in all, reads deliver only what is left of that
// allowance and then 0, as at end of file; -1 turns it off.
EPS_EXTERN_C KRN_API void krnTestLimitReads(int64_t bytes);
// After `bytes` more bytes have been written in all, writes are short; -1 turns it off.
EPS_EXTERN_C KRN_API void krnTestLimitWrites(int64_t bytes);
// Turns every fault off.
EPS_EXTERN_C KRN_API void krnTestResetFaults(void);
