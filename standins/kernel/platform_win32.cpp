// The kernel's system calls on Windows: the C runtime's descriptors, whose flags the kernel's
// are, LoadLibraryA for filter modules, and no page advice.
#if defined(_WIN32)
#include <errno.h>
#include <io.h>
#include <string.h>
#include <windows.h>

#include "kernel/platform.h"
#include "kernel/system_error.h"

namespace {

// A failed call's result passes through; its errno becomes the thread's last system error.
template <typename Result>
Result noted(Result result) {
    if (result < 0) noteSystemError(errno, nullptr);
    return result;
}

}  // namespace

void platformErrorText(int error, char* out, unsigned size) {
    const int saved = errno;
    // The C runtime keeps strerror's text per thread.
    const char* text = strerror(error);
    strncpy(out, text != nullptr ? text : "", size - 1);
    out[size - 1] = '\0';
    errno = saved;
}

int platformOpenFile(const char* fileName, int32_t flags, int32_t permission) {
    return noted(_open(fileName, flags, permission));
}

int platformCloseFile(int descriptor) { return noted(_close(descriptor)); }

int64_t platformReadFile(int descriptor, void* buffer, uint32_t count) {
    return noted<int64_t>(_read(descriptor, buffer, count));
}

int64_t platformWriteFile(int descriptor, const void* buffer, uint32_t count) {
    return noted<int64_t>(_write(descriptor, buffer, count));
}

// The kernel's origins are the runtime's SEEK_SET, SEEK_CUR and SEEK_END.
int64_t platformSeekFile(int descriptor, int64_t offset, int32_t origin) {
    return noted<int64_t>(_lseeki64(descriptor, offset, origin));
}

// A module that does not load has the system's code and message, without the line break that
// FormatMessageA ends it with.
void* platformLoadLibrary(const char* path) {
    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) {
        const DWORD code = GetLastError();
        char text[512] = "";
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
            text[--length] = '\0';
        }
        noteSystemError(static_cast<int>(code), length > 0 ? text : "cannot load the module");
    }
    return reinterpret_cast<void*>(library);
}

void* platformFindEntry(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void platformFreeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void platformAdviseLargePages(uint8_t*, size_t) {}

PageHelper* startPageHelper(uint8_t*, size_t) { return nullptr; }
void notePagesReached(PageHelper*, size_t) {}
void stopPageHelper(PageHelper*) {}
#endif
