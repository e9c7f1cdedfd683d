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

#include "host/kernel_block.h"
#include "host/records.h"

// The working buffer fltInfo allocates: the 5000-byte line buffer plus the slack one reader step
// may append after its length check.
enum : uint32_t {
    kLineBufferSize = 5000,
    kLineBufferSlack = 8,
    kWorkingBufferSize = kLineBufferSize + kLineBufferSlack
};

// fltInfo reads this many bytes from the start of a file to tell which reader handles it.
enum : uint32_t { kDescriptionHeaderBytes = 30 };

// What a description run learns beyond the description, for the loader and the command: the
// operator's sample layout (samples per pixel and bits per sample; 0 while the run did not get
// that far), how many characters of lines and definitions the search set out to walk (a
// bound on its work: a walk may end early), how many slots of the definition index its
// look-ups and stores looked at, and the seed of the index's key (keyDefinitions), from which
// a test can tell which names shared a hash by chance.
struct PostScriptLayout {
    int32_t components;
    int32_t bitsPerSample;
    uint64_t searchedText;
    uint64_t indexProbes;
    uint64_t keySeed;
};

// fltInfo's first steps: seeks the file to its start, takes the working buffer
// (kWorkingBufferSize bytes) into `workingBuffer` and reads the file's first
// kDescriptionHeaderBytes bytes into it. Returns 1; errNoMemory when there is no buffer; or
// fltNotRecognized for a file shorter than the header. The holder gives the buffer back.
int32_t readDescriptionHeader(int32_t handle, KernelBlock* workingBuffer);

// Whether a header read so begins with "%!PS", the mark of the PostScript branch.
bool beginsPostScript(const uint8_t* header);

// The fltInfo branch for files that begin with "%!PS". `lineBuffer` is the working buffer
// (kWorkingBufferSize bytes, holding the 30 header bytes), used as the line buffer; its owner
// gives it back after the call (the definitions are released first). Returns 1 with the
// description filled and the file just after the operator's logical line, 0 when not
// recognised, errNoMemory when a definition could not be stored. `layout`, when not null, is
// filled in whatever the result.
int32_t recognizePostScriptImage(FileInfoRequest* request, char* lineBuffer,
                                 PostScriptLayout* layout);

// Describes the file open on `request->handle` when it begins with "%!PS" (any other file, binary
// EPS included, gives 0), with the layout of its samples: the loader's own description run, and
// what a program holding the filter's sources asks to tell which described files the loader can
// decode. The same steps and statuses as fltInfo for such a file; `layout`, when not null, is
// filled in whatever the result ({0, 0, 0, 0} when recognition did not start).
int32_t describePostScriptFile(FileInfoRequest* request, PostScriptLayout* layout);

// Whether the loader decodes samples of this layout: grey (one component) of 1, 4 or 8 bits,
// or 8-bit colour of 3 or 4 components.
bool isLoadableLayout(const PostScriptLayout& layout);

// A dimension token: its digits as a decimal number, '[' and ']' passed over; 0 for the empty
// token; -1 for any other character, or for a number too large for 32 bits (signed).
int32_t parseDimension(const char* token);

// The fltLoad branch for format code formatEpsImage. It opens the file and describes it again
// with describePostScriptFile (the file then stands where the samples begin), and gives back its
// two buffers (row buffer, then read buffer) before it closes the file. Returns 1 with every row
// delivered; errOpen; errFormat when the file no longer describes as a PostScript image, for
// samples without a row layout here (see isLoadableLayout), a row buffer too large for 32 bits or a
// read chunk size below 1; errNoMemory; errRead when the samples end before the last row is whole
// (the rows before it stay delivered); or what deliverRows answered when it was not 1.
int32_t loadHexRaster(LoadRequest* request, FileDescription* description);
