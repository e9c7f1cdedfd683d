// The formatter's forms, for pswrite/hexformat.cpp (the plain form and the run-time choice) and
// the files of one instruction set each (hexformat_ssse3.cpp, hexformat_avx2.cpp), which are
// compiled for that set and are present only where the build has EPSFILT_X86_VECTOR_FORMS.
// Those files include nothing but this header, pswrite/hexformat.h and C headers: everything
// there is declarations, constants and functions of internal linkage, so that no code built for
// an instruction set can be kept by the linker for callers that run without it.
#pragma once

#include <stdint.h>

#include "pswrite/hexformat.h"

// Each form writes `lines` full lines of kHexBytesPerLine bytes each and returns the end of what
// it wrote, as formatFullHexLines does.
using HexLinesFormatter = char* (*)(const uint8_t* bytes, uint32_t lines, char* out);

// SSSE3: 16 bytes at a time by byte shuffles.
char* formatFullHexLinesSsse3(const uint8_t* bytes, uint32_t lines, char* out);

// AVX2: 32 bytes at a time, a line as two overlapping vectors.
char* formatFullHexLinesAvx2(const uint8_t* bytes, uint32_t lines, char* out);

// Ends a full line of digits starting at `line` with CR LF; returns where the next line starts.
static inline char* endFullHexLine(char* line) {
    line[kHexDigitsPerLine] = '\r';
    line[kHexDigitsPerLine + 1] = '\n';
    return line + kLongestHexLine;
}
