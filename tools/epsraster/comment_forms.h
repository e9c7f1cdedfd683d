// Images that a file describes in comments rather than in the program that draws them. Some
// writers draw their picture through procedures no reader can follow without running them, but
// say what it is in a `%ImageData:` comment (columns, rows, depth, mode, extra channels, how a
// row's channels are laid out, the encoding, and the line after which the samples start). An
// EPSI file carries a small picture of the page in `%%BeginPreview:` comments. Both are read
// here into the same ImageCall record the evaluator fills, so that one decoder serves them all.
// Each scan is one pass over the text's lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "epsraster/image_call.h"

namespace epsraster {

enum class CommentForm {
    Absent,   // the file has no such comment
    Found,    // `call` describes the image
    Refused,  // the comment is there but cannot be read; `problem` says why
};

// The image an `%ImageData:` comment (or `%%ImageData:`) describes:
//   %ImageData: columns rows depth mode pad-channels block-size encoding "entry"
// mode 1 grey, 3 RGB, 4 CMYK; depth 1 with mode 1 a bitmap; pad channels stored after the colour
// ones and passed over; a block size equal to the bytes of one channel's row means the channels
// of a row follow one another, 1 means pixel by pixel; encoding 1 binary, 2 hex, 7 ASCII85, and
// 3 to 6 JPEG, bare or ASCII85-wrapped, told apart by the JPEG's marker. The data start on the
// line after the one that is exactly the entry string; an entry string met on more lines than
// one means the file draws more than that image. Binary data that look like hex digits are
// taken as hex, as one writer labels its hex data binary. `text` is the file's bytes from
// `textOffset` on; the data source's offset counts from the start of the file.
CommentForm findImageData(const uint8_t* text, size_t size, uint64_t textOffset, ImageCall& call,
                          std::string& problem);

// The EPSI preview: `%%BeginPreview: width height depth lines` among the comments that open the
// file, then `lines` comment lines of hex digits, rows top first, each padded to a byte, 0 white
// (depths 1, 2, 4 and 8). The samples
// are gathered into the call's literal source, so the preview costs no more than its digits.
CommentForm findPreview(const uint8_t* text, size_t size, ImageCall& call, std::string& problem);

}  // namespace epsraster
