// What the command does for one file: describe it through the filter, or convert it between
// EPS (read and written through the filter) and PNG, PNM or TIFF. Each routine returns an empty
// string on success and otherwise a message that names the file it concerns.
#pragma once

#include <string>

#include "cli/progress.h"
#include "epsraster/epsraster.h"
#include "imageio/imageio.h"
#include "kernel/app.hpp"

namespace cli {

struct Description {
    std::string file;
    int32_t status = 0;   // what fltInfo returned (or errOpen when the file is not there)
    std::string problem;  // empty when status is 1
    FileDescription fields{};
    bool raster = false;  // a PNG, PNM or TIFF file, described by the command in `image`
    imageio::ImageFacts image{};
    // For a PostScript image the loader cannot decode, its samples ("4-bit colour samples").
    std::string notLoadable;
    // A PostScript file the filter does not read, described by the command's raster reader.
    bool rasterEps = false;
    epsraster::Description eps{};
    // For an image the filter reads that PostScript draws otherwise than stored: how it stands
    // ("bottom-up", "turned left, 6 x 8"), as its conversion will.
    std::string drawn;
    // A preview the file has beside the picture described ("TIFF" or "EPSI"), and its size.
    std::string otherPreview;
    bool binary = false;  // a binary EPS file: its PostScript section or its preview was read
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
};

// `path` is the file read; `name` what messages call it ("standard input" for a copy of it),
// the same as `path` when empty.
Description describeFile(const krn::Filter& filter, const std::string& path,
                         const std::string& name = {});
// "a.eps: EPS image, 100 x 50, 8 bits per pixel, image size 5000 bytes", or the reason; an
// image the loader cannot decode gets a note of why it cannot be converted.
std::string describeAsText(const Description& description);
// One JSON object on one line; a PostScript image also gets "loadable" (true or false).
std::string describeAsJson(const Description& description);

// The input file to read and what messages call it (see describeFile).
struct InputFile {
    std::string path;
    std::string name;
};

// Why the first bytes of standard input (or of a pipe named as input) cannot begin any file the
// command reads, or empty; nothing is taken in after such a start.
std::string inputHeadProblem(const unsigned char* head, size_t count);

// The sibling module binary EPS previews are read through, named when it is missing.
void setSiblingModulePath(const std::string& path);

// `output` "-" is standard output; it and any other output that is not a regular file (a pipe,
// a terminal, a device) get PNG and PNM written straight to them, and the other types through a
// scratch file in the temporary folder.
std::string convertFile(const krn::Filter& filter, const InputFile& input,
                        const std::string& output, imageio::FileKind outputKind,
                        ProgressBar& progress);

// What messages call the output "-".
extern const char kStandardOutputName[];

}  // namespace cli
