// PostScript-language EPS files whose raster is drawn by `image` or `colorimage` with
// hexadecimal samples: recognition (the fltInfo branch for "%!PS" files) and decoding (the
// fltLoad branch for format code formatEpsImage).
//
// Nothing here interprets PostScript: the file is read as logical lines (psread/lines.h) and the
// operator's arguments are found by fixed text rules, following definitions by name. Every walk
// over the input is bounded (line length, token size, 500 definitions, substitution and
// resolution depth), every buffer and handle taken is given back on every path, and sizes taken
// from the file are checked so that no 32-bit arithmetic wraps.
#pragma once

#include <stdint.h>

#include "host/records.h"

// The working buffer fltInfo allocates: the 5000-byte line buffer plus the slack one reader step
// may append after its length check.
enum : uint32_t {
    kLineBufferSize = 5000,
    kLineBufferSlack = 8,
    kWorkingBufferSize = kLineBufferSize + kLineBufferSlack
};

// The fltInfo branch for files that begin with "%!PS". `lineBuffer` is the working buffer
// (kWorkingBufferSize bytes, holding the 30 header bytes); it is released here on every path.
// Returns 1 with the description filled and the file just after the operator's logical line,
// 0 when not recognised, errNoMemory when a definition could not be stored.
int32_t recognizePostScriptImage(FileInfoRequest* request, char* lineBuffer);

// A dimension token: its digits as a decimal number, '[' and ']' passed over; 0 for the empty
// token; -1 for any other character, or for a number too large for 32 bits (signed).
int32_t parseDimension(const char* token);

// The fltLoad branch for format code formatEpsImage. Returns 1 with every row delivered;
// errOpen; errFormat when the file no longer describes as an image, for a depth without a row
// layout, a row buffer too large for 32 bits or a read chunk size below 1; errNoMemory; errRead
// when the samples end before the last row is whole (the rows before it stay delivered); or
// what deliverRows answered when it was not 1.
int32_t loadHexRaster(LoadRequest* request, FileDescription* description);
