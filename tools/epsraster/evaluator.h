// The evaluator behind findImage: it runs a PostScript program's text through a fixed list of
// operators without side effects, on literal values, and watches what the page would paint.
// A systemdict operator it does not follow is counted as unknown and never executed: one whose
// operands are fixed takes them and gives unknown values, any other makes the whole stack
// unknown. A name neither the file nor systemdict defines stops an interpreter with an error,
// or is one it has from elsewhere and may paint with, so it refuses the file (inside stopped
// it stops, as the error would). The work is bounded by a budget of steps proportional to the
// text's size, and the memory by an allowance proportional to it, so the evaluation is linear
// whatever the program does.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "epsraster/image_call.h"

namespace epsraster {

// The budget: a step is one token executed, one procedure entered, one value an operator
// touches. Producers' programs take a step or two a byte (their data are passed over, not read
// as tokens); the constant leaves room for prologues defined once and called often, and the
// base for short files whose prologue runs loops.
constexpr uint64_t kStepsPerByte = 16;
constexpr uint64_t kBaseSteps = uint64_t{1} << 16;
// Procedures the file defines are expanded in place to this depth.
constexpr int32_t kMaxProcedureDepth = 64;
// `repeat` and `for` run at most this many times.
constexpr int64_t kMaxLoopCount = int64_t{1} << 20;
// Procedures, arrays and dictionaries written in the text nest at most this deep.
constexpr int32_t kMaxNesting = 256;

struct EvaluationCounts {
    uint64_t steps = 0;
    uint64_t budget = 0;
    uint64_t unknownNames = 0;      // names executed without being known
    uint64_t uncertainLookups = 0;  // names looked up past a dictionary the reader cannot tell
};

// findImage, also giving the counts of the evaluation.
// With `firstImageOnly`, the evaluation stops at the first image call: its parameters and the
// transform in force, without reading past its data to see what the page does after it.
std::string evaluateForImage(const uint8_t* text, size_t size, uint64_t textOffset, ImageCall& call,
                             EvaluationCounts& counts, bool firstImageOnly = false);

}  // namespace epsraster
