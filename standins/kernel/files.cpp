// Files behind kernel handles. Reads are buffered inside the kernel, so that the one-byte reads
// of the line reader cost no system call; seeks stay coherent with that buffer. Writes go
// straight to the file, so that a failed write is seen by the call that made it.
//
// Handles are indices into a fixed table. Opening and closing take a lock; reading, seeking and
// writing through a handle do not (one handle is used by one call at a time).
#include "kernel/files.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "host/kernel_services.h"
#include "kernel/faults.h"
#include "kernel/platform.h"
#if defined(EPSFILT_TEST_HOOKS)
#include "kernel/testing.h"
#endif

namespace {

enum : int32_t { kMaxHandles = 4096 };
enum : uint32_t { kReadBufferSize = 64 * 1024 };

struct KernelFile {
    int descriptor;
    int64_t bufferStart;  // file position of buffer[0]
    uint32_t bufferLength;
    uint32_t bufferPosition;
    uint8_t buffer[kReadBufferSize];
};

std::atomic<KernelFile*> table[kMaxHandles];
std::mutex tableLock;

// How many handles are open, for krnTestOpenHandles; counted only in a kernel built for tests.
#if defined(EPSFILT_TEST_HOOKS)
std::atomic<int32_t> openHandles{0};
void countHandles(int32_t change) { openHandles.fetch_add(change, std::memory_order_relaxed); }
#else
void countHandles(int32_t) {}
#endif

KernelFile* fileFor(int32_t handle) {
    if (handle < 0 || handle >= kMaxHandles) return nullptr;
    return table[handle].load(std::memory_order_acquire);
}

// The kernel's flag for "truncate to nothing" (O_TRUNC).
enum : int32_t { kOpenTruncate = 0x0200 };

// Opens as asked, but truncates only a file that holds something. Truncating a file that is
// already empty, most often one just made (a save's new file, or the temporary one a command
// made for it), changes nothing in it, yet some file systems take the truncation as a file being
// replaced and write it out to the disk at its close, which the writer then waits for.
int openTruncatingOnlyWhatHoldsData(const char* fileName, int32_t flags, int32_t permission) {
    if ((flags & kOpenTruncate) == 0) return platformOpenFile(fileName, flags, permission);
    int descriptor = platformOpenFile(fileName, flags & ~kOpenTruncate, permission);
    if (descriptor < 0) return descriptor;
    if (platformSeekFile(descriptor, 0, kSeekEnd) == 0) return descriptor;
    // It holds data (or its size is unknown): open it again, truncating, as asked.
    platformCloseFile(descriptor);
    return platformOpenFile(fileName, flags, permission);
}

}  // namespace

int32_t EPS_CALL kernelOpen(const char* fileName, int32_t flags, int32_t permission) {
    if (fileName == nullptr || takeOpenFault()) return -1;
    int descriptor = openTruncatingOnlyWhatHoldsData(fileName, flags, permission);
    if (descriptor < 0) return -1;
    auto* file = static_cast<KernelFile*>(malloc(sizeof(KernelFile)));
    if (file == nullptr) {
        platformCloseFile(descriptor);
        return -1;
    }
    file->descriptor = descriptor;
    file->bufferStart = 0;
    file->bufferLength = 0;
    file->bufferPosition = 0;
    std::lock_guard<std::mutex> guard(tableLock);
    for (int32_t handle = 0; handle < kMaxHandles; ++handle) {
        if (table[handle].load(std::memory_order_relaxed) == nullptr) {
            table[handle].store(file, std::memory_order_release);
            countHandles(1);
            return handle;
        }
    }
    platformCloseFile(descriptor);
    free(file);
    return -1;
}

int32_t EPS_CALL kernelClose(int32_t handle) {
    // A failing close still closes: the handle is gone either way.
    const bool failing = takeCloseFault();
    KernelFile* file = nullptr;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        file = fileFor(handle);
        if (file == nullptr) return -1;
        table[handle].store(nullptr, std::memory_order_release);
        countHandles(-1);
    }
    int result = platformCloseFile(file->descriptor);
    free(file);
    return result == 0 && !failing ? 0 : -1;
}

// Drops the read buffer and puts the descriptor where the caller's position is.
static bool dropReadBuffer(KernelFile* file) {
    if (file->bufferLength == 0) return true;
    int64_t position = file->bufferStart + file->bufferPosition;
    file->bufferLength = 0;
    file->bufferPosition = 0;
    file->bufferStart = position;
    return platformSeekFile(file->descriptor, position, kSeekStart) == position;
}

