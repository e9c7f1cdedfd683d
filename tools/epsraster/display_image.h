// The layouts in which two image-processing programs write a picture as EPS: a prologue
// defines a `DisplayImage` procedure, and the page calls it with the picture's parameters as
// lines of text after the call (position, size, class, compression, ...), the samples
// following. The procedure reads those lines with `readline` and `token`, which the evaluator
// does not follow, so the lines are read here by their fixed order:
// - level 1: position, scale, point size, columns and rows, class (0 DirectClass, 1
//   PseudoClass) and compression (0 none, 1 run lengths); DirectClass samples are hex R,G,B
//   packets, PseudoClass either grey rows of a given depth or a colour map and hex indexes,
//   each packet followed by a run length when compressed;
// - level 3: position, scale, point size, clip and showpage flags, columns and rows, colour space
//   (0 RGB, 1 CMYK), alpha and stencil flags, class and a compression code that the file's own
//   `/ByteStreamDecodeFilter` procedure turns into a filter (the two programs number their
//   filters differently, so the table is read from the file).
// Samples compressed by the level 1 run lengths are expanded here into the call's literal
// source, no more than the picture's size; every other form is read from the file by the
// decoder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "epsraster/comment_forms.h"
#include "epsraster/image_call.h"

namespace epsraster {

// `text` is the file's bytes from `textOffset` on; `maxPixels` bounds the picture before any
// memory is taken for its samples.
CommentForm findDisplayImage(const uint8_t* text, size_t size, uint64_t textOffset,
                             int64_t maxPixels, ImageCall& call, std::string& problem);

}  // namespace epsraster
