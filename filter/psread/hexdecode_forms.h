// The decoder's forms, for psread/hexdecode.cpp (the plain form and the run-time choice) and the
// files of one instruction set each (hexdecode_sse2.cpp, hexdecode_avx2.cpp), which are compiled
// for that set and are present only where the build has EPSFILT_X86_VECTOR_FORMS. Those files
// include nothing but this header and C headers: everything here is declarations, constants and
// functions of internal linkage, so that no code built for an instruction set can be kept by the
// linker for callers that run without it.
#pragma once

#include <stdint.h>

// Each form decodes runs of whole digit pairs a block at a time, with the row's digit count even
// on entry, and leaves what its blocks cannot take (the row's last few digits, a pair split by a
// passed-over byte, the input's last few bytes) to the plain loop. Same contract as
// decodeHexDigits (psread/hexdecode.h).
using HexRunsDecoder = uint32_t (*)(const uint8_t* input, uint32_t length, uint8_t* row,
                                    uint32_t wantedDigits, uint32_t* digits);

// SSE2: 32 digits into 16 bytes at a time.
uint32_t decodeHexRunsSse2(const uint8_t* input, uint32_t length, uint8_t* row,
                           uint32_t wantedDigits, uint32_t* digits);

// AVX2: 64 digits into 32 bytes at a time, with the row's last digits decoded aside.
uint32_t decodeHexRunsAvx2(const uint8_t* input, uint32_t length, uint8_t* row,
                           uint32_t wantedDigits, uint32_t* digits);

// What a vector block with passed-over bytes gives, as a function of its digit mask alone (bit
// i: byte i is a digit): its leading digits as whole pairs, then the passed-over bytes up to the
// next digit of the block, so that a line break costs no trip through the plain loop. Sample
// data repeats one line layout, so the AVX2 form keeps the last such outcome and reuses it while
// the masks repeat, sparing the scan of the mask.
struct HexBlockOutcome {
    uint64_t mask;
    uint32_t digits;    // digits taken
    uint32_t consumed;  // input bytes consumed
    bool pairSplit;     // an odd run of leading digits: the last one waits for the plain loop
};

// `mask` has a clear bit below `blockBytes` (the block is not all digits).
static inline HexBlockOutcome hexBlockOutcome(uint64_t mask, uint32_t blockBytes) {
    const auto run = static_cast<uint32_t>(__builtin_ctzll(~mask));
    if ((run & 1) != 0) return {mask, run - 1, run - 1, true};
    const uint64_t after = mask >> run;  // bit 0: the first passed-over byte
    const uint32_t gap =
        after == 0 ? blockBytes - run : static_cast<uint32_t>(__builtin_ctzll(after));
    return {mask, run, run + gap, false};
}
