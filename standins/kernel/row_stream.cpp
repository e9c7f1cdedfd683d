// Row copies with non-temporal stores, where the processor has them (SSE2).
#include "kernel/row_stream.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>

void streamRow(uint8_t* out, const uint8_t* in, size_t bytes) {
    size_t head = (16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15;
    if (head > bytes) head = bytes;
    // A row whose ends are aligned (a 64-pixel grey row) needs neither general copy: each is a
    // call for nothing.
    if (head != 0) memcpy(out, in, head);
    size_t i = head;
    for (; i + 64 <= bytes; i += 64) {
        const auto* from = reinterpret_cast<const __m128i*>(in + i);
        auto* to = reinterpret_cast<__m128i*>(out + i);
        __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
        __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
        _mm_stream_si128(to, a);
        _mm_stream_si128(to + 1, b);
        _mm_stream_si128(to + 2, c);
        _mm_stream_si128(to + 3, d);
    }
    for (; i + 16 <= bytes; i += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    }
    if (i != bytes) memcpy(out + i, in + i, bytes - i);
}

void finishStreamedRows() { _mm_sfence(); }

#else
void streamRow(uint8_t* out, const uint8_t* in, size_t bytes) { memcpy(out, in, bytes); }
void finishStreamedRows() {}
#endif
