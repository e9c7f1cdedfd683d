// Filter modules loaded by path, with the entries the application API calls.
#include <stdlib.h>

#include "kernel/app.h"
#include "kernel/filter.h"
#include "kernel/platform.h"
#include "kernel/system_error.h"

// Opens a module and gathers its entry points in a heap record, which krnAppUnloadFilter later
// frees along with the library. A module must have fltInfo; fltLoad and fltSave may be absent,
// leaving null pointers that the two query functions report as 0.
KrnFilter* krnAppLoadFilter(const char* path) {
    clearSystemError();
    if (path == nullptr) return nullptr;
    void* library = platformLoadLibrary(path);
    // platformLoadLibrary has already noted the reason for the failure.
    if (library == nullptr) return nullptr;
    auto* filter = static_cast<KrnFilter*>(calloc(1, sizeof(KrnFilter)));
    if (filter == nullptr) {
        platformFreeLibrary(library);
        return nullptr;
    }
    filter->library = library;
    filter->info = reinterpret_cast<InfoEntry>(platformFindEntry(library, "fltInfo"));
    filter->load = reinterpret_cast<LoadEntry>(platformFindEntry(library, "fltLoad"));
    filter->save = reinterpret_cast<SaveEntry>(platformFindEntry(library, "fltSave"));
    if (filter->info == nullptr) {
        noteSystemError(0, "the module has no fltInfo entry");
        // The record holds the library by now, so this one call releases both.
        krnAppUnloadFilter(filter);
        return nullptr;
    }
    return filter;
}

// The entries point into the library's code, so none may be running or be called afterwards.
void krnAppUnloadFilter(KrnFilter* filter) {
    if (filter == nullptr) return;
    platformFreeLibrary(filter->library);
    free(filter);
}

// A null filter also answers 0.
int32_t krnAppFilterHasLoad(const KrnFilter* filter) { return filter != nullptr && filter->load; }
int32_t krnAppFilterHasSave(const KrnFilter* filter) { return filter != nullptr && filter->save; }
