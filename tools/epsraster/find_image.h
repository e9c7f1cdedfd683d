// Finds the one raster image a PostScript program draws, without running the program: the text
// is tokenised and evaluated as far as operators without side effects allow (definitions,
// arithmetic, the transform, colour spaces, reading `currentfile` through filters), and the
// image call's parameters, the transform in force and where its data lie are given as literal
// values. A program that paints anything else, draws several images, or computes what the image
// needs from something only an interpreter knows is refused with the reason. The work is linear
// in the text's size whatever it holds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "epsraster/image_call.h"

namespace epsraster {

// Reads the PostScript text `text` (size bytes; the file's bytes from `textOffset` on, which is
// not 0 for a binary EPS file's PostScript section), evaluates it, and fills `call` with its one
// image; the data sources' file offsets count from the start of the file. Returns an empty
// string on success, else the reason in words a user reads: "it paints vector art or text
// beside its image", "it draws 3 images", "its image's parameters are computed by the program",
// "it holds no raster image", ... The reason says what the reader found, not what to do about
// it (the caller adds that only an interpreter can render such a file). Any bytes are accepted.
std::string findImage(const uint8_t* text, size_t size, uint64_t textOffset, ImageCall& call);

// The program's first image call alone, with the transform in force when it is drawn: the
// evaluation stops there, so its cost is the program before the image, whatever the data's
// size. What the page paints around it is not looked at: this is for a caller that has another
// reader for the file and wants only how the image stands.
std::string findFirstImage(const uint8_t* text, size_t size, uint64_t textOffset, ImageCall& call);

}  // namespace epsraster
