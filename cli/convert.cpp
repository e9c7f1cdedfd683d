// Describing and converting one file (see convert.h).
#include "cli/convert.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "cli/eps_layout.h"
#include "cli/output.h"
#include "cli/streaming.h"
#include "host/status.h"

namespace cli {

namespace {

std::string kindText(int32_t formatCode) {
    if (formatCode == formatEpsImage) return "EPS image";
    if (formatCode == formatEpsPreview) return "binary EPS, TIFF preview";
    return "format " + std::to_string(formatCode);
}

// Whether the file begins as PostScript does, or as a binary EPS file.
bool startsAsPostScript(const std::string& path) {
    char start[4] = {};
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = descriptor >= 0 ? read(descriptor, start, sizeof start) : -1;
    if (descriptor >= 0) close(descriptor);
    static const char kBinaryEpsMagic[4] = {'\xC5', '\xD0', '\xD3', '\xC6'};
    return got == 4 && (memcmp(start, "%!PS", 4) == 0 || memcmp(start, kBinaryEpsMagic, 4) == 0);
}

// Why the filter does not recognise a file: PostScript it does not read (or cannot: no image
// operator it knows, or an image too large for its description), or no PostScript at all.
std::string notRecognisedProblem(const std::string& path) {
    return startsAsPostScript(path) ? "PostScript, but not an EPS file this filter reads"
                                    : "not an EPS file: it is not PostScript";
}

// The table's text for a status, with the system's reason when the file could not be opened.
std::string statusProblem(int32_t status, const std::string& path) {
    if (status == fltNotRecognized) return notRecognisedProblem(path);
    std::string text = krn::statusText(status);
    // Statuses outside the table (from a sibling, say) keep their number.
    if (!krn::statusIsKnown(status)) text += " (status " + std::to_string(status) + ")";
    if (status == errOpen) {
        int descriptor = open(path.c_str(), O_RDONLY);
        if (descriptor >= 0)
            close(descriptor);
        else
            text += std::string(" (") + strerror(errno) + ")";
    }
    return text;
}

// A path that cannot be an input file at all: missing, or a folder.
std::string inputProblem(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return statusProblem(errOpen, path);
    if (S_ISDIR(status.st_mode)) return "is a folder, not a file";
    return {};
}

// Length of the well-formed UTF-8 sequence starting at `text[at]`, or 0 when it is not one.
size_t utf8SequenceLength(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = length > 1 ? byte(at + 1) : 0;
    if ((lead == 0xE0 && second < 0xA0) ||
        (lead == 0xED && second > 0x9F) ||  // overlong, surrogate
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {  // overlong, too big
        return 0;
    }
    return length;
}

// File names are bytes; JSON is UTF-8. A byte that is not part of a well-formed sequence is
// written as U+FFFD, so the output stays valid JSON whatever the name.
void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
        } else if (length > 1) {
            out.append(text, at, length);
            at += length;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++at;
        } else {
            out += static_cast<char>(c);
            ++at;
        }
    }
    out += '"';
}

// Where a load's rows go as they come, besides the bitmap: a pending PNM file.
struct RowsTarget {
    FileKind kind;
    std::string path;
    std::unique_ptr<StreamedPnm> stream;  // made once the load's own options are known
};

// The bytes of one row of hex samples as the loader reads them, for the depths it loads; 0 for
// the others (the load refuses them itself).
int64_t sampleRowBytes(const FileDescription& d) {
    int64_t width = d.width;
    switch (d.bitsPerPixel) {
        case 1: return (width + 7) / 8;
        case 4: return (width + 1) / 2;
        case 8: return width;
        case 24: return width * 3;
        case 32: return width * 4;
        default: return 0;
    }
}

// Two hex digits a byte of samples: a file too short to hold them all cannot be a whole image,
// and is refused before a bitmap of the size it claims is made.
std::string hexDigitsProblem(const FileDescription& d, const std::string& path) {
    if (d.formatCode != formatEpsImage || d.height <= 0 || !startsAsPostScript(path)) return {};
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return {};
    int64_t digits = 2 * sampleRowBytes(d) * d.height;  // below 2^63: both factors below 2^33
    if (digits <= status.st_size) return {};
    return "the image needs " + std::to_string(digits) + " hex digits, more than the file's " +
           std::to_string(status.st_size) + " bytes";
}

// What the filter sees in the file, and whether it can be loaded at all.
std::string describeEps(const krn::Filter& filter, const std::string& input,
                        FileDescription& description) {
    int32_t status = filter.describe(input, description);
    if (status != fltSuccess) return statusProblem(status, input);
    return hexDigitsProblem(description, input);
}

// The image size from which a PNM file is written while its EPS source loads. Below it the
// writer thread and its four 1 MiB buffers cost more than the overlap gains, so the file is
// written after the load instead. Measured into the page cache, grey EPS to PGM: 200 images
// of 32 x 24 took 0.8 s streamed against 0.03 s; 2048 x 2048, 22 ms against 20 ms; 4096 x
// 4096 (16 MiB), 37 ms either way; 8192 x 8192, 98 ms against 105 ms.
// EPSFILT_STREAM_FROM_BYTES sets another size (0: always).
constexpr int64_t kStreamFromBytes = int64_t{1} << 24;

