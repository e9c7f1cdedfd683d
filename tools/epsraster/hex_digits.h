// Counting the hex digits of a stretch of text: how the evaluator finds where the samples a
// readhexstring procedure takes end, so that it can read the page after them. The count runs
// over every sample of an image, so it is written for throughput: 16 bytes a step where the
// processor has SSE2, a table otherwise (and in builds of the portable forms only).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace epsraster {

// The bytes of `text` that are hex digits (0-9, a-f, A-F).
uint64_t countHexDigits(const uint8_t* text, size_t size);
// The same, a byte at a time: the form every build has, and the one the fast form is checked
// against.
uint64_t countHexDigitsPlain(const uint8_t* text, size_t size);

}  // namespace epsraster
