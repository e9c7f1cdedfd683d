// Pictures drawn in strips. Some programs draw one picture as a loop of images, one a strip of
// rows, each with its own data (a TIFF file's strips, each read through a filter of its own).
// Such images are one picture when they are alike in everything but their height and their
// data, drawn the same way up, and laid one directly after another along their rows, with no
// gap and no overlap, so that together they fill one rectangle. Any other set of images is
// several pictures, which only an interpreter can compose.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "epsraster/byte_source.h"
#include "epsraster/image_call.h"

namespace epsraster {

// The evaluator keeps at most this many image calls of one file to merge; a file drawing more is
// refused as several images. A TIFF file of 4096 strips is far taller than producers write (one
// strip is commonly 8 KB of samples), and the bound keeps the calls' records small beside the
// text that made them.
constexpr size_t kMaxStripCalls = 4096;

// About the bytes a kept call's record takes (its tables, Decode array and data sources with
// their strings), for the evaluator's allowance of memory.
uint64_t recordBytes(const ImageCall& call);

// Whether `calls`, in drawing order, are one picture drawn in strips. Empty and `picture` set to
// that one call on success (its height the sum of the strips', `strips` their rows and sources
// in drawing order); else the reason they are not, for the tests: the reader's own message is
// "it draws N images".
std::string mergeStrips(const std::vector<ImageCall>& calls, ImageCall& picture);

// The samples of a picture drawn in strips as one stream: each strip's source opened in turn,
// when the one before has given its rows, and asked for no more than its own rows' bytes
// (`rowBytes` a row). A strip whose data end early ends the stream there, so that the rows
// counted before the end are the complete ones. `file` and `end` are as openDataSource's. Null
// with `problem` set when the memory cannot be had.
std::unique_ptr<ByteSource> openStripSources(const uint8_t* file, size_t end,
                                             const std::vector<Strip>& strips, uint64_t rowBytes,
                                             std::string& problem);

}  // namespace epsraster
