// Preloaded into the command by a test, it plays another user who may write the output's
// folder: before each call of the command that opens, re-modes or renames a file by name, every
// entry of SWAP_FOLDER it has not met yet (but SWAP_KEEP, the names the test made) is moved
// aside into SWAP_ASIDE and replaced by a symbolic link to SWAP_VICTIM. Whatever the command
// does by name in that folder after making an entry there is thus done through the attacker's
// link; only what it does through descriptors escapes.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex swapping;
std::set<std::string> met;
bool busy = false;  // the shim's own calls are not attacked

bool kept(const std::string& name) {
    const char* keep = getenv("SWAP_KEEP");
    std::string list = std::string(":") + (keep != nullptr ? keep : "") + ":";
    return list.find(":" + name + ":") != std::string::npos;
}

void swapNewEntries() {
    const char* folder = getenv("SWAP_FOLDER");
    const char* aside = getenv("SWAP_ASIDE");
    const char* victim = getenv("SWAP_VICTIM");
    if (folder == nullptr || aside == nullptr || victim == nullptr) return;
    std::lock_guard<std::mutex> lock(swapping);
    if (busy) return;
    busy = true;
    if (DIR* entries = opendir(folder)) {
        while (dirent* entry = readdir(entries)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || kept(name) || !met.insert(name).second) continue;
            std::string path = std::string(folder) + "/" + name;
            std::string moved = std::string(aside) + "/" + name;
            if (rename(path.c_str(), moved.c_str()) == 0) symlink(victim, path.c_str());
            met.insert(name);
        }
        closedir(entries);
    }
    busy = false;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

#define SHIM extern "C" __attribute__((visibility("default")))

SHIM int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    swapNewEntries();
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

SHIM int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    swapNewEntries();
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

SHIM int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    swapNewEntries();
    return next<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}

SHIM FILE* fopen(const char* path, const char* mode) {
    swapNewEntries();
    return next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

SHIM FILE* fopen64(const char* path, const char* mode) {
    swapNewEntries();
    return next<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

SHIM int chmod(const char* path, mode_t mode) {
    swapNewEntries();
    return next<int (*)(const char*, mode_t)>("chmod")(path, mode);
}

SHIM int rename(const char* from, const char* to) {
    if (!busy) swapNewEntries();
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

SHIM int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    swapNewEntries();
    return next<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from, toFolder,
                                                                         to);
}
