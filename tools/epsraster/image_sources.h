// The bytes of an image's data sources as the image reads them: the file from where the data
// start, through the source's filters, then turned from hex digits for a procedure reading
// with readhexstring; a string of the file once, or again and again for a procedure that
// gives the same string each time. Every source is bounded by the bytes the image needs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "epsraster/byte_source.h"
#include "epsraster/filter_base.h"
#include "epsraster/image_call.h"

namespace epsraster {

// `file` holds the whole file; no source reads at or past `end` (the end of the PostScript
// text). `needed` is the most bytes the image takes from this source. Null with `problem` set
// when a filter cannot be made or the memory cannot be had.
std::unique_ptr<ByteSource> openDataSource(const uint8_t* file, size_t end,
                                           const DataSource& source, uint64_t needed,
                                           std::string& problem);

// The sources of a colorimage with one procedure a component, all reading the same file:
// PostScript calls them in turn, so the file holds a string for the first component, then one
// for the second, and so on, each as long as its procedure's string. `needed` is a component's
// share. One source a component, or an empty vector with `problem` set.
std::vector<std::unique_ptr<ByteSource>> openTakingTurns(const uint8_t* file, size_t end,
                                                         const std::vector<DataSource>& sources,
                                                         uint64_t needed, std::string& problem);

// Whether the sources of a call read the same file in turns (see openTakingTurns).
bool takesTurns(const std::vector<DataSource>& sources);

// The first JPEG frame header of a source's data that go through DCTDecode, found among the
// first kJpegHeadBytes bytes its filters before DCTDecode give; `dctLast` says whether
// DCTDecode is the source's last filter. False when the source reads no DCT data from the
// file, or no frame header is found there (the decoding then tells what is wrong).
constexpr size_t kJpegHeadBytes = 8192;
bool findSourceJpegFrame(const uint8_t* file, size_t end, const DataSource& source,
                         JpegFrame& frame, bool& dctLast);

}  // namespace epsraster
