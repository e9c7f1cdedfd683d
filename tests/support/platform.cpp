#include "support/platform.h"

#include <string.h>

#include <mutex>

namespace testing_support {

thread_local void* fakeSlotValue = nullptr;

namespace {

std::mutex fakeLock;

void note(const std::string& call) {
    std::lock_guard<std::mutex> hold(fakeLock);
    fakePlatform().calls.push_back(call);
}

bool allocateSlot(uint32_t* slot) {
    note("TlsAlloc");
    *slot = 5;
    return fakePlatform().slotAvailable;
}
void freeSlot(uint32_t) { note("TlsFree"); }
void* getSlotValue(uint32_t) { return fakeSlotValue; }
void setSlotValue(uint32_t, void* value) {
    note(value ? "TlsSetValue" : "TlsSetValue(null)");
    fakeSlotValue = value;
}
uint32_t moduleFileName(char* buffer, uint32_t size) {
    note("GetModuleFileName");
    const std::string& path = fakePlatform().modulePath;
    if (path.size() >= size) return size;
    memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<uint32_t>(path.size());
}
uint32_t setErrorMode(uint32_t mode) {
    note("SetErrorMode(" + std::to_string(mode) + ")");
    std::lock_guard<std::mutex> hold(fakeLock);
    uint32_t previous = fakePlatform().errorMode;
    fakePlatform().errorMode = mode;
    return previous;
}
void* loadLibrary(const char* path) {
    note(std::string("LoadLibrary(") + path + ")");
    return reinterpret_cast<void*>(fakePlatform().libraryHandle);
}
void* findEntry(void*, const char* name) {
    note(std::string("GetProcAddress(") + name + ")");
    return fakePlatform().entry != nullptr ? fakePlatform().entry(name) : nullptr;
}
void freeLibrary(void*) { note("FreeLibrary"); }

const ModulePlatform kFakePlatform = {allocateSlot, freeSlot,       getSlotValue,
                                      setSlotValue, moduleFileName, setErrorMode,
                                      loadLibrary,  findEntry,      freeLibrary};

}  // namespace

FakePlatform& fakePlatform() {
    static FakePlatform platform;
    return platform;
}

const ModulePlatform& fakeModulePlatform() { return kFakePlatform; }

}  // namespace testing_support