int64_t streamFromBytes() {
    const char* setting = getenv("EPSFILT_STREAM_FROM_BYTES");
    char* end = nullptr;
    long long bytes = setting != nullptr ? strtoll(setting, &end, 10) : -1;
    if (setting == nullptr || *setting == '\0' || *end != '\0' || bytes < 0) {
        return kStreamFromBytes;
    }
    return bytes;
}

// A described EPS file into `bitmap`.
std::string loadEps(const krn::Filter& filter, const std::string& input, krn::Bitmap& bitmap,
                    ProgressBar::Job& job, RowsTarget* rowsTarget = nullptr) {
    const KrnLoadOptions* options = job.loadOptions();
    if (rowsTarget != nullptr) {
        rowsTarget->stream =
            std::make_unique<StreamedPnm>(bitmap, rowsTarget->kind, rowsTarget->path, options);
        options = rowsTarget->stream->options();
    }
    int32_t status = filter.load(input, bitmap, options);
    if (status == errFormat) {
        std::string samples = samplesNotLoadable(input);
        if (!samples.empty()) return "EPS image with " + samples + ": not loadable";
    }
    if (status != fltSuccess) return statusProblem(status, input);
    // A load that reports success must have filled every row; anything else is not an image.
    if (!bitmap.hasStorage() || bitmap.rowsDelivered() != bitmap.height()) {
        return krn::statusText(errRead);
    }
    return {};
}

// Where a conversion's file is made: a temporary file renamed onto the output, or for standard
// output a scratch file copied there once complete (so the writers may seek, and a failed
// conversion writes nothing at all).
class OutputFile {
public:
    std::string begin(const std::string& output) {
        toStandardOutput_ = output == "-";
        if (toStandardOutput_) return scratch_.create();
        return pending_.begin(output);
    }
    const std::string& path() const {
        return toStandardOutput_ ? scratch_.path() : pending_.temporaryPath();
    }
    std::string commit() {
        return toStandardOutput_ ? copyToStandardOutput(scratch_.path()) : pending_.commit();
    }

private:
    bool toStandardOutput_ = false;
    PendingOutput pending_;
    ScratchFile scratch_;
};

// A writer's message for a failed write becomes "cannot write: <reason>", whatever the type;
// `error` is errno as the writer left it. Other messages stay as they are.
std::string writeProblem(const std::string& problem, int error) {
    if (problem.rfind("cannot write the ", 0) != 0) return problem;
    if (error != 0) return cannotWrite(error);
    size_t colon = problem.find(": ");
    return "cannot write: " + (colon == std::string::npos ? problem : problem.substr(colon + 2));
}

std::string createProblem(const std::string& problem) {
    return std::string(krn::statusText(errCreate)) + " (" + problem + ")";
}

bool isPnmKind(FileKind kind) {
    return kind == FileKind::Pnm || kind == FileKind::Pgm || kind == FileKind::Ppm;
}

// EPS to PNM: the file is written while the EPS loads, so the two overlap.
std::string convertEpsToPnm(const krn::Filter& filter, const InputFile& input,
                            const std::string& output, const std::string& outputName,
                            FileKind outputKind, ProgressBar::Job& job) {
    OutputFile file;
    std::string problem = file.begin(output);
    if (!problem.empty()) return outputName + ": " + createProblem(problem);
    job.writing({}, 0);  // reading and writing at once: the rows delivered tell how far
    krn::Bitmap bitmap;
    RowsTarget target{outputKind, file.path(), nullptr};
    problem = loadEps(filter, input.path, bitmap, job, &target);
    if (!problem.empty()) return input.name + ": " + problem;
    problem = target.stream->finish();
    problem = writeProblem(problem, errno);
    if (problem.empty()) problem = file.commit();
    if (!problem.empty()) return outputName + ": " + problem;
    return {};
}

// About how long the written file will be, for the progress bar; 0 when it cannot be told.
int64_t expectedBytes(const krn::Bitmap& bitmap, FileKind kind) {
    if (kind == FileKind::Png) return 0;  // compressed
    int64_t height = bitmap.height();
    if (kind == FileKind::Eps) return 2 * int64_t{bitmap.width()} * height;  // grey, in hex
    PnmLayout layout = pnmLayout(bitmap, kind == FileKind::Tiff ? FileKind::Pnm : kind);
    return static_cast<int64_t>(layout.header.size() + layout.rowBytes * bitmap.height());
}

