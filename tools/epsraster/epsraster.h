// The command's reader of the raster EPS files that programs write. It reads the PostScript
// text without running it: a tokeniser and an evaluator of the operators that have no side
// effects find the file's one image, its parameters and its data, and a decoder turns the data
// into the picture PostScript draws. A file that paints anything beside its image, or whose
// image depends on what only an interpreter could compute, is refused with the reason. Nothing
// here belongs to the filter module, and it includes nothing of the filter's folders.
//
// What a reading promises: the sample count is known and checked against the pixel limit before
// any data are decoded; no data source is asked for more bytes than the image needs; memory is
// the picture's own rows plus a few rows of work; data that end early are an error, never a part
// of a picture with success.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "epsraster/find_picture.h"
#include "epsraster/image_call.h"

namespace epsraster {

// Limits of one reading. The pixel limit is the command's --max-pixels.
struct Limits {
    int64_t maxPixels = int64_t{1} << 28;
    bool previewOnly = false;  // read the file's EPSI preview alone, even when it has a picture
    // Describe the program's first image call alone, without reading past its data (what the
    // page paints beside it is not looked at): for a file another reader decodes, whose image's
    // placement is wanted. A description made so is not for decoding.
    bool firstImageOnly = false;
};

// How the stored image stands on the page: the eight axis-aligned placements. `turned` swaps
// width and height (a quarter turn: the stored sample at column c of row r goes to column r of
// row c); the mirrors apply after it, to the picture as drawn.
struct Placement {
    bool turned = false;
    bool mirrorX = false;  // columns right to left
    bool mirrorY = false;  // rows bottom to top (unturned: the stored first row drawn lowest)
};

// How the picture's rows are laid out in memory.
enum class PictureModel {
    Bilevel,  // 1 bit a pixel, the first pixel in the high bit, 1 white, rows padded to a byte
    Grey,     // 1 byte a pixel
    Indexed,  // 1 byte a pixel: an entry of `palette`
    Rgb,      // 3 bytes a pixel
    Cmyk,     // 4 bytes a pixel, as the file gives them (0 no ink)
};

struct PictureFormat {
    int32_t width = 0;  // as drawn, one pixel a sample
    int32_t height = 0;
    PictureModel model = PictureModel::Grey;
    size_t rowBytes = 0;
    // Indexed only: the table's entries in `paletteBase` (1 byte an entry for grey, 3 for RGB,
    // 4 for CMYK), highest index + 1 of them.
    ColourSpace paletteBase = ColourSpace::Grey;
    std::vector<uint8_t> palette;
};

struct Description {
    PictureFormat format;
    ColourSpace colour = ColourSpace::Grey;  // of the image as the file declares it
    bool mask = false;                       // an imagemask: painted samples black on white
    int32_t bitsPerComponent = 8;            // as stored
    std::string form;                        // "dictionary image", "colorimage", ...
    std::vector<std::string> filters;        // display names, the one nearest the file first
    bool hexData = false;                    // read with readhexstring
    Placement placement;
    // Which image of the file this is: its program's, a comment form's, or its EPSI preview
    // (a small stand-in for the picture, given only when nothing else is, or when asked for).
    PictureSource source = PictureSource::Program;
    // An EPSI preview the file has beside its picture: its size, 0 x 0 when there is none.
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    ImageCall call;
};

// Where a reading puts the picture. allocate() is called once, after the description is known
// and the pixel limit checked, and before any data are decoded; row(y) then gives the memory of
// row y of the picture as drawn (top first), format.rowBytes bytes that the reader fills.
class PictureStore {
public:
    virtual ~PictureStore() = default;
    // Empty on success, otherwise the reason ("out of memory").
    virtual std::string allocate(const PictureFormat& format) = 0;
    virtual uint8_t* row(int32_t y) = 0;
};

// A picture held in a vector of its own.
class Picture final : public PictureStore {
public:
    std::string allocate(const PictureFormat& format) override;
    uint8_t* row(int32_t y) override { return samples.data() + static_cast<size_t>(y) * rowBytes; }

    PictureFormat format;
    size_t rowBytes = 0;
    std::vector<uint8_t> samples;
};

// Each returns an empty string on success and otherwise the reason in words a user reads,
// e.g. "it paints vector art or text beside its image", "it draws 3 images", "its image's
// parameters are computed by the program", "it holds no raster image", "the image data end at
// row 17 of 48" (17 rows complete, counted as stored).
std::string describeRasterFile(const std::string& path, const Limits& limits,
                               Description& description);
std::string readRasterFile(const std::string& path, const Limits& limits, Description& description,
                           PictureStore& picture);
// Decodes the image of a file describeRasterFile described, without finding it again. Data are
// still read only from the file's PostScript text as it is now.
std::string decodeRasterFile(const std::string& path, const Limits& limits,
                             const Description& description, PictureStore& picture);

// The same, for a file already in memory (`size` bytes at `bytes`: the whole file, binary EPS
// header and all), for callers that hold it, the fuzz target and the tests.
std::string describeRasterBytes(const uint8_t* bytes, size_t size, const Limits& limits,
                                Description& description);
std::string readRasterBytes(const uint8_t* bytes, size_t size, const Limits& limits,
                            Description& description, PictureStore& picture);

// The parts the readers are built from, for the comment-form readers and the tests: the
// description of a call whose record is filled (its placement, the picture's format, or why the
// call cannot be decoded), and the decoding of its data from `file` (the whole file; data
// sources' offsets count from its start, and no source reads past `end`).
std::string describeImageCall(const ImageCall& call, Description& description);
// For a described call whose data go through DCTDecode: why the decoder would refuse the
// JPEG's frame, read from its header (a few KiB of the data at most); empty when it would not,
// or when the header is not found there.
std::string checkJpegFrames(const uint8_t* file, size_t end, const ImageCall& call);
std::string decodeImageCall(const uint8_t* file, size_t end, const Description& description,
                            const Limits& limits, PictureStore& picture);

}  // namespace epsraster
