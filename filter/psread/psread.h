// PostScript-language EPS files whose raster is drawn by `image` or `colorimage` with
// hexadecimal samples: recognition (the fltInfo branch for "%!PS" files) and decoding (the
// fltLoad branch for format code formatEpsImage; the sample digits through psread/hexdecode.h,
// whose x86 forms live in a file per instruction set).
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

// The recognition rules: how a file comes to be described as a PostScript image (format code
// formatEpsImage). Each names the tests that hold it: cases of the Recognition table and tests
// of their own in tests/psread/recognize_test.cpp, the Dispatch tests in
// tests/module/dispatch_test.cpp, the HexRaster tests in tests/psread/hexraster_test.cpp. Every
// table case also checks that no allocation or handle is left behind and, when the file is
// recognised, where the file then stands.
//  Header
//  1. fltInfo seeks the file to its start, takes the working buffer (none: errNoMemory) and
//     reads kDescriptionHeaderBytes bytes; a shorter file is not recognised
//     (Dispatch.FilesThatAreNotEpsAreNotRecognized, Dispatch.NoMemoryForTheWorkingBuffer,
//     RecognitionResources.ShortDataIsNotRecognised).
//  2. A header beginning with exactly "%!PS" is read by these rules; the binary EPS mark goes to
//     the preview branch; any other file is not recognised
//     (Dispatch.FilesThatAreNotEpsAreNotRecognized).
//  Lines
//  3. The file is read again from its start as logical lines (psread/lines.h), each with the
//     current abbreviation (rule 9). The first line, the header's, is dropped whatever it holds.
//     Lines running out before the operator is found (rule 11) leave the file not recognised,
//     whatever was read (only_header, only_header_line, lines_run_out,
//     RecognitionResources.ShortDataIsNotRecognised).
//  4. A line's text ends at its first NUL byte (line_ends_at_a_nul, definition_ends_at_a_nul).
//  5. A line beginning with '%' is a comment and is passed over (comment_line_skipped).
//  Definitions
//  6. A line beginning with '/' and ending in "def" is a definition and is never searched: it is
//     cut by four characters ("def" and the one before it) and stored without its '/', as "name
//     value ..."; a cut line of one character or none stores nothing. A definition that follows
//     another on its physical line reaches here beginning with a space, so it is no definition
//     (names_through_definitions, operator_through_definition, cut_takes_the_character_before_def,
//     bare_def_line, entry_without_value, definition_not_at_the_line_start_not_stored).
//  7. An entry's name is its first token, cut to kTokenMaxLength characters as every token is;
//     when two entries share a name, the first one read is the one used (long_names_cut_alike,
//     first_definition_wins).
//  8. The first kMaxDefinitions definitions are stored; later ones are dropped, so the early ones
//     keep their meaning (five_hundredth_definition_stored,
//     five_hundred_first_definition_dropped, early_meaning_kept_past_the_table).
//  9. A definition whose cut line holds "bind def" or "load def" at a place from its second
//     character to ten characters before its end (so something follows, as the "bind" of "/bd
//     {bind def} bind def" does) is an abbreviation: its entry becomes "name def", and the name,
//     when at most kAbbreviationMaxLength characters, becomes the abbreviation in place of any
//     earlier one (abbreviation, load_def_abbreviation, abbreviation_at_the_last_place,
//     abbreviation_one_place_too_late, eleven_character_abbreviation,
//     twelve_character_name_is_no_abbreviation, later_abbreviation_in_use,
//     earlier_abbreviation_out_of_use, abbreviation_entry_reads_as_def).
// 10. A definition that cannot be stored for want of memory ends the description with
//     errNoMemory, everything given back
//     (RecognitionResources.ReleaseEverythingWhenAnAllocationFails).
//  The search
// 11. Every other line is searched for the operator from its last token back (the token after
//     the last space at index 1 or later, psread/lines.h). "image" is the operator with one
//     component. The arguments are taken from the text it ends (rules 17 to 20), so an operator
//     alone in its logical line has none (one_line_image, one_bit, image_alone_on_its_line).
// 12. "colorimage" is the operator with the digit 12 characters before the end of the text as
//     its component count ("... false 3 colorimage"); a text shorter than 12 characters, or a
//     character there other than 1 to 4, leaves the file not recognised (colorimage_three,
//     colorimage_four, colorimage_alone, colorimage_digit_out_of_range, colorimage_no_digit).
// 13. A token that names a definition (compared whole: a token beginning with a space names
//     nothing) is replaced by it: the text searched becomes the entry's value, or its second
//     token alone when the value has two tokens. When the value's third token, or for two tokens
//     its second, is "image", one leading token is skipped when taking the arguments (rule 17)
//     (operator_through_definition, writer_layout, two_token_value_searched_as_its_second_token,
//     skip_kept_where_the_operator_is_found, token_matches_an_empty_name_only_whole,
//     spaced_token_does_not_end_the_search).
// 14. A token that names nothing is cut off with the space before it and the search goes on;
//     when it was the text's first token the next line is read, and a skip noted on the way is
//     dropped (lines_run_out, fruitless_search_leaves_no_skip).
// 15. More substitutions in one search than there are stored definitions go round in a circle:
//     the file is not recognised (search_circle, circle_through_a_full_table).
// 16. A search sees every definition stored before its line, also one of a name an earlier
//     search passed over; remembering which texts lead nowhere changes no result, and while
//     nothing they passed over gets defined each definition's text is searched at most once
//     (name_leading_nowhere_until_a_definition, marked_chain_leads_on_after_a_definition,
//     RecognitionCost.SearchesEachDefinitionOnceWhileWhatItPassedStaysUndefined,
//     RecognitionCost.NamesChosenToCollideCostNoMoreThanOthers).
//  The arguments, from the text the operator was found in
// 17. A text beginning with "gsave" skips one more leading token (gsave_skips_a_token,
//     writer_layout).
// 18. The width is token skip + 1, resolved (rule 20); a 0 there falls back to token skip + 4,
//     the image matrix's first element. The height is token skip + 2, falling back to token
//     skip + 9, the matrix's last. A fallback that gives 0 again, or nothing, leaves the file
//     not recognised (width_from_matrix, height_from_matrix, zero_fallback_zero_again,
//     zero_through_definition_falls_back).
// 19. Bits per sample are token skip + 3, resolved with no fallback: 0 is no answer
//     (zero_bits_per_sample, one_bit, colorimage_four_bit_samples).
// 20. A token resolves to its value by parseDimension when that is above 0; else to the
//     resolution of the second token of the first entry of its name; a token that names nothing,
//     or more steps than there are stored definitions, leaves the file not recognised. Where the
//     text has no token k, the token last picked stands in for it (names_through_definitions,
//     definition_chain, unknown_name, resolution_circle, self_definition,
//     name_without_value_as_argument, dimension_too_large_for_32_bits,
//     ParseDimension.ReadsDigitsAndPassesOverBrackets).
//  The description
// 21. 8-bit samples make 8 bits per component, components x 8 bits a pixel; any other sample
//     size is the pixel size. The image size is the rows' bytes, each row padded to 4 bytes,
//     times the height; a row's bits or the image size above INT32_MAX leave the file not
//     recognised (colorimage_three, colorimage_four, colorimage_four_bit_samples,
//     image_size_overflow, row_bits_overflow, largest_row_bits).
// 22. A recognised file is described with format code formatEpsImage, its width, height, bits
//     per pixel and image size, and compression "None", and is left just after the operator's
//     logical line, where the samples begin; every entry and buffer is given back on every path
//     (every table case, RecognitionResources.ReleaseEverythingWhenAnAllocationFails).
// 23. The loader decodes only the layouts isLoadableLayout accepts; any other described file is
//     refused by fltLoad with errFormat before a row is delivered
//     (HexRaster.DepthsWithoutALayoutAreRefused, HexRaster.SampleSizesAndComponents).

