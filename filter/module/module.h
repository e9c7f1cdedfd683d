// The module frame: what happens when the filter is attached to and detached from a process and
// its threads, the sibling TIFF filter it loads from its own folder, and the calling thread's
// block, which the frame keeps in its per-thread slot without looking inside (preview/ owns it:
// RedirectBlock). The entries fltInfo, fltLoad and fltSave are declared in module/entries.h.
#pragma once

#include <stdint.h>

#include "module/platform.h"
#include "preview/preview.h"

// The sibling's file name, looked for in the folder this module was loaded from.
#define SIBLING_FILE_NAME "ZIRAZ60I.DLL"

enum : uint32_t {
    kModulePathSize = 512,      // the buffer the module's own path is fetched into
    kSiblingErrorMode = 0x8001  // fail critical errors, no open-file error box
};

// Attach and detach notifications; each returns 1 to go on or 0 to refuse.
int32_t processAttach();
int32_t processDetach();
int32_t threadAttach();
int32_t threadDetach();

// The calling thread's block. A thread that got none from the notifications (it was running
// before the module was attached, or the platform sends no thread notifications) gets one here
// on first use. Null when the kernel has no memory for it, and before attach or after detach.
// The attach hands this to preview/ as the way to each thread's block.
void* threadBlock();
// What the thread-detach notification does, for platforms whose slot destructor hands over the
// value directly.
void releaseThreadBlock(void* block);

// The sibling's entries, null when the sibling or the entry is missing.
FilterInfoEntry siblingInfoEntry();
FilterLoadEntry siblingLoadEntry();

// Writes into `path` (kModulePathSize bytes) the folder part of `modulePath` followed by the
// sibling's file name. The name part starts after the last ':', then within that after the last
// '\', then after the last '/'. Returns false, leaving `path` unspecified, when the result does
// not fit.
bool siblingPathFor(const char* modulePath, char* path);

// The process attachments not yet detached.
int32_t attachCount();
