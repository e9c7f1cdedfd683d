// What tests can read from and do to the kernel stand-in: counters of what is live, and faults
// to inject. Faults are process-wide: the next such call on any thread takes them, unless
// krnTestConfineFaultsToThisThread confined them to one thread.
//
// Only a kernel built for tests has these (the build option EPSFILT_TEST_HOOKS, which the test
// presets turn on); the kernel that installs has neither the entries nor the counting behind
// them, so a program that calls them does not link against it.
#pragma once

#include <stdint.h>

#include "host/kernel_services.h"
#include "kernel/io_routines.h"

// Blocks from krnAlloc and krnAllocBlock not yet freed (bitmap pixel storage not counted).
EPS_EXTERN_C KRN_API int32_t krnTestLiveAllocations(void);
// Of those, the blocks made on the calling thread less those freed on it: what one call on this
// thread left behind, untouched by calls on other threads, such as the thread attach that gives
// each thread the system starts in the process a block of its own.
EPS_EXTERN_C KRN_API int32_t krnTestLiveAllocationsOnThisThread(void);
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
// The n-th seek from now fails: it returns -1 and moves nothing. 0 turns it off.
EPS_EXTERN_C KRN_API void krnTestFailSeek(int64_t n);
// The n-th read from now fails: it returns -1 and delivers nothing. 0 turns it off.
EPS_EXTERN_C KRN_API void krnTestFailRead(int64_t n);
// The n-th write from now fails: it returns -1 and writes nothing. 0 turns it off.
EPS_EXTERN_C KRN_API void krnTestFailWrite(int64_t n);
// The n-th close from now returns -1, as when the system reports a write error only at close;
// the handle is closed all the same. 0 turns it off.
EPS_EXTERN_C KRN_API void krnTestFailClose(int64_t n);
// The n-th bitmap pixel storage from now (krnInitBitmap, which then leaves the bitmap without
// storage and returns errNoMemory) cannot be had. 0 turns it off.
EPS_EXTERN_C KRN_API void krnTestFailPixelStorage(int64_t n);
// 1 while a fault armed with one of the krnTestFail... calls is still waiting for its call, so
// that a walk knows when it has passed the last such call; 0 otherwise.
EPS_EXTERN_C KRN_API int32_t krnTestFaultPending(void);
// From now until krnTestResetFaults, faults hit only calls made on the calling thread; calls on
// other threads neither take them nor count towards them.
EPS_EXTERN_C KRN_API void krnTestConfineFaultsToThisThread(void);
// Turns every fault off, on every thread.
EPS_EXTERN_C KRN_API void krnTestResetFaults(void);