// The fltInfo branch for files that begin with "%!PS". `lineBuffer` is the working buffer
// (kWorkingBufferSize bytes, holding the 30 header bytes), used as the line buffer; its owner
// gives it back after the call (the definitions are released first). It follows the rules above
// from rule 3 on. Returns 1 with the description filled and the file just after the operator's
// logical line, 0 when not recognised, errNoMemory when a definition could not be stored. `layout`,
// when not null, is filled in whatever the result.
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

// The bytes of one row of samples as the hex loader decodes them (two digits a byte), for the
// depths it loads (1, 4, 8, 24 and 32 bits a pixel); 0 for the others, which it refuses. Exact
// for any width of a description.
int64_t hexSampleRowBytes(const FileDescription& description);

// The fltLoad branch for format code formatEpsImage. It opens the file and describes it again
// with describePostScriptFile (the file then stands where the samples begin), and gives back its
// two buffers (row buffer, then read buffer) before it closes the file. Returns 1 with every row
// delivered; errOpen; errFormat when the file no longer describes as a PostScript image, for
// samples without a row layout here (see isLoadableLayout), a row buffer too large for 32 bits or a
// read chunk size below 1; errNoMemory; errRead when the samples end before the last row is whole
// (the rows before it stay delivered); or what deliverRows answered when it was not 1.
int32_t loadHexRaster(LoadRequest* request, FileDescription* description);
