// The epsraster entry of the fuzz harness (see harness.h): the command's raster EPS reader on the
// input as a file in memory, described and then read. Besides the sanitizers, it checks that a
// read that succeeds filled a picture of the format its description gave, that a file that
// reads also describes, and that the pixels the header claims stay within the limit.
#include "epsraster/epsraster.h"
#include "harness.h"

namespace fuzzing {

namespace {

// Pictures the fuzzer may really fill stay below this, so that many run at once.
constexpr int64_t kMaxRasterPixels = int64_t{1} << 24;

bool sameFormat(const epsraster::PictureFormat& a, const epsraster::PictureFormat& b) {
    return a.width == b.width && a.height == b.height && a.model == b.model &&
           a.rowBytes == b.rowBytes && a.palette == b.palette;
}

}  // namespace

std::string Harness::runEpsRaster(const uint8_t* data, size_t size) {
    claimedPixels_ = 0;
    epsraster::Limits limits;
    limits.maxPixels = kMaxRasterPixels;
    epsraster::Description described;
    const std::string describeProblem =
        epsraster::describeRasterBytes(data, size, limits, described);
    std::string failure;
    outcome_ = describeProblem.empty() ? "described " + std::to_string(described.format.width) +
                                             " x " + std::to_string(described.format.height)
                                       : std::string("not described");
    if (describeProblem.empty()) {
        const int64_t pixels = int64_t{described.format.width} * described.format.height;
        if (pixels > limits.maxPixels) failure += "a description past the pixel limit; ";
        claimedPixels_ = pixels;
    }
    epsraster::Description read;
    epsraster::Picture picture;
    const std::string readProblem = epsraster::readRasterBytes(data, size, limits, read, picture);
    outcome_ += readProblem.empty() ? ", read" : ", not read";
    if (readProblem.empty()) {
        const size_t expected =
            picture.format.rowBytes * static_cast<size_t>(picture.format.height);
        if (!describeProblem.empty()) {
            failure += "the file reads, but its description failed: " + describeProblem + "; ";
        } else if (!sameFormat(read.format, described.format)) {
            failure += "the read's format differs from the description's; ";
        }
        if (!sameFormat(picture.format, read.format) || picture.samples.size() != expected) {
            failure += "the picture is not of the format read; ";
        }
    }
    return failure;
}

}  // namespace fuzzing
