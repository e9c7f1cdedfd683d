// Writes a kernel bitmap as a PostScript-language EPS file holding one 8-bit grey image, in the
// layout the PostScript reader reads back.
//
// The kernel does the colour work: prepareSave gives an 8-bit working copy, getSaveRow fills the
// row buffer one row at a time, finishSave releases both. The file is a fixed 19-line prologue
// defining the image in a procedure `dopic`, one block of upper-case hexadecimal lines per row
// (at most 120 digits a line, every row ending its last line, CR LF throughout), then
// "%%Trailer" and "showpage". The drawing is scaled so that one pixel covers 1.25 units. The
// sample text's formatting, with its forms for x86 instruction sets, is pswrite/hexformat.h.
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
#include "pswrite/hexformat.h"  // the sample text

enum : uint32_t {
    // Text collected before each krnWrite (the kernel's writes go straight to the file). Saving
    // 130 MB into the page cache takes a fifth longer with 256 KiB writes than with 1 MiB, and
    // no less with 4 MiB (bench/README.md, "The figures in the code's comments"); still small
    // enough for any host.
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
