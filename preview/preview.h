// Binary EPS files (DOS binary header) whose TIFF preview is described and loaded by the
// sibling TIFF filter, with the kernel's file access redirected to the TIFF section.
#pragma once

#include <stdint.h>

#include "host/records.h"

// The fltInfo branch for a file whose first four bytes are the binary EPS magic. The working
// buffer holds the 30 header bytes; it is released here on every path.
int32_t previewInfo(FileInfoRequest* request, uint8_t* workingBuffer);

// The fltLoad branch for format code formatEpsPreview.
int32_t previewLoad(LoadRequest* request);
