// What the kernel needs from the system, in one place: file descriptors, run-time loading of
// filter modules, and advice on the pages of large pixel storage. Each platform implements them
// in its own file (platform_posix.cpp, platform_win32.cpp, page_helper_posix.cpp); the rest of
// the kernel has no platform test of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Each thread's kernel state is reached at a fixed offset from the thread pointer where the
// object format allows it, rather than through a lookup call on every service call (the line
// reader's one-byte reads make that call a large share of a describe). The kernel is linked by
// the program that runs it, never opened late, so the fixed offset always exists.
#if defined(__ELF__)
#define KERNEL_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#else
#define KERNEL_THREAD_LOCAL thread_local
#endif

// ---- files -------------------------------------------------------------------------------
// `flags` and `permission` are the kernel's (those of the Windows C runtime); each platform
// translates them. Returns a descriptor, or -1.
int platformOpenFile(const char* fileName, int32_t flags, int32_t permission);
int platformCloseFile(int descriptor);  // 0 when closed cleanly
// Bytes read or written, 0 at end of file, or a negative value on failure.
int64_t platformReadFile(int descriptor, void* buffer, uint32_t count);
int64_t platformWriteFile(int descriptor, const void* buffer, uint32_t count);
// `origin` is kSeekStart, kSeekCurrent or kSeekEnd; returns the new position, or -1.
int64_t platformSeekFile(int descriptor, int64_t offset, int32_t origin);

// ---- filter modules ----------------------------------------------------------------------
void* platformLoadLibrary(const char* path);  // null when the module cannot be loaded
void* platformFindEntry(void* library, const char* name);
void platformFreeLibrary(void* library);

// ---- pixel storage pages -----------------------------------------------------------------
// Asks for large pages over a fresh, untouched block; nothing where there are none.
void platformAdviseLargePages(uint8_t* pixels, size_t bytes);

// A helper thread that makes the pages of fresh pixel storage ready ahead of the rows being
// written, a bounded distance ahead. Null when the storage is small, all helpers are busy, or
// the platform has no such advice; the other calls then are never made.
struct PageHelper;
PageHelper* startPageHelper(uint8_t* pixels, size_t bytes);
// The rows have reached `bytes` from the start of the storage; may be called on any thread.
// The helper learns of their progress only when they pass a multiple of kPageNoteBytes (or
// reach the storage's end), so a caller may leave out the calls in between.
void notePagesReached(PageHelper* helper, size_t bytes);
enum : size_t { kPageNoteBytes = size_t{256} << 10 };
// Stops the helper and waits until it no longer touches the storage.
void stopPageHelper(PageHelper* helper);
