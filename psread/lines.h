// Logical lines and tokens of PostScript text. The reader never interprets PostScript: it joins
// the physical lines of one definition (from a '/' name to the `def` that closes it), drops
// braces, collapses white space and ends a logical line at a line break or just after the `def`
// that closes the last open definition. Tokens are the space-separated pieces of such a line.
#pragma once

#include <stdint.h>

// A logical line holds at most this many characters before the reader refuses it; one reader
// step may append up to three characters and a terminator after the check, which is what the
// slack of the working buffer (kLineBufferSlack in psread/psread.h) is for.
enum : uint32_t { kLineLengthLimit = 4999 };

// Token buffers hold 99 characters and a terminator; longer tokens are cut to their first 99.
enum : uint32_t { kTokenSize = 100, kTokenMaxLength = kTokenSize - 1 };

// The name that stands for "bind def" / "load def": at most 11 characters and a terminator.
enum : uint32_t { kAbbreviationSize = 12, kAbbreviationMaxLength = kAbbreviationSize - 1 };

// The brace depth stops at this bound either way: a billion braces open (or closed) at once
// mean nothing more than that many, and the depth cannot overflow however many a line holds
// (braces are not stored, so no length limit ends such a line).
enum : int32_t { kReaderCountBound = 1000000000 };
inline int32_t countUp(int32_t count) { return count < kReaderCountBound ? count + 1 : count; }
inline int32_t countDown(int32_t count) { return count > -kReaderCountBound ? count - 1 : count; }

// Reads the next logical line from `handle` into `line` (kWorkingBufferSize bytes), one byte per
// krnRead. Returns 1 with a line, -1 at end of file, on a carriage return not followed by a line
// feed, or at the length limit; after -1 the buffer holds what was stored so far (terminated),
// or the previous line when nothing was stored. `abbreviationName` may close a definition like
// `def` does when not empty.
int32_t readLogicalLine(int32_t handle, char* line, const char* abbreviationName);

// readLogicalLine for a caller that knows the abbreviation's length and wants the line's: the
// number of characters stored is written to `lineLength` whatever the result.
int32_t readLogicalLineMeasured(int32_t handle, char* line, const char* abbreviationName,
                                uint32_t abbreviationLength, uint32_t* lineLength);

// Token k (1, 2, ...) of `text`, or the last token for k = -1, copied into `out` (kTokenSize
// bytes, cut to kTokenMaxLength characters). Returns 1, or -1 with `out` unchanged when there is
// no such token. For k = -1 an empty text leaves `out` unchanged and still returns 1.
int32_t pickToken(const char* text, char* out, int32_t k);

// Where token k (1, 2, ...) of `text` (of `length` characters) starts and how many characters
// it has before any cut, by the rule pickToken uses; false when there is no such token.
bool findToken(const char* text, uint32_t length, int32_t k, uint32_t* start,
               uint32_t* tokenLength);

// Where the last token of `text` (of `length` characters) starts, by the rule pickToken(k = -1)
// uses: just after the last space at index 1 or later, else 0 (the whole text).
uint32_t lastTokenStart(const char* text, uint32_t length);
