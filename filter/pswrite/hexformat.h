// The writer's sample text: each row's bytes as upper-case hexadecimal digits, high half first,
// in lines of at most kHexDigitsPerLine digits, each ending CR LF, the row's last (possibly
// empty) line too. The writer (pswrite/writer.cpp) formats full lines straight into its output
// buffer; tests and benchmarks reach each form.
#pragma once

#include <stdint.h>

enum : uint32_t {
    // Digits on one line of sample text: short enough for any PostScript reader's line limits.
    kHexDigitsPerLine = 120,
    kHexBytesPerLine = kHexDigitsPerLine / 2,
    // Longest line the writer makes: a full line of digits and its CR LF.
    kLongestHexLine = kHexDigitsPerLine + 2,
};

// Size of the text of one row of `byteCount` samples: two digits a sample and CR LF after every
// full line and after the row's last (possibly empty) line.
uint64_t hexRowTextSize(uint32_t byteCount);

// Writes the text of one row of `byteCount` samples at `out`, hexRowTextSize(byteCount) bytes,
// and returns the end of what it wrote.
char* formatHexRow(const uint8_t* bytes, uint32_t byteCount, char* out);

// The two parts of a row's text, for a writer that spreads a row over several buffers: `lines`
// full lines of kHexBytesPerLine bytes each (kLongestHexLine bytes of text each), and one line
// of `count` bytes (count <= kHexBytesPerLine, 2 * count + 2 bytes of text). Each returns the end
// of what it wrote.
char* formatFullHexLines(const uint8_t* bytes, uint32_t lines, char* out);
char* formatHexLine(const uint8_t* bytes, uint32_t count, char* out);

// The formatter's forms, all giving the same text: the portable digit-pair table everywhere
// (pswrite/hexformat.cpp), and on x86 SSSE3 and AVX2 byte shuffles where the processor has them
// (pswrite/hexformat_ssse3.cpp, pswrite/hexformat_avx2.cpp) and the build does not force the
// portable forms. formatHexRow and formatFullHexLines take the fastest available; tests hold
// each form to the line rule and to the portable form.
enum class HexFormatter { Portable, Ssse3, Avx2 };
bool hexFormatterAvailable(HexFormatter formatter);
char* formatHexRowWith(HexFormatter formatter, const uint8_t* bytes, uint32_t byteCount, char* out);
