// The kernel's system calls on POSIX systems: file descriptors with the kernel's flags
// translated, dlopen for filter modules, and transparent large pages for pixel storage.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/kernel_services.h"
#include "kernel/platform.h"
#include "kernel/system_error.h"

namespace {

int systemFlags(int32_t flags) {
    int result = 0;
    switch (flags & 0x3) {
        case 0x1: result = O_WRONLY; break;
        case 0x2: result = O_RDWR; break;
        default: result = O_RDONLY; break;
    }
    if (flags & 0x0100) result |= O_CREAT;
    if (flags & 0x0200) result |= O_TRUNC;
    if (flags & 0x0400) result |= O_EXCL;
    if (flags & 0x0008) result |= O_APPEND;
    return result | O_CLOEXEC;
}

int systemPermission(int32_t permission) {
    int mode = 0;
    if (permission & 0x100) mode |= 0444;
    if (permission & 0x080) mode |= 0666;
    return mode;
}

int systemOrigin(int32_t origin) {
    return origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
}

// Either form of strerror_r: the GNU one returns its text, the POSIX one fills the buffer.
[[maybe_unused]] const char* errorTextOf(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* errorTextOf(const char* result, const char*) { return result; }

// A failed call's result passes through; its errno becomes the thread's last system error.
template <typename Result>
Result noted(Result result) {
    if (result < 0) noteSystemError(errno, nullptr);
    return result;
}

}  // namespace

void platformErrorText(int error, char* out, unsigned size) {
    const int saved = errno;
    char buffer[256] = "";
    const char* text = errorTextOf(strerror_r(error, buffer, sizeof buffer), buffer);
    strncpy(out, text, size - 1);
    out[size - 1] = '\0';
    errno = saved;
}

int platformOpenFile(const char* fileName, int32_t flags, int32_t permission) {
    return noted(open(fileName, systemFlags(flags), systemPermission(permission)));
}

int platformCloseFile(int descriptor) { return noted(close(descriptor)); }

int64_t platformReadFile(int descriptor, void* buffer, uint32_t count) {
    return noted<int64_t>(read(descriptor, buffer, count));
}

int64_t platformWriteFile(int descriptor, const void* buffer, uint32_t count) {
    return noted<int64_t>(write(descriptor, buffer, count));
}

int64_t platformSeekFile(int descriptor, int64_t offset, int32_t origin) {
    return noted<int64_t>(lseek(descriptor, offset, systemOrigin(origin)));
}

void* platformLoadLibrary(const char* path) {
    const int saved = errno;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        noteSystemError(errno != saved ? errno : 0, text != nullptr ? text : "cannot load");
    }
    return library;
}
void* platformFindEntry(void* library, const char* name) { return dlsym(library, name); }
void platformFreeLibrary(void* library) { dlclose(library); }

// A large bitmap's pages are first touched row by row as a load delivers them; with large pages
// that is a few hundred faults for an image of 64 MB instead of some sixteen thousand. The fresh
// block from calloc is not touched yet, so the advice applies to all of it that is aligned.
void platformAdviseLargePages(uint8_t* pixels, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t largePage = uintptr_t{2} << 20;
    if (bytes < 4 * largePage) return;
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(pixels) + largePage - 1) & ~(largePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(pixels) + bytes) & ~(largePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)pixels;
    (void)bytes;
#endif
}
#endif
