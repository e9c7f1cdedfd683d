// ELF equivalents of the Windows module services: a pthread key for the thread slot (its
// destructor is the thread detach), dladdr for the module's own path, dlopen for the sibling.
// There is no error mode to switch.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>

#include "module/module.h"
#include "module/platform.h"

namespace {

void releaseAtThreadExit(void* block) { releaseThreadBlock(block); }

bool allocateSlot(uint32_t* slot) {
    pthread_key_t key;
    if (pthread_key_create(&key, releaseAtThreadExit) != 0) return false;
    *slot = static_cast<uint32_t>(key);
    return true;
}

void freeSlot(uint32_t slot) { pthread_key_delete(static_cast<pthread_key_t>(slot)); }
void* getSlotValue(uint32_t slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

void setSlotValue(uint32_t slot, void* value) {
    pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

uint32_t moduleFileName(char* buffer, uint32_t size) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&moduleFileName), &info) == 0 || info.dli_fname == nullptr) {
        return 0;
    }
    size_t length = strlen(info.dli_fname);
    if (length >= size) return size;
    memcpy(buffer, info.dli_fname, length + 1);
    return static_cast<uint32_t>(length);
}

uint32_t setErrorMode(uint32_t) { return 0; }
void* loadLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* findEntry(void* library, const char* name) { return dlsym(library, name); }
void freeLibrary(void* library) { dlclose(library); }

const ModulePlatform posixPlatform = {allocateSlot, freeSlot,       getSlotValue,
                                      setSlotValue, moduleFileName, setErrorMode,
                                      loadLibrary,  findEntry,      freeLibrary};

}  // namespace

const ModulePlatform& nativeModulePlatform() { return posixPlatform; }
#endif
