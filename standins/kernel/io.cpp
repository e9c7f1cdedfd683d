// The I/O services krnOpen ... krnClose and their exchange: each thread has its own current
// routines, so that one thread's exchange never redirects another thread's calls.
#include "host/kernel_services.h"
#include "kernel/files.h"
#include "kernel/platform.h"
#if defined(EPSFILT_TEST_HOOKS)
#include "kernel/testing.h"
#endif

namespace {

// Each service is one indirect call through this record, which starts out with the kernel's own
// routines. krnExchangeIo swaps its entries with the caller's slots, so a second call with the
// same untouched slots puts the earlier routines back. An exchange lasts on its thread until the
// next one.
KERNEL_THREAD_LOCAL KrnIoRoutines currentIo = {kernelOpen, kernelRead, kernelWrite, kernelSeek,
                                               kernelClose};

template <typename Routine>
void exchange(Routine* slot, Routine& current, Routine fallback) {
    if (slot == nullptr) return;
    Routine previous = current;
    // A slot holding null selects the kernel's routine, so the current one is never null and the
    // services call it untested. The slot must be read here, before the next line overwrites it.
    current = *slot != nullptr ? *slot : fallback;
    *slot = previous;
}

}  // namespace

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
    // The five swaps are independent: a null pointer for one routine leaves that one as it is
    // while the others change.
    exchange(open, currentIo.open, kernelDefaultIo.open);
    exchange(read, currentIo.read, kernelDefaultIo.read);
    exchange(write, currentIo.write, kernelDefaultIo.write);
    exchange(seek, currentIo.seek, kernelDefaultIo.seek);
    exchange(close, currentIo.close, kernelDefaultIo.close);
    return 1;
}

#if defined(EPSFILT_TEST_HOOKS)
void krnTestCurrentIo(KrnIoRoutines* routines) { *routines = currentIo; }
void krnTestDefaultIo(KrnIoRoutines* routines) { *routines = kernelDefaultIo; }
#endif
