// The per-thread block that lets the sibling TIFF filter see a binary EPS file's TIFF section as
// if it were a whole file, and the open, seek and close routines installed in the kernel for the
// duration of one sibling call.
#pragma once

#include <stdint.h>

#include "host/kernel_services.h"

// Six fields in this order; 24 bytes on 32-bit targets, natural size elsewhere.
struct RedirectBlock {
    int32_t fileHandle;     // the open handle of the EPS file
    int32_t sectionLength;  // TIFF section length from the header
    int32_t sectionOffset;  // TIFF section offset from the header
    OpenRoutine openSlot;   // before the exchange ours, after it the kernel's previous one
    SeekRoutine seekSlot;
    CloseRoutine closeSlot;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RedirectBlock) == 24, "RedirectBlock is 24 bytes on 32-bit targets");
#endif