// Any read: through the buffer, refilling it, or straight into the caller's memory when the
// rest of a large read is at least a buffer long.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static int32_t
readThroughBuffer(KernelFile* file, void* buffer, uint32_t count) {
    if (file == nullptr || buffer == nullptr) return -1;
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    count = limitRead(count);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t available = file->bufferLength - file->bufferPosition;
        if (available > 0) {
            uint32_t take = available < count - done ? available : count - done;
            memcpy(out + done, file->buffer + file->bufferPosition, take);
            file->bufferPosition += take;
            done += take;
            continue;
        }
        file->bufferStart += file->bufferLength;
        file->bufferLength = 0;
        file->bufferPosition = 0;
        uint32_t wanted = count - done;
        if (wanted >= kReadBufferSize) {  // large reads skip the buffer
            auto got = platformReadFile(file->descriptor, out + done, wanted);
            if (got <= 0) break;
            done += static_cast<uint32_t>(got);
            file->bufferStart += got;
            continue;
        }
        auto got = platformReadFile(file->descriptor, file->buffer, kReadBufferSize);
        if (got <= 0) break;
        file->bufferLength = static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

// The general path of a read, kept apart so that the one-byte path below falls straight
// through its tests.
static int32_t readAnyHow(int32_t handle, void* buffer, uint32_t count) {
    if (takeReadFault()) return -1;
    return readThroughBuffer(fileFor(handle), buffer, count);
}

int32_t EPS_CALL kernelRead(int32_t handle, void* buffer, uint32_t count) {
    // The line reader's one-byte reads come from the buffer: no copy loop, no allowance
    // arithmetic, no saved registers, and each test a compare and a branch not taken, none of
    // them waiting on a load it does not need. Everything else takes the general path.
    if (count != 1 || static_cast<uint32_t>(handle) >= uint32_t{kMaxHandles}) {
        return readAnyHow(handle, buffer, count);
    }
    KernelFile* file = table[handle].load(std::memory_order_acquire);
    if (file == nullptr || buffer == nullptr) return readAnyHow(handle, buffer, count);
    const uint32_t position = file->bufferPosition;
    if (position >= file->bufferLength || readsLimited()) return readAnyHow(handle, buffer, count);
    *static_cast<uint8_t*>(buffer) = file->buffer[position];
    file->bufferPosition = position + 1;
    return 1;
}

int32_t EPS_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (takeSeekFault()) return -1;
    KernelFile* file = fileFor(handle);
    if (file == nullptr) return -1;
    int64_t target = 0;
    if (origin == kSeekStart) {
        target = offset;
    } else if (origin == kSeekCurrent) {
        target = file->bufferStart + file->bufferPosition + offset;
    } else if (origin == kSeekEnd) {
        // The descriptor moves here, so the buffer cannot be kept.
        file->bufferLength = 0;
        file->bufferPosition = 0;
        int64_t end = platformSeekFile(file->descriptor, 0, kSeekEnd);
        if (end < 0) return -1;
        file->bufferStart = end;
        target = end + offset;
    } else {
        return -1;
    }
    if (target < 0 || target > INT32_MAX) return -1;
    // Within the buffer a seek only moves the position (the line reader's step back); the
    // descriptor stays at the buffer's end.
    if (file->bufferLength > 0 && target >= file->bufferStart &&
        target <= file->bufferStart + file->bufferLength) {
        file->bufferPosition = static_cast<uint32_t>(target - file->bufferStart);
        return static_cast<int32_t>(target);
    }
    file->bufferLength = 0;
    file->bufferPosition = 0;
    int64_t reached = platformSeekFile(file->descriptor, target, kSeekStart);
    if (reached < 0) {
        file->bufferStart = platformSeekFile(file->descriptor, 0, kSeekCurrent);
        return -1;
    }
    file->bufferStart = reached;
    return static_cast<int32_t>(reached);
}

int32_t EPS_CALL kernelWrite(int32_t handle, const void* buffer, uint32_t count) {
    if (takeWriteFault()) return -1;
    KernelFile* file = fileFor(handle);
    if (file == nullptr || buffer == nullptr) return -1;
    if (!dropReadBuffer(file)) return -1;
    if (count > static_cast<uint32_t>(INT32_MAX)) count = INT32_MAX;
    uint32_t allowed = limitWrite(count);
    auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < allowed) {
        auto wrote = platformWriteFile(file->descriptor, in + done, allowed - done);
        if (wrote <= 0) break;
        done += static_cast<uint32_t>(wrote);
    }
    file->bufferStart += done;
    return static_cast<int32_t>(done);
}

const KrnIoRoutines kernelDefaultIo = {kernelOpen, kernelRead, kernelWrite, kernelSeek,
                                       kernelClose};

#if defined(EPSFILT_TEST_HOOKS)
int32_t krnTestOpenHandles(void) { return openHandles.load(std::memory_order_relaxed); }
#endif
