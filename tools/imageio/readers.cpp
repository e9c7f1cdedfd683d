// The readers behind ImageReader (see imageio.h): one for each kind of file the command reads,
// and one that refuses the kinds it only recognises; the options they read with, and what
// `epsfilt info` says of the facts they give.
#include "imageio/imageio.h"
#include "imageio/raster_eps.h"
#include "imageio/raster_io.h"

namespace imageio {

namespace {

RasterReadOptions readOptions;

class PngReader final : public ImageReader {
public:
    explicit PngReader(std::string path) : path_(std::move(path)) {}
    std::string describe(ImageFacts& facts) override { return describePng(path_, facts); }
    std::string read(krn::Bitmap& bitmap, std::string&) override { return readPng(path_, bitmap); }

private:
    std::string path_;
};

class PnmReader final : public ImageReader {
public:
    explicit PnmReader(std::string path) : path_(std::move(path)) {}
    std::string describe(ImageFacts& facts) override { return describePnm(path_, facts); }
    std::string read(krn::Bitmap& bitmap, std::string&) override { return readPnm(path_, bitmap); }

private:
    std::string path_;
};

class TiffReader final : public ImageReader {
public:
    explicit TiffReader(std::string path) : path_(std::move(path)) {}
    std::string describe(ImageFacts& facts) override { return describeTiff(path_, facts); }
    std::string read(krn::Bitmap& bitmap, std::string& note) override {
        return readTiff(path_, bitmap, note);
    }

private:
    std::string path_;
};

// A kind the command recognises only to name it, or none it knows.
class RefusingReader final : public ImageReader {
public:
    explicit RefusingReader(FileKind kind) : problem_(unsupportedKindProblem(kind)) {
        if (problem_.empty()) problem_ = "not a PNG, PNM or TIFF file";
    }
    std::string describe(ImageFacts&) override { return problem_; }
    std::string read(krn::Bitmap&, std::string&) override { return problem_; }

private:
    std::string problem_;
};

}  // namespace

std::unique_ptr<ImageReader> readerFor(FileKind kind, const std::string& path) {
    switch (kind) {
        case FileKind::Png: return std::make_unique<PngReader>(path);
        case FileKind::Tiff: return std::make_unique<TiffReader>(path);
        case FileKind::Pnm:
        case FileKind::Pbm:
        case FileKind::Pgm:
        case FileKind::Ppm: return std::make_unique<PnmReader>(path);
        case FileKind::Eps: return std::make_unique<RasterEpsReader>(path);
        default: return std::make_unique<RefusingReader>(kind);
    }
}

void setRasterReadOptions(const RasterReadOptions& options) { readOptions = options; }

const RasterReadOptions& rasterReadOptions() { return readOptions; }

std::string factsText(const ImageFacts& d) {
    std::string text = d.type + " image (read by the command), " + std::to_string(d.width) + " x " +
                       std::to_string(d.height) + ", " + std::to_string(d.bitsPerSample) + "-bit " +
                       d.colour;
    if (d.pages > 1) text += ", " + std::to_string(d.pages) + " pages";
    return text;
}

// The texts are the command's own (no quotes or controls), so they need no escaping.
std::string factsJson(const ImageFacts& d) {
    return ", \"reader\": \"command\", \"kind\": \"" + d.type +
           " image\", \"width\": " + std::to_string(d.width) +
           ", \"height\": " + std::to_string(d.height) +
           ", \"bitsPerSample\": " + std::to_string(d.bitsPerSample) + ", \"colour\": \"" +
           d.colour + "\", \"pages\": " + std::to_string(d.pages);
}

}  // namespace imageio
