// The decoding filters an image's data may pass through: ASCIIHexDecode, ASCII85Decode,
// RunLengthDecode, LZWDecode, FlateDecode (with TIFF and PNG predictors), DCTDecode and
// SubFileDecode. Each is a ByteSource over another. Every filter is told the most bytes its
// reader can use and never gives more: it stops there, so a stream that would inflate to
// gigabytes costs no more than the image it feeds. Work is linear in the bytes read and given.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "epsraster/byte_source.h"

namespace epsraster {

enum class FilterKind { AsciiHex, Ascii85, RunLength, Lzw, Flate, Dct, SubFile };

// The parameters a filter's dictionary may give; those a filter does not use are ignored.
struct FilterParameters {
    // LZWDecode and FlateDecode: 1 none, 2 TIFF, 10 to 15 PNG (each row names its own).
    int32_t predictor = 1;
    int32_t colors = 1;
    int32_t bitsPerComponent = 8;
    int32_t columns = 1;
    int32_t earlyChange = 1;  // LZWDecode only
    // SubFileDecode: the data end after `eodCount` occurrences of `eodString` (the string
    // itself not given), or after `eodCount` bytes when the string is empty; a count of 0 with a
    // string means its first occurrence.
    int64_t eodCount = 0;
    std::string eodString;
    // DCTDecode gives the JPEG's samples as stored, interleaved, 8 bits each: CMYK samples are
    // not inverted. Nothing to set.
};

// A filter over `input`, giving at most `outputLimit` bytes. Null when the memory for it cannot
// be had or a parameter is out of range; `problem` then says which.
std::unique_ptr<ByteSource> makeFilter(FilterKind kind, const FilterParameters& parameters,
                                       std::unique_ptr<ByteSource> input, uint64_t outputLimit,
                                       std::string& problem);

// The filter a PostScript name gives, in full ("ASCII85Decode") or abbreviated as inline
// images abbreviate ("A85", "AHx", "RL", "LZW", "Fl", "DCT"); false for any other name.
bool filterKindFromName(const std::string& name, FilterKind& kind);

// How `epsfilt info` names a filter: "ASCIIHex", "ASCII85", "RunLength", "LZW", "Flate", "DCT",
// "SubFile".
const char* filterDisplayName(FilterKind kind);

}  // namespace epsraster
