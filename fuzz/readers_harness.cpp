// The readers entry of the fuzz harness (see harness.h): the command's own PNG, PNM and TIFF
// readers on the input as a file, described and then read as `epsfilt info` and `epsfilt
// convert` do. Besides the sanitizers and libFuzzer's memory limit, it checks that a read that
// succeeds gives a bitmap of the size the description gave, that a description and a read
// agree on whether the file is readable at all, and that neither leaves a file open or a
// kernel allocation behind.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "imageio/imageio.h"

namespace fuzzing {

namespace {

// The lowest free descriptor: higher after a call than before when the call left one open.
int lowestFreeDescriptor() {
    const int probe = fcntl(0, F_DUPFD, 0);
    if (probe >= 0) close(probe);
    return probe;
}

bool isRasterKind(imageio::FileKind kind) {
    switch (kind) {
        case imageio::FileKind::Png:
        case imageio::FileKind::Pnm:
        case imageio::FileKind::Pbm:
        case imageio::FileKind::Pgm:
        case imageio::FileKind::Ppm:
        case imageio::FileKind::Tiff: return true;
        default: return false;
    }
}

}  // namespace

std::string Harness::runReaders(const uint8_t* data, size_t size) {
    claimedPixels_ = 0;
    outcome_ = "not a raster file";
    const std::string path = inputPath_ + ".raster";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const imageio::FileKind kind = imageio::kindFromContent(path);
    if (!isRasterKind(kind)) return {};

    const KernelState before = kernelState();
    const int descriptors = lowestFreeDescriptor();
    imageio::ImageFacts description;
    const std::string describeProblem = imageio::readerFor(kind, path)->describe(description);
    std::string failure;
    outcome_ = describeProblem.empty() ? "described " + std::to_string(description.width) + " x " +
                                             std::to_string(description.height)
                                       : std::string("not described");
    if (describeProblem.empty()) {
        const int64_t limit = imageio::rasterReadOptions().maxPixels;
        if (description.width > 0 && description.height > 0 &&
            description.width <= limit / description.height) {
            claimedPixels_ = description.width * description.height;
        }
    }
    {
        krn::Bitmap bitmap;
        std::string note;
        const std::string readProblem = imageio::readerFor(kind, path)->read(bitmap, note);
        outcome_ += readProblem.empty() ? ", read" : ", not read";
        if (readProblem.empty()) {
            if (!bitmap.hasStorage()) failure += "a read that succeeded made no bitmap; ";
            if (!describeProblem.empty()) {
                failure += "the file reads, but its description failed: " + describeProblem + "; ";
            } else if (bitmap.width() != description.width ||
                       bitmap.height() != description.height) {
                failure += "the bitmap is " + std::to_string(bitmap.width()) + " x " +
                           std::to_string(bitmap.height()) + ", the description " +
                           std::to_string(description.width) + " x " +
                           std::to_string(description.height) + "; ";
            }
        }
    }
    if (lowestFreeDescriptor() != descriptors) failure += "a file was left open; ";
    failure += compareKernelState(before, kernelState());
    return failure;
}

}  // namespace fuzzing
