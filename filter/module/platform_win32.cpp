// Windows module services for the frame: the calls the frame is specified against.
#if defined(_WIN32)
#include <windows.h>

#include "module/platform.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this module's own base, whatever its file name

namespace {

bool allocateSlot(uint32_t* slot) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return false;
    *slot = index;
    return true;
}

void freeSlot(uint32_t slot) { TlsFree(slot); }
void* getSlotValue(uint32_t slot) { return TlsGetValue(slot); }
void setSlotValue(uint32_t slot, void* value) { TlsSetValue(slot, value); }

uint32_t moduleFileName(char* buffer, uint32_t size) {
    return GetModuleFileNameA(reinterpret_cast<HMODULE>(&__ImageBase), buffer, size);
}

uint32_t setErrorMode(uint32_t mode) { return SetErrorMode(mode); }
void* loadLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }

void* findEntry(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

const ModulePlatform windowsPlatform = {allocateSlot, freeSlot,       getSlotValue,
                                        setSlotValue, moduleFileName, setErrorMode,
                                        loadLibrary,  findEntry,      freeLibrary};

}  // namespace

const ModulePlatform& nativeModulePlatform() { return windowsPlatform; }
#endif
