// Binary EPS files (DOS binary header) whose TIFF preview is described and loaded by the
// sibling TIFF filter, with the kernel's file access redirected to the TIFF section
// (preview/redirect.h). The module frame finds the sibling's entries and hands them in.
#pragma once

#include <stdint.h>

#include "host/abi.h"
#include "host/kernel_block.h"
#include "host/records.h"

// The sibling's entries as the frame found them; null when the sibling or the entry is missing.
typedef int32_t(EPS_CALL* FilterInfoEntry)(FileInfoRequest* request);
typedef int32_t(EPS_CALL* FilterLoadEntry)(LoadRequest* request);

// The fltInfo branch for a file whose first four bytes are the binary EPS magic; the working
// buffer holds the 30 header bytes. The buffer is given back as soon as the TIFF section is
// read from it, before the sibling runs (fltInfo only has to give it back before it returns;
// the sibling never uses it). Returns:
// - 1: the sibling described the section; the format code is formatEpsPreview, every other
//   field as the sibling wrote it;
// - 0: no preview (TIFF offset 0), a section whose end lies beyond what a 32-bit seek reaches,
//   no sibling fltInfo, or a sibling answer other than 1;
// - errNoMemory: the calling thread has no RedirectBlock and none could be made.
int32_t previewInfo(FileInfoRequest* request, KernelBlock* workingBuffer,
                    FilterInfoEntry siblingInfo);

// The fltLoad branch for format code formatEpsPreview. The file it opens is closed on every
// path, after the kernel's routines are restored. Returns:
// - errOpen: the file cannot be opened;
// - errRead: its 30-byte header cannot be read in full;
// - errNoMemory: the calling thread has no RedirectBlock and none could be made;
// - errFormat: the header names no usable section (as for previewInfo), or there is no
//   sibling fltLoad;
// - otherwise what the sibling's fltLoad returned, unchanged.
int32_t previewLoad(LoadRequest* request, FilterLoadEntry siblingLoad);
