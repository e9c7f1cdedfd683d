// Which image of a file is its picture. The program's own image call comes first: when the
// evaluator finds it, it is what PostScript draws. Otherwise the forms that describe a picture
// beside a program no reader can follow are tried in turn: an %ImageData comment, then the
// DisplayImage layouts. Only when none of them gives a picture is an EPSI preview taken, and it
// is marked as a preview, since it is a small stand-in for the picture, not the picture.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "epsraster/image_call.h"

namespace epsraster {

enum class PictureSource {
    Program,       // the program's image call
    ImageData,     // an %ImageData comment
    DisplayImage,  // a DisplayImage layout
    Preview,       // the EPSI preview in the file's comments
};

// `text` is the file's PostScript text from `textOffset` on. Empty on success, with `call` and
// `source` set; otherwise the reason a user reads: the program's own when no other form is
// there, else the reason the form that is there cannot be read. With `previewOnly`, the EPSI
// preview alone is looked for.
std::string findPictureCall(const uint8_t* text, size_t size, uint64_t textOffset,
                            int64_t maxPixels, bool previewOnly, ImageCall& call,
                            PictureSource& source);

// Whether the text holds an EPSI preview, and its size, without decoding it.
bool findPreviewSize(const uint8_t* text, size_t size, int32_t& width, int32_t& height);

}  // namespace epsraster
