// The platform services the module frame needs: one thread-local slot, the module's own path,
// and run-time loading of the sibling filter. Windows uses the calls of the same names
// (TlsAlloc, GetModuleFileNameA, SetErrorMode, LoadLibraryA, ...); ELF uses a pthread key,
// dladdr and dlopen. The frame reaches them through a table so that tests can watch the order of
// the calls.
#pragma once

#include <stdint.h>

struct ModulePlatform {
    bool (*allocateSlot)(uint32_t* slot);
    void (*freeSlot)(uint32_t slot);
    void* (*getSlotValue)(uint32_t slot);
    void (*setSlotValue)(uint32_t slot, void* value);
    // Copies this module's full path, NUL-terminated, and returns its length; 0 on failure and
    // `size` or more when the path did not fit.
    uint32_t (*moduleFileName)(char* buffer, uint32_t size);
    uint32_t (*setErrorMode)(uint32_t mode);  // returns the previous mode
    void* (*loadLibrary)(const char* path);
    void* (*findEntry)(void* library, const char* name);
    void (*freeLibrary)(void* library);
};

// The real services of this platform.
const ModulePlatform& nativeModulePlatform();
