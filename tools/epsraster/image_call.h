// What reading a file found about its one raster image, before any sample is decoded: the
// image's parameters as literal values, the transform in force when it is drawn, and where its
// data come from. The PostScript evaluator fills it from an `image`, `colorimage` or
// `imagemask` call; the readers of the comment forms (`%ImageData`, `%%BeginPreview`) fill the
// same record, so that one decoder serves them all.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "epsraster/filters.h"

namespace epsraster {

enum class ColourSpace { Grey, Rgb, Cmyk, Indexed };

// The six numbers of a PostScript matrix [a b c d tx ty].
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// Where one stream of samples comes from.
struct DataSource {
    enum class Kind {
        File,        // read from the file at `fileOffset` through `filters`
        Literal,     // the bytes of `literal`, once (a string operand, or a procedure giving
                     // one string: PostScript calls it again for more, so it repeats)
        ReadHex,     // a procedure reading the file with readhexstring from `fileOffset`
        ReadString,  // a procedure reading the file with readstring from `fileOffset`
    };
    Kind kind = Kind::File;
    // Bytes from the start of the file (not of a binary EPS file's PostScript section).
    uint64_t fileOffset = 0;
    // The filters the data pass through, the one nearest the file first. A procedure source may
    // read a filtered file too.
    std::vector<std::pair<FilterKind, FilterParameters>> filters;
    std::vector<uint8_t> literal;
    bool literalRepeats = false;  // a procedure that returns the same string every time
    // ReadHex and ReadString: the bytes one call of the procedure reads (its string's length).
    // The stream of samples does not depend on it for one source; with one procedure a
    // component, PostScript calls them in turn, each taking this many bytes of the file.
    int64_t bytesPerCall = 0;
    // ReadString through filters the procedure makes anew at each call (GIMP's level 2 output,
    // `{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}`): each
    // call's bytesPerCall bytes come from a stream of their own, which ends with its own end
    // markers, and the next call's stream begins where that one's input ended.
    bool filtersEachCall = false;
};

// One strip of a picture drawn as several images one under another (see strips.h): how many of
// the picture's rows it draws and where its data come from.
struct Strip {
    int32_t rows = 0;
    DataSource source;
};

struct ImageCall {
    enum class Form { Image, DictionaryImage, ColorImage, ImageMask, ImageData, Preview };
    Form form = Form::Image;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerComponent = 8;  // 1, 2, 4, 8, 12 or 16
    ColourSpace space = ColourSpace::Grey;
    // Indexed: the base space, the highest index and the table (hival + 1 entries of the base
    // space's components, 8 bits each).
    ColourSpace base = ColourSpace::Grey;
    int32_t highestIndex = 0;
    std::vector<uint8_t> lookup;
    // The Decode array, two numbers a component; empty for the default.
    std::vector<double> decode;
    // imagemask: the samples that paint (true: 1s paint, as `true` gives).
    bool maskPaintsOnes = false;
    Matrix imageMatrix;
    Matrix transform;  // the current transformation when the image is drawn
    // One source, or one a component for `colorimage` with several (`multipleDataSources`).
    bool multipleSources = false;
    std::vector<DataSource> sources;
    // `%ImageData` and previews: samples of a row stored channel after channel
    // (line-interleaved) rather than pixel by pixel, and extra channels to pass over.
    bool lineInterleaved = false;
    int32_t padChannels = 0;
    // A picture drawn in strips: when not empty, the rows come from each strip's source in turn,
    // its `rows` rows each, in drawing order; `sources` holds the first strip's source alone,
    // for the description. Empty for a picture drawn by one call.
    std::vector<Strip> strips;
    // What `info` shows about the form, e.g. "dictionary image" or "colorimage".
    std::string formText;
};

}  // namespace epsraster
