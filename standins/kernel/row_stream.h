// Row copies that bypass the caches (kernel/row_stream.cpp), for bitmaps written once and not
// read back while they are written. Where the processor has no such stores they are plain
// copies.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Copies `bytes` from `in` to `out`, the aligned middle of it with stores that bypass the caches.
void streamRow(uint8_t* out, const uint8_t* in, size_t bytes);
// Makes the rows streamed so far visible to every reader; call before handing them on.
void finishStreamedRows();
