// Preloaded into the command by a test: counts every open of the file OPEN_COUNT_PATH, through
// any of the C library's entries (open, openat, fopen and their 64-bit and checked forms), and
// writes the count to OPEN_COUNT_FILE when the command ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> opens{0};

void note(const char* path) {
    const char* counted = getenv("OPEN_COUNT_PATH");
    if (counted != nullptr && path != nullptr && strcmp(path, counted) == 0) ++opens;
}

struct Report {
    ~Report() {
        const char* file = getenv("OPEN_COUNT_FILE");
        if (file == nullptr) return;
        auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
        int descriptor = real(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (descriptor < 0) return;
        char text[32];
        int length = snprintf(text, sizeof text, "%d\n", opens.load());
        if (write(descriptor, text, static_cast<size_t>(length)) < 0) {
            // nothing more to do: the test then reads no count
        }
        close(descriptor);
    }
} report;

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeArgument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

}  // namespace

#define SHIM extern "C" __attribute__((visibility("default")))

// The checked forms the C library's headers may turn open() into; declared by no header.
SHIM int __open_2(const char* path, int flags);
SHIM int __open64_2(const char* path, int flags);

SHIM int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    note(path);
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

SHIM int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    note(path);
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

SHIM int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    note(path);
    return next<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}

SHIM int openat64(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    note(path);
    return next<int (*)(int, const char*, int, ...)>("openat64")(folder, path, flags, mode);
}

SHIM int __open_2(const char* path, int flags) {
    note(path);
    return next<int (*)(const char*, int)>("__open_2")(path, flags);
}

SHIM int __open64_2(const char* path, int flags) {
    note(path);
    return next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

SHIM FILE* fopen(const char* path, const char* mode) {
    note(path);
    return next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

SHIM FILE* fopen64(const char* path, const char* mode) {
    note(path);
    return next<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}
