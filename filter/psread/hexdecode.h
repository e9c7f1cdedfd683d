// The hexadecimal sample decoder: turns a run of text into row bytes, two digits per byte, high
// half first. '0'-'9', 'A'-'F' and 'a'-'f' are digits; every other byte (line breaks, spaces,
// anything else) is passed over, as PostScript's own hexadecimal reading does. Line breaks carry
// no meaning: a row ends when it has its digits.
#pragma once

#include <stdint.h>

// Decodes from `input` (`length` bytes) into `row` until `*digits` reaches `wantedDigits` or the
// input is used up. `*digits` counts the row's digits so far (digit d goes into row byte d / 2)
// and is updated. Returns the number of input bytes consumed; the input after the row's last
// digit is left for the next row.
uint32_t decodeHexDigits(const uint8_t* input, uint32_t length, uint8_t* row, uint32_t wantedDigits,
                         uint32_t* digits);

// The decoder's forms, all giving the same bytes: a portable table everywhere
// (psread/hexdecode.cpp), and on x86 SSE2 and AVX2 vectors where the processor has them
// (psread/hexdecode_sse2.cpp, psread/hexdecode_avx2.cpp). decodeHexDigits takes the fastest
// available; tests hold each form to the plain rule and to the portable form.
enum class HexDecoder { Portable, Sse2, Avx2 };
bool hexDecoderAvailable(HexDecoder decoder);
uint32_t decodeHexDigitsWith(HexDecoder decoder, const uint8_t* input, uint32_t length,
                             uint8_t* row, uint32_t wantedDigits, uint32_t* digits);
