// A module platform in place of the system's, for tests of the module frame: it notes the calls
// that change something by their Windows names, keeps one thread slot per thread, and answers
// from the settings below.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "module/platform.h"

namespace testing_support {

struct FakePlatform {
    // TlsAlloc, TlsFree, TlsSetValue (TlsSetValue(null) for a null value), GetModuleFileName,
    // SetErrorMode(mode), LoadLibrary(path), GetProcAddress(name) and FreeLibrary, in order.
    std::vector<std::string> calls;
    std::string modulePath = "C:\\APP\\FILTERS\\X.DLL";
    bool slotAvailable = true;         // whether TlsAlloc succeeds
    uintptr_t libraryHandle = 0x1000;  // what LoadLibrary returns
    uint32_t errorMode = 7;            // the current error mode
    // What GetProcAddress finds for a name; null finds nothing.
    void* (*entry)(const char* name) = nullptr;
};

// The settings and the record. Tests change them while no other thread runs the frame; the
// frame's calls may come from any thread.
FakePlatform& fakePlatform();

// The calling thread's slot value, as the frame last set it.
extern thread_local void* fakeSlotValue;

// The table to hand to useModulePlatform.
const ModulePlatform& fakeModulePlatform();

}  // namespace testing_support
