// The kernel's system calls on Windows: the C runtime's descriptors, whose flags the kernel's
// are, LoadLibraryA for filter modules, and no page advice.
#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "kernel/platform.h"

int platformOpenFile(const char* fileName, int32_t flags, int32_t permission) {
    return _open(fileName, flags, permission);
}

int platformCloseFile(int descriptor) { return _close(descriptor); }

int64_t platformReadFile(int descriptor, void* buffer, uint32_t count) {
    return _read(descriptor, buffer, count);
}

int64_t platformWriteFile(int descriptor, const void* buffer, uint32_t count) {
    return _write(descriptor, buffer, count);
}

// The kernel's origins are the runtime's SEEK_SET, SEEK_CUR and SEEK_END.
int64_t platformSeekFile(int descriptor, int64_t offset, int32_t origin) {
    return _lseeki64(descriptor, offset, origin);
}

void* platformLoadLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }

void* platformFindEntry(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void platformFreeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void platformAdviseLargePages(uint8_t*, size_t) {}

PageHelper* startPageHelper(uint8_t*, size_t) { return nullptr; }
void notePagesReached(PageHelper*, size_t) {}
void stopPageHelper(PageHelper*) {}
#endif
