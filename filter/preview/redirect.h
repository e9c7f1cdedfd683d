// The per-thread block that lets the sibling TIFF filter see a binary EPS file's TIFF section as
// if it were a whole file, and the open, seek and close routines installed in the kernel for the
// duration of one sibling call.
//
// The module frame keeps each thread's block in its per-thread slot without looking inside: it
// makes and releases blocks with newRedirectBlock and releaseRedirectBlock, and when it is
// attached it hands over how the calling thread's block is found (findThreadBlocksWith), so that
// this folder reaches the slot without depending on the frame.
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

// A block from krnAllocBlock(sizeof(RedirectBlock), 1), or null when the kernel has none.
void* newRedirectBlock();
// Gives a block back through krnFree; null is passed over.
void releaseRedirectBlock(void* block);

// The frame's way to the calling thread's block: the block, made on first use, or null when
// there is none and none could be made.
typedef void* (*ThreadBlockFinder)();
void findThreadBlocksWith(ThreadBlockFinder finder);
// The calling thread's block through that finder; null before a finder was handed over.
RedirectBlock* threadRedirectBlock();

// The routines installed while the sibling runs. Each reads the calling thread's block; the
// kernel's previous routines are the ones held in its slots.
//
// redirOpen ignores its arguments: it positions the block's handle at the section's first byte
// and returns that handle, so the sibling's own open of the file name lands in the section.
int32_t EPS_CALL redirOpen(const char* fileName, int32_t flags, int32_t permission);
// Origin kSeekStart is moved by the section offset; kSeekEnd goes to the section's end whatever
// the offset asked for; any other origin passes through. The result is reported relative to the
// section's first byte. A target outside 0 .. INT32_MAX is refused (-1) without seeking.
int32_t EPS_CALL redirSeek(int32_t handle, int32_t offset, int32_t origin);
// Does nothing: the filter closes the file itself.
int32_t EPS_CALL redirClose(int32_t handle);
