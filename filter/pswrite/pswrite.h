// Writes a kernel bitmap as a PostScript-language EPS file holding one 8-bit grey image, in the
// layout the PostScript reader reads back.
//
// The kernel does the colour work: prepareSave gives an 8-bit working copy, getSaveRow fills the
// row buffer one row at a time, finishSave releases both. The file is a fixed 19-line prologue
// defining the image in a procedure `dopic`, one block of upper-case hexadecimal lines per row
// (at most 120 digits a line, every row ending its last line, CR LF throughout), then
// "%%Trailer" and "showpage". The drawing is scaled so that one pixel covers 1.25 units.
//
// Promises: every krnWrite result is examined; a short write anywhere makes the save return
// errWrite whatever a later getSaveRow answered, no row is asked for once a write has come
// short, and the trailer is still written. A failing close of the file is a write error too.
// Text is collected into large writes, but the bytes on disk are exactly those of one write
// per line, and the prologue is written before the first row is asked for. Whatever was
// prepared is finished, whatever was allocated is freed and the file is closed on every path
// out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/records.h"

enum : uint32_t {
    // Digits on one line of sample text: short enough for any PostScript reader's line limits.
    kHexDigitsPerLine = 120,
    kHexBytesPerLine = kHexDigitsPerLine / 2,
    // Longest line the writer makes: a full line of digits and its CR LF.
    kLongestHexLine = kHexDigitsPerLine + 2,
    // Text collected before each krnWrite (the kernel's writes go straight to the file). Saving
    // 130 MB into the page cache measured 43-47 ms with 256 KiB writes and 41-43 ms with 1 MiB,
    // no better with more; still small enough for any host.
    kOutputBufferSize = 1024 * 1024
};

// The whole of fltSave. Returns:
// - fltSuccess (more exactly the last getSaveRow result, 1; or prepareSave's result, which may be
//   above 1, for a bitmap without rows);
// - errBitsPerPixel for a depth other than 8, before anything is prepared;
// - prepareSave's result when it is below 1, with no file made;
// - errCreate when the file cannot be created;
// - errNoMemory when the text buffer cannot be had (the file then holds the first line);
// - getSaveRow's result when it is not 1 (the file holds the rows before, without trailer);
// - errWrite for any short write or a failing close after the text buffer was had, whatever a
//   later getSaveRow answered.
//
// Releases, on every path out once prepareSave has been called, in the order the kernel's save
// routines are given: the file is closed, then finishSave is called; a text buffer still held (a
// save stopped by getSaveRow) is freed after finishSave, while a save that reaches its trailer
// frees it before the close. finishSave is called even when prepareSave failed, since a failing
// prepareSave may already have made part of the working copy.
int32_t saveEpsFile(SaveRequest* request);

// The formatting of sample text, reached by tests and benchmarks only; the save above uses it
// internally.

// Size of the text of one row of `byteCount` samples: two digits a sample and CR LF after every
// full line and after the row's last (possibly empty) line.
uint64_t hexRowTextSize(uint32_t byteCount);

// Writes the text of one row of `byteCount` samples at `out`, hexRowTextSize(byteCount) bytes,
// and returns the end of what it wrote.
char* formatHexRow(const uint8_t* bytes, uint32_t byteCount, char* out);

// The formatter's forms, all giving the same text: the portable digit-pair table everywhere, and
// on x86-64 SSSE3 and AVX2 byte shuffles where the processor has them (and the build does not
// force the portable forms). formatHexRow takes the fastest available; tests hold each form to
// the line rule.
enum class HexFormatter { Portable, Ssse3, Avx2 };
bool hexFormatterAvailable(HexFormatter formatter);
char* formatHexRowWith(HexFormatter formatter, const uint8_t* bytes, uint32_t byteCount, char* out);
