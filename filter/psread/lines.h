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

// The reader's rules, one byte per step; each names the test in tests/psread/lines_test.cpp
// (LogicalLines table cases, or a test of its own) that holds it:
//  1. Each byte comes from its own one-byte krnRead; no byte ends the read with -1
//     (end_inside_line, empty_file).
//  2. More than kLineLengthLimit characters stored before a byte ends the read with -1
//     (StopsAtTheLengthLimitInsideTheBuffer).
//  3. '/' opens one more definition, records the stored length as the last slash position and
//     waits; it is stored just before the next stored byte, if a definition is still open then
//     (two_definitions, procedure).
//  4. A digit right after '/' closes the definition that '/' opened: it is taken for a number,
//     and a number names no definition (digit_after_slash_closes).
//  5. Braces are never stored; '{' and '}' move the brace depth, which stops at
//     kReaderCountBound either way (procedure, inner_def_in_braces, ReaderCounts).
//  6. A space or tab after the first stored character becomes one waiting separator, stored as
//     a single space before the next stored byte and counted; at length 0 it is stored
//     (leading_spaces, tab_separates, two_definitions).
//  7. A carriage return must be followed by a line feed and then counts as one; a bare one, or
//     one at the end of the file, ends the read with -1 (crlf, crlf_inside_definition,
//     bare_carriage_return, bare_carriage_return_in_definition, carriage_return_at_end).
//  8. A line break inside a definition becomes a waiting separator (procedure); outside one it
//     ends a line that holds a letter with 1, and adds nothing to a line without one, which so
//     runs on into the next physical line glued (no_letters_glued, digits_glued).
//  9. Stored text ending in `def` (`undef` too) closes one definition when the brace depth is
//     0 or the last slash position is above 0: a '/' after the start of a line inside braces
//     names an inner definition, while "/p {x def}" is read on to its outer `def`
//     (inner_def_in_braces, procedure_body_def, undef_closes_too).
// 10. The abbreviation, when not empty and shorter than the stored text, closes a definition
//     like `def` but only at brace depth 0 (abbreviation_ends, abbreviation_inside_braces,
//     abbreviation_unused_when_empty).
// 11. The abbreviation closes every open definition when exactly two separators were inserted
//     in the line, as in "/x /y ed", else one (two_names_one_abbreviation,
//     three_separators_run_on).
// 12. When the last open definition closes, one byte is peeked and stepped back over with
//     krnSeek: a printable ASCII byte ends the line with 1, a control byte or one from 128 up
//     leaves the line break after it to rules 7 and 8, no byte ends the read with -1
//     (two_definitions, peek_high_byte_continues, peek_at_end_of_file).
// 13. After -1 the buffer holds what was stored, terminated, or the previous line when nothing
//     was stored (end_inside_line, KeepsThePreviousLineWhenNothingWasStored).
// The reader and the tests' plain reading of these rules (tests/psread/lines_plain.cpp) give
// the same results, text, reads and seeks (tests/psread/lines_reference_test.cpp, on random
// text).

// Reads the next logical line from `handle` into `line` (kWorkingBufferSize bytes) by the
// rules above. Returns 1 with a line, -1 at end of file, on a carriage return not followed by
// a line feed, or at the length limit. `abbreviationName` (of `abbreviationLength`
// characters) may close a definition like `def` does when not empty. The number of characters
// stored is written to `lineLength` whatever the result.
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