std::string saveOutput(const krn::Filter& filter, krn::Bitmap& bitmap, const std::string& output,
                       FileKind kind, ProgressBar::Job& job) {
    OutputFile file;
    std::string problem = file.begin(output);
    if (!problem.empty()) return createProblem(problem);
    job.writing(file.path(), expectedBytes(bitmap, kind));
    if (kind == FileKind::Eps) {
        errno = 0;
        int32_t status = filter.save(file.path(), bitmap, 8);
        int error = errno;
        if (status == errWrite) return cannotWrite(error != 0 ? error : EIO);
        if (status != fltSuccess) return krn::statusText(status);
    } else {
        errno = 0;
        problem = writeRasterFile(bitmap, kind, file.path());
        if (!problem.empty()) return writeProblem(problem, errno);
    }
    return file.commit();
}

}  // namespace

// PNG, PNM and TIFF are described by the command's own readers; JPEG and the like are named.
static Description describeRaster(const std::string& path, const std::string& name, FileKind kind) {
    Description result;
    result.file = name.empty() ? path : name;
    result.raster = true;
    result.problem = describeRasterFile(path, kind, result.image);
    bool unsupported = !unsupportedKindProblem(kind).empty();
    result.status = result.problem.empty() ? fltSuccess
                    : unsupported          ? fltNotRecognized
                                           : errFormat;
    return result;
}

Description describeFile(const krn::Filter& filter, const std::string& path,
                         const std::string& name) {
    Description result;
    result.file = name.empty() ? path : name;
    result.problem = inputProblem(path);
    if (!result.problem.empty()) {
        result.status = errOpen;
        return result;
    }
    FileKind kind = kindFromContent(path);
    if (kind != FileKind::Eps) return describeRaster(path, name, kind);
    result.status = filter.describe(path, result.fields);
    if (result.status != fltSuccess) result.problem = statusProblem(result.status, path);
    if (result.status == fltSuccess && result.fields.formatCode == formatEpsImage) {
        result.notLoadable = samplesNotLoadable(path);
    }
    return result;
}

std::string describeAsText(const Description& d) {
    if (d.status != fltSuccess) return d.file + ": " + d.problem;
    if (d.raster) return d.file + ": " + rasterDescriptionText(d.image);
    const FileDescription& f = d.fields;
    return d.file + ": " + kindText(f.formatCode) + ", " + std::to_string(f.width) + " x " +
           std::to_string(f.height) + ", " + std::to_string(f.bitsPerPixel) +
           " bits per pixel, image size " + std::to_string(f.imageSize) + " bytes" +
           (d.notLoadable.empty() ? "" : " (" + d.notLoadable + ": cannot be converted)");
}

std::string describeAsJson(const Description& d) {
    std::string out = "{\"file\": ";
    appendJsonString(out, d.file);
    out += ", \"status\": " + std::to_string(d.status);
    if (d.status != fltSuccess) {
        out += ", \"error\": ";
        appendJsonString(out, d.problem);
        return out + "}";
    }
    if (d.raster) return out + rasterDescriptionJson(d.image) + "}";
    const FileDescription& f = d.fields;
    out += ", \"format\": " + std::to_string(f.formatCode) + ", \"kind\": ";
    appendJsonString(out, kindText(f.formatCode));
    out += ", \"width\": " + std::to_string(f.width) + ", \"height\": " + std::to_string(f.height) +
           ", \"bitsPerPixel\": " + std::to_string(f.bitsPerPixel) +
           ", \"imageSize\": " + std::to_string(f.imageSize);
    if (f.formatCode == formatEpsImage) {
        out += std::string(", \"loadable\": ") + (d.notLoadable.empty() ? "true" : "false");
    }
    return out + "}";
}

// Writing over the input would replace the source with its conversion; it is refused.
static bool isSameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

const char kStandardOutputName[] = "standard output";

std::string convertFile(const krn::Filter& filter, const InputFile& input,
                        const std::string& output, FileKind outputKind, ProgressBar& progress) {
    ProgressBar::Job job(progress, input.name);
    std::string problem = inputProblem(input.path);
    if (!problem.empty()) return input.name + ": " + problem;
    bool toStandardOutput = output == "-";
    const std::string outputName = toStandardOutput ? kStandardOutputName : output;
    if (!toStandardOutput) {
        if (isSameFile(input.path, output)) return output + ": is the input file itself";
        // Refused before the load, which may take long, rather than after it.
        problem = replaceProblem(output);
        if (!problem.empty()) return output + ": " + problem;
    }
    FileKind inputKind = kindFromContent(input.path);
    krn::Bitmap bitmap;
    if (inputKind == FileKind::Eps) {
        FileDescription description;
        problem = describeEps(filter, input.path, description);
        if (!problem.empty()) return input.name + ": " + problem;
        if (isPnmKind(outputKind) && description.imageSize >= streamFromBytes()) {
            return convertEpsToPnm(filter, input, output, outputName, outputKind, job);
        }
        problem = loadEps(filter, input.path, bitmap, job);
    } else {
        problem = readRasterFile(input.path, inputKind, bitmap, input.name);
    }
    if (!problem.empty()) return input.name + ": " + problem;
    problem = saveOutput(filter, bitmap, output, outputKind, job);
    if (!problem.empty()) return outputName + ": " + problem;
    return {};
}

}  // namespace cli
