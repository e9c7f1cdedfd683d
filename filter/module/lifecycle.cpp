// Attach and detach handling, thread blocks and the sibling filter.
//
// Module-wide values change only here, during attach and detach; entries running on other
// threads only read them.
#include <string.h>

#include "module/module.h"
#include "module/testing.h"
#include "preview/redirect.h"

namespace {

const ModulePlatform* platform = nullptr;
int32_t attachments = 0;
uint32_t slot = 0;
bool slotReady = false;  // false before attach and after detach, or when attach was refused
void* sibling = nullptr;
FilterInfoEntry siblingInfo = nullptr;
FilterLoadEntry siblingLoad = nullptr;

const ModulePlatform& currentPlatform() {
    if (platform == nullptr) platform = &nativeModulePlatform();
    return *platform;
}

const char* afterLast(const char* text, char separator) {
    const char* found = strrchr(text, separator);
    return found != nullptr ? found + 1 : text;
}

void loadPreviewFilter() {
    const ModulePlatform& os = currentPlatform();
    char modulePath[kModulePathSize];
    uint32_t length = os.moduleFileName(modulePath, kModulePathSize);
    if (length == 0 || length >= kModulePathSize) return;  // no path, or a cut one: no sibling

    char path[kModulePathSize];
    if (!siblingPathFor(modulePath, path)) return;

    uint32_t previousMode = os.setErrorMode(kSiblingErrorMode);
    void* library = os.loadLibrary(path);
    os.setErrorMode(previousMode);

    // Windows reports some load failures as small numbers rather than null.
    if (reinterpret_cast<uintptr_t>(library) < 32) return;
    sibling = library;
    siblingInfo = reinterpret_cast<FilterInfoEntry>(os.findEntry(library, "fltInfo"));
    siblingLoad = reinterpret_cast<FilterLoadEntry>(os.findEntry(library, "fltLoad"));
}

void unloadPreviewFilter() {
    if (sibling == nullptr) return;
    currentPlatform().freeLibrary(sibling);
    sibling = nullptr;
    siblingInfo = nullptr;
    siblingLoad = nullptr;
}

}  // namespace

bool siblingPathFor(const char* modulePath, char* path) {
    const char* name = afterLast(modulePath, ':');
    name = afterLast(name, '\\');
    name = afterLast(name, '/');
    size_t folderLength = static_cast<size_t>(name - modulePath);
    size_t siblingLength = sizeof(SIBLING_FILE_NAME) - 1;
    if (folderLength + siblingLength + 1 > kModulePathSize) return false;
    memcpy(path, modulePath, folderLength);
    memcpy(path + folderLength, SIBLING_FILE_NAME, siblingLength + 1);
    return true;
}

int32_t processAttach() {
    const ModulePlatform& os = currentPlatform();
    if (!os.allocateSlot(&slot)) return 0;
    slotReady = true;
    void* block = newRedirectBlock();
    if (block == nullptr) {  // a refused attach gets no detach: give the slot back now
        os.freeSlot(slot);
        slotReady = false;
        return 0;
    }
    os.setSlotValue(slot, block);
    findThreadBlocksWith(threadBlock);
    if (attachments == 0) loadPreviewFilter();  // a missing sibling does not refuse the attach
    ++attachments;
    return 1;
}

int32_t threadAttach() {
    if (!slotReady) return 0;
    void* block = newRedirectBlock();
    if (block == nullptr) return 0;
    currentPlatform().setSlotValue(slot, block);
    return 1;
}

int32_t threadDetach() {
    if (!slotReady) return 1;
    const ModulePlatform& os = currentPlatform();
    releaseThreadBlock(os.getSlotValue(slot));
    os.setSlotValue(slot, nullptr);
    return 1;
}

int32_t processDetach() {
    const ModulePlatform& os = currentPlatform();
    --attachments;
    if (attachments == 0) unloadPreviewFilter();
    releaseThreadBlock(os.getSlotValue(slot));
    os.setSlotValue(slot, nullptr);
    os.freeSlot(slot);
    slotReady = false;
    return 1;
}

void releaseThreadBlock(void* block) { releaseRedirectBlock(block); }

void* threadBlock() {
    if (!slotReady) return nullptr;
    const ModulePlatform& os = currentPlatform();
    void* block = os.getSlotValue(slot);
    if (block != nullptr) return block;
    block = newRedirectBlock();
    if (block != nullptr) os.setSlotValue(slot, block);
    return block;
}

FilterInfoEntry siblingInfoEntry() { return siblingInfo; }
FilterLoadEntry siblingLoadEntry() { return siblingLoad; }

void useModulePlatform(const ModulePlatform* replacement) { platform = replacement; }
int32_t attachCount() { return attachments; }
void* siblingLibrary() { return sibling; }
