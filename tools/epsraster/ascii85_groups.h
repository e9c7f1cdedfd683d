// The whole groups of ASCII85 text, decoded for throughput: what ASCII85Decode spends its time
// on. Five digits make four bytes, 'z' four zeros, and the white space between groups is passed
// over; anything else (a group cut by white space, the '~' of the marker, a byte that is no
// digit, a group past 2^32) stops the run, for the filter's byte-at-a-time reading to take.
// Eight groups a step with AVX2 where the processor has it, one at a time otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace epsraster {

enum class Ascii85Form { Plain, Avx2 };
bool ascii85FormAvailable(Ascii85Form form);

// Decodes the run of whole groups at the start of `text` into `out`, four bytes a group while
// `capacity` leaves room for four. Returns the bytes given; `used` is the text taken, which ends
// after a group, a 'z' or white space.
size_t decodeAscii85Groups(const uint8_t* text, size_t size, uint8_t* out, size_t capacity,
                           size_t& used);
// The same in a given form (the plain one when the processor lacks it), for the tests.
size_t decodeAscii85GroupsWith(Ascii85Form form, const uint8_t* text, size_t size, uint8_t* out,
                               size_t capacity, size_t& used);

}  // namespace epsraster
