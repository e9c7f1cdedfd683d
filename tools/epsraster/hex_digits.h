// The hex digits of a stretch of text, counted and decoded. The evaluator counts them to find
// where the samples a readhexstring procedure takes end, so that it can read the page after
// them; the decoder then pairs them into the samples. Both run over every sample of an image,
// so they are written for throughput: in blocks of 16 to 64 bytes where the processor has SSE2
// or AVX2, a table otherwise (and in builds of the portable forms only).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace epsraster {

// The forms of the count and the decoding: a byte at a time (every build has it), 16 or 32
// bytes a step with SSE2, 32 or 64 with AVX2. The plain calls take the fastest the processor
// has; the others are for the tests, which check each form against the plain one.
enum class HexForm { Plain, Sse2, Avx2 };
bool hexFormAvailable(HexForm form);

// The bytes of `text` that are hex digits (0-9, a-f, A-F).
uint64_t countHexDigits(const uint8_t* text, size_t size);
// The same, a byte at a time.
uint64_t countHexDigitsPlain(const uint8_t* text, size_t size);
// The same in a given form (the plain one when the processor lacks it).
uint64_t countHexDigitsWith(HexForm form, const uint8_t* text, size_t size);

// Pairs the hex digits of `text` into bytes as readhexstring does, passing over every byte that
// is not a digit: at most `capacity` bytes to `out`. `high` is the digit of a pair begun in an
// earlier stretch, -1 when there is none, and is left so for the next stretch. Returns the
// bytes given; `used` tells how many bytes of the text were taken: all of them, or up to the
// digit that completed the last byte when `capacity` bytes were given.
size_t decodeHexDigits(const uint8_t* text, size_t size, uint8_t* out, size_t capacity, int& high,
                       size_t& used);
// The same in a given form (the plain one when the processor lacks it).
size_t decodeHexDigitsWith(HexForm form, const uint8_t* text, size_t size, uint8_t* out,
                           size_t capacity, int& high, size_t& used);

// The same for ASCIIHexDecode's data, which hold digits and white space alone: it stops before
// the first byte that is neither (the '>' that ends them, or damage), `used` then telling where.
size_t decodeHexText(const uint8_t* text, size_t size, uint8_t* out, size_t capacity, int& high,
                     size_t& used);
size_t decodeHexTextWith(HexForm form, const uint8_t* text, size_t size, uint8_t* out,
                         size_t capacity, int& high, size_t& used);

}  // namespace epsraster
