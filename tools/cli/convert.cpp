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
#include "cli/progress.h"
#include "cli/streaming.h"
#include "host/binary_eps.h"
#include "host/status.h"
#include "imageio/imageio.h"
#include "imageio/raster_eps.h"
#include "psread/psread.h"

namespace cli {

namespace {

std::string kindText(int32_t formatCode) {
    if (formatCode == formatEpsImage) return "EPS image";
    if (formatCode == formatEpsPreview) return "binary EPS, TIFF preview";
    return "format " + std::to_string(formatCode);
}

// The first bytes of an input and its size, read by one open of the file: enough to choose
// its reader and to check its claims, so that nothing else opens it but the reader itself.
struct InputHead {
    unsigned char bytes[32] = {};  // the signatures, and a binary EPS file's header
    size_t count = 0;
    int64_t size = -1;  // -1 when the file could not be opened
};

InputHead readInputHead(const std::string& path) {
    InputHead head;
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return head;
    struct stat status;
    if (fstat(descriptor, &status) == 0) head.size = status.st_size;
    while (head.count < sizeof head.bytes) {
        ssize_t got = read(descriptor, head.bytes + head.count, sizeof head.bytes - head.count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        head.count += static_cast<size_t>(got);
    }
    close(descriptor);
    return head;
}

// Any file that begins "%!" is PostScript, whether or not the filter reads it.
bool beginsPostScript(const unsigned char* head, size_t count) {
    return count >= 2 && head[0] == '%' && head[1] == '!';
}

// Text: no control characters but the usual white space (bytes from 0x80 may be UTF-8).
bool looksLikeText(const unsigned char* head, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = head[i];
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F) {
            return false;
        }
    }
    return count > 0;
}

// The type a file's name claims, as messages call it: "PNG" for a.png, EPS for names without
// a known extension (which the command takes for EPS).
std::string claimedType(const std::string& name) {
    switch (imageio::kindFromExtension(name)) {
        case imageio::FileKind::Png: return "PNG";
        case imageio::FileKind::Pnm:
        case imageio::FileKind::Pbm:
        case imageio::FileKind::Pgm:
        case imageio::FileKind::Ppm: return "PNM";
        case imageio::FileKind::Tiff: return "TIFF";
        default: return "EPS";
    }
}

// Why a file whose first bytes are `head` is no input the command reads, or empty when it may be
// one (the readers, or the filter, then decide). `name` is what the user called it.
std::string contentProblem(const unsigned char* head, size_t count, const std::string& name) {
    if (count == 0) return "the file is empty";
    imageio::FileKind kind = imageio::kindFromBytes(head, count);
    if (kind != imageio::FileKind::Eps || beginsPostScript(head, count) ||
        beginsBinaryEps(head, count)) {
        return {};
    }
    std::string type = claimedType(name);
    if (type != "EPS" && looksLikeText(head, count)) {
        return "not a " + type + " file: it holds text";
    }
    return "not an EPS file: it is not PostScript";
}

// Where the filter looks for the sibling module that reads binary EPS previews.
std::string siblingModulePath;

// Why the filter does not recognise a file: PostScript it does not read (or cannot: no image
// operator it knows, or an image too large for its description), a binary EPS file whose
// preview cannot be read, or no PostScript at all.
// A binary EPS file whose header gives a TIFF preview, which the filter reads.
bool binaryEpsWithPreview(const InputHead& head) {
    // A binary EPS header: the PostScript section's place, a metafile's, then the TIFF's.
    constexpr size_t kTiffLengthAt = 24;
    bool preview =
        head.count >= kTiffLengthAt + 4 && memcmp(head.bytes + kTiffLengthAt, "\0\0\0\0", 4) != 0;
    return beginsBinaryEps(head.bytes, head.count) && preview;
}

std::string notRecognisedProblem(const InputHead& head, const std::string& name) {
    if (binaryEpsWithPreview(head)) {
        struct stat status;
        if (!siblingModulePath.empty() && stat(siblingModulePath.c_str(), &status) != 0) {
            return "binary EPS, but the module that reads its TIFF preview is missing (" +
                   siblingModulePath + ")";
        }
        return "binary EPS, but its TIFF preview cannot be read";
    }
    if (beginsPostScript(head.bytes, head.count) || beginsBinaryEps(head.bytes, head.count)) {
        return "PostScript, but not an EPS file this filter reads";
    }
    if (head.size < 0) return "not an EPS file: it is not PostScript";
    std::string problem = contentProblem(head.bytes, head.count, name);
    return problem.empty() ? "not an EPS file: it is not PostScript" : problem;
}

// The table's text for a status, with the system's reason when the file could not be opened.
std::string statusProblem(int32_t status, const std::string& path, const InputHead& head,
                          const std::string& name = {}) {
    if (status == fltNotRecognized) return notRecognisedProblem(head, name);
    std::string text = krn::statusText(status);
    // Statuses outside the table (from a sibling, say) keep their number.
    if (!krn::statusIsKnown(status)) text += " (status " + std::to_string(status) + ")";
    if (status == errOpen) {
        int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor >= 0)
            close(descriptor);
        else
            text += std::string(" (") + strerror(errno) + ")";
    }
    return text;
}

// PostScript, or a binary EPS file: the raster reader reads what the filter does not.
bool isPostScriptInput(const InputHead& head) {
    return beginsPostScript(head.bytes, head.count) || beginsBinaryEps(head.bytes, head.count);
}

// The reason the raster reader refuses a file takes the place of the filter's, but for a
// binary EPS file whose preview the filter could not read.
bool rasterReasonSpeaks(int32_t status, const InputHead& head) {
    return status == fltNotRecognized && !binaryEpsWithPreview(head);
}

// A path that cannot be an input file at all: missing, or a folder.
std::string inputProblem(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return statusProblem(errOpen, path, InputHead());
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
    imageio::FileKind kind;
    std::string path;
    std::unique_ptr<StreamedPnm> stream;  // made once the load's own options are known
};

// Two hex digits a byte of samples: a file too short to hold them all cannot be a whole image,
// and is refused before a bitmap of the size it claims is made.
std::string hexDigitsProblem(const FileDescription& d, const InputHead& head) {
    if (d.formatCode != formatEpsImage || d.height <= 0 || head.size < 0 ||
        !beginsPostScript(head.bytes, head.count)) {
        return {};
    }
    int64_t digits = 2 * hexSampleRowBytes(d) * d.height;  // below 2^63: both factors below 2^33
    if (digits <= head.size) return {};
    return "the image needs " + std::to_string(digits) + " hex digits, more than the file's " +
           std::to_string(head.size) + " bytes";
}

// Whether what the filter described (`status`, `description`) may be loaded at all: within the
// pixel limit (checked here, before the load makes a bitmap of the size the file claims, for
// images and previews alike) and, for PostScript samples, within what the file can hold.
std::string describedProblem(int32_t status, const FileDescription& description,
                             const InputFile& input, const InputHead& head) {
    if (status != fltSuccess) return statusProblem(status, input.path, head, input.name);
    std::string problem = hexDigitsProblem(description, head);
    if (!problem.empty()) return problem;
    return imageio::pixelLimitProblem(description.width, description.height);
}

// The image size from which a PNM file is written while its EPS source loads. Below it the
// writer thread and its four 1 MiB buffers cost more than the overlap gains, so the file is
// written after the load instead. Measured into the page cache, grey EPS to PGM: streaming
// costs a batch of small images and images up to 8 MiB between a few and a third more time,
// wins in some runs and loses in others at 16 MiB, and saves a quarter at 64 MiB
// (bench/README.md, "The figures in the code's comments").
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
std::string loadEps(const krn::Filter& filter, const std::string& input, const InputHead& head,
                    krn::Bitmap& bitmap, ProgressBar::Job& job, RowsTarget* rowsTarget = nullptr) {
    const KrnLoadOptions* options = job.loadOptions();
    if (rowsTarget != nullptr) {
        rowsTarget->stream =
            std::make_unique<StreamedPnm>(bitmap, rowsTarget->kind, rowsTarget->path, options);
        options = rowsTarget->stream->options();
    }
    int32_t status = filter.load(input, bitmap, options).code();
    if (status == errFormat) {
        std::string samples = samplesNotLoadable(input);
        if (!samples.empty()) return "EPS image with " + samples + ": not loadable";
    }
    if (status != fltSuccess) return statusProblem(status, input, head);
    // A load that reports success must have filled every row; anything else is not an image.
    if (!bitmap.hasStorage() || bitmap.rowsDelivered() != bitmap.height()) {
        return krn::statusText(errRead);
    }
    return {};
}

// Standard output, a pipe, a terminal or a device named as the output: written to as it is,
// without a temporary file or a rename.
bool isStreamOutput(const std::string& output) {
    struct stat status;
    return output == "-" || (stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                             !S_ISDIR(status.st_mode));
}

// The types written straight to a stream; the others seek in their file as they write it.
bool streamsStraight(imageio::FileKind kind) {
    return kind == imageio::FileKind::Png || kind == imageio::FileKind::Pnm ||
           kind == imageio::FileKind::Pbm || kind == imageio::FileKind::Pgm ||
           kind == imageio::FileKind::Ppm;
}

// Where a conversion's file is made: a named file is written under a temporary name in a
// private folder and renamed into place; a stream output gets PNG and PNM straight, once the
// picture is loaded, and the other types through a scratch file in the temporary folder,
// copied there once complete (so the writers may seek, and a failed conversion writes nothing
// to it at all).
class OutputFile {
public:
    OutputFile(const std::string& output, imageio::FileKind kind)
        : output_(output),
          stream_(isStreamOutput(output)),
          straight_(stream_ && streamsStraight(kind)) {}

    // Whether the file is written through a FILE opened by openStream() rather than at path().
    bool straight() const { return straight_; }

    std::string begin() {
        if (straight_) return {};
        if (!stream_) return pending_.begin(output_);
        std::string problem = scratch_.create();
        if (problem.empty()) return {};
        return "cannot make a temporary file in " + temporaryFolder() + " (" + problem + ")";
    }
    // A message when making the file failed.
    std::string beginProblem(const std::string& problem) const {
        return stream_ && !straight_ ? problem : createProblem(problem);
    }
    const std::string& path() const { return stream_ ? scratch_.path() : pending_.temporaryPath(); }
    // A writer's message for the scratch file names its folder: the stream itself was not
    // written at all.
    std::string writeFailure(const std::string& problem) const {
        if (!stream_ || straight_ || problem.rfind("cannot write: ", 0) != 0) return problem;
        return "cannot write the temporary copy in " + temporaryFolder() + ": " +
               problem.substr(strlen("cannot write: "));
    }

    // The stream opened for writing, for a straight output; null with errno set on failure.
    imageio::File openStream() const {
        int descriptor = openStreamDescriptor();
        if (descriptor < 0) return imageio::File();
        FILE* file = fdopen(descriptor, "wb");
        if (file == nullptr) close(descriptor);
        return imageio::File(file);
    }

    std::string commit() {
        if (straight_) return {};
        if (!stream_) return pending_.commit();
        int descriptor = openStreamDescriptor();
        if (descriptor < 0) return cannotWrite(errno);
        std::string problem = copyToOutput(scratch_.path(), descriptor);
        if (close(descriptor) != 0 && problem.empty()) problem = cannotWrite(errno);
        return problem;
    }

private:
    static std::string createProblem(const std::string& problem) {
        return std::string(krn::statusText(errCreate)) + " (" + problem + ")";
    }

    // A descriptor of its own, so that closing it leaves standard output open.
    int openStreamDescriptor() const {
        if (output_ == "-") return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        return open(output_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    }

    std::string output_;
    bool stream_;
    bool straight_;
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

bool isPnmKind(imageio::FileKind kind) {
    return kind == imageio::FileKind::Pnm || kind == imageio::FileKind::Pgm ||
           kind == imageio::FileKind::Ppm;
}

// EPS to a named PNM file: the file is written while the EPS loads, so the two overlap.
std::string convertEpsToPnm(const krn::Filter& filter, const InputFile& input,
                            const InputHead& head, const std::string& output,
                            imageio::FileKind outputKind, ProgressBar::Job& job) {
    OutputFile file(output, outputKind);
    std::string problem = file.begin();
    if (!problem.empty()) return output + ": " + file.beginProblem(problem);
    job.writing({}, 0);  // reading and writing at once: the rows delivered tell how far
    krn::Bitmap bitmap;
    RowsTarget target{outputKind, file.path(), nullptr};
    problem = loadEps(filter, input.path, head, bitmap, job, &target);
    if (!problem.empty()) return input.name + ": " + problem;
    problem = target.stream->finish();
    problem = writeProblem(problem, errno);
    if (problem.empty()) problem = file.commit();
    if (!problem.empty()) return output + ": " + problem;
    return {};
}

// About how long the written file will be, for the progress bar; 0 when it cannot be told.
int64_t expectedBytes(const krn::Bitmap& bitmap, imageio::FileKind kind) {
    if (kind == imageio::FileKind::Png) return 0;  // compressed
    int64_t height = bitmap.height();
    if (kind == imageio::FileKind::Eps)
        return 2 * int64_t{bitmap.width()} * height;  // grey, in hex
    imageio::PnmLayout layout =
        imageio::pnmLayout(bitmap, kind == imageio::FileKind::Tiff ? imageio::FileKind::Pnm : kind);
    return static_cast<int64_t>(layout.header.size() + layout.rowBytes * bitmap.height());
}

std::string saveOutput(const krn::Filter& filter, krn::Bitmap& bitmap, const std::string& output,
                       imageio::FileKind kind, ProgressBar::Job& job) {
    OutputFile file(output, kind);
    std::string problem = file.begin();
    if (!problem.empty()) return file.beginProblem(problem);
    if (file.straight()) {
        job.writing({}, 0);
        errno = 0;
        imageio::File stream = file.openStream();
        if (!stream) return cannotWrite(errno);
        problem = imageio::writeRasterStream(bitmap, kind, stream);
        return writeProblem(problem, errno);
    }
    job.writing(file.path(), expectedBytes(bitmap, kind));
    if (kind == imageio::FileKind::Eps) {
        errno = 0;
        int32_t status = filter.save(file.path(), bitmap, 8).code();
        int error = errno;
        if (status == errWrite) return file.writeFailure(cannotWrite(error != 0 ? error : EIO));
        if (status != fltSuccess) return krn::statusText(status);
    } else {
        errno = 0;
        problem = imageio::writeRasterFile(bitmap, kind, file.path());
        if (!problem.empty()) return file.writeFailure(writeProblem(problem, errno));
    }
    return file.commit();
}

// The same from the raster reader's description of the same image, which tells grey from
// colour samples without reading the file again; empty `known` when it describes another
// image than the filter did (the filter's own reading then decides).
std::string samplesFromRaster(const FileDescription& fields, const epsraster::Description& eps,
                              bool& known) {
    int32_t components = eps.colour == epsraster::ColourSpace::Rgb    ? 3
                         : eps.colour == epsraster::ColourSpace::Cmyk ? 4
                         : eps.colour == epsraster::ColourSpace::Grey ? 1
                                                                      : 0;
    int32_t bits = eps.bitsPerComponent;
    known = components > 0 && eps.call.width == fields.width && eps.call.height == fields.height &&
            bits * components == fields.bitsPerPixel;
    if (!known) return {};
    // The loader's rule: grey samples of 1, 4 or 8 bits, colour samples of 8.
    bool loaded = components == 1 ? bits == 1 || bits == 4 || bits == 8 : bits == 8;
    if (loaded) return {};
    return std::to_string(bits) + "-bit " + (components > 1 ? "colour" : "grey") + " samples";
}

// Whether the loader decodes a described PostScript image. The depth alone tells for most:
// 8, 24 and 32 bits are 8-bit samples of one, three or four components, all loaded; only 1 and
// 4 bits, which grey and colour samples both give, and the depths never loaded, which the
// message names by their samples, need the sample layout: from the raster reader's
// description when it has one (`eps`), else read from the file.
std::string notLoadableSamples(const FileDescription& fields, const std::string& path,
                               const epsraster::Description* eps) {
    if (fields.formatCode != formatEpsImage) return {};
    int32_t bits = fields.bitsPerPixel;
    if (bits == 8 || bits == 24 || bits == 32) return {};
    bool known = false;
    std::string samples = eps != nullptr ? samplesFromRaster(fields, *eps, known) : std::string();
    return known ? samples : samplesNotLoadable(path);
}

// A PostScript file the filter does not read, read by the raster reader. A file that neither
// reads keeps the filter's reason, unless the filter did not recognise it at all.
// `reason` is why the raster reader refused the file, or empty with `reader` having described it.
// `note` is what the reader says of a preview read in place of the picture.
std::string readByCommand(const InputFile& input, int32_t status, const InputHead& head,
                          const std::string& reason, imageio::RasterEpsReader& reader,
                          krn::Bitmap& bitmap, std::string& note) {
    if (reason.empty()) return reader.read(bitmap, note);
    if (rasterReasonSpeaks(status, head)) return imageio::rasterEpsRefusal(reason);
    if (status != fltSuccess) return statusProblem(status, input.path, head, input.name);
    return "EPS image with " + samplesNotLoadable(input.path) + ": not loadable";
}

// Whether the raster reader, rather than the filter, reads a PostScript file: one the filter
// does not recognise or whose samples it cannot decode, or an image whose layout the raster
// reader found to be other than the filter reads (see filterReadsLayout). `notLoadable` is what
// notLoadableSamples said of the filter's description, worked out once by the caller.
bool readByCommandFirst(const std::string& notLoadable, int32_t status,
                        const FileDescription& fields, bool described,
                        const epsraster::Description& eps) {
    bool preview = imageio::rasterReadOptions().preview;
    // A binary EPS file's picture, in its PostScript section, comes before its TIFF preview;
    // asked for the preview, the TIFF is it.
    if (status == fltSuccess && fields.formatCode == formatEpsPreview)
        return !preview && described && !imageio::isPreview(eps);
    if (preview) return described;
    if (status != fltSuccess || !notLoadable.empty()) return true;
    return described && fields.formatCode == formatEpsImage && !imageio::filterReadsLayout(eps);
}

// What the raster reader makes of a PostScript input, and whether the loader decodes the
// filter's image of it (`notLoadable`, when the filter described one). For an image the filter
// reads, the raster reader needs only how it stands, which the program before the image tells,
// so the samples are not read past; should the raster reader read the file after all, it
// describes the whole page. Returns whether it found a picture; `reason` says why not.
bool describeForCommand(const std::string& path, bool postScript, int32_t status,
                        const FileDescription& fields, imageio::RasterEpsReader& reader,
                        std::string& reason, std::string& notLoadable) {
    if (!postScript) {
        notLoadable = status == fltSuccess ? notLoadableSamples(fields, path, nullptr) : "";
        return false;
    }
    bool placementOnly = status == fltSuccess && fields.formatCode == formatEpsImage &&
                         !imageio::rasterReadOptions().preview;
    imageio::ImageFacts facts;
    reason = placementOnly ? reader.describePlacement() : reader.describe(facts);
    bool described = reason.empty();
    const epsraster::Description& eps = reader.description();
    notLoadable = status == fltSuccess
                      ? notLoadableSamples(fields, path, described ? &eps : nullptr)
                      : std::string();
    if (described && placementOnly && readByCommandFirst(notLoadable, status, fields, true, eps)) {
        reason = reader.describe(facts);
        described = reason.empty();
    }
    return described;
}

// Asked for the preview of a file that has none, neither a TIFF preview the filter reads nor an
// EPSI preview the raster reader found.
bool previewMissing(int32_t status, const FileDescription& fields, bool described) {
    bool tiffPreview = status == fltSuccess && fields.formatCode == formatEpsPreview;
    return imageio::rasterReadOptions().preview && !tiffPreview && !described;
}

// The preview a file has beside the picture the command gives: a binary EPS file's TIFF, or an
// EPSI preview in the comments of a file whose picture the raster reader or the filter reads.
// `eps` is the raster reader's description of the file, null when it found no picture.
void notePreviewBeside(int32_t status, const FileDescription& fields,
                       const epsraster::Description* eps, Description& result) {
    if (imageio::rasterReadOptions().preview) return;
    if (result.rasterEps && status == fltSuccess && fields.formatCode == formatEpsPreview) {
        result.otherPreview = "TIFF";
        result.previewWidth = fields.width;
        result.previewHeight = fields.height;
    } else if (eps != nullptr && eps->previewWidth > 0) {
        result.otherPreview = "EPSI";
        result.previewWidth = eps->previewWidth;
        result.previewHeight = eps->previewHeight;
    }
}

// --page chooses among a TIFF file's pages and --preview takes an EPS file's preview; other inputs
// have neither.
std::string readingOptionProblem(imageio::FileKind kind) {
    if (imageio::rasterReadOptions().preview && kind != imageio::FileKind::Eps)
        return "--preview is for EPS files: this file has no preview";
    if (imageio::rasterReadOptions().page < 0 || kind == imageio::FileKind::Tiff) return {};
    return "--page is for TIFF files: this file has no pages";
}

}  // namespace

std::string inputHeadProblem(const unsigned char* head, size_t count) {
    return contentProblem(head, count, {});
}

void setSiblingModulePath(const std::string& path) { siblingModulePath = path; }

// PNG, PNM and TIFF are described by the command's own readers; JPEG and the like are named.
static Description describeRaster(const std::string& path, const std::string& name,
                                  imageio::FileKind kind) {
    Description result;
    result.file = name.empty() ? path : name;
    result.raster = true;
    result.problem = imageio::readerFor(kind, path)->describe(result.image);
    bool unsupported = !imageio::unsupportedKindProblem(kind).empty();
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
    InputHead head = readInputHead(path);
    imageio::FileKind kind = imageio::kindFromBytes(head.bytes, head.count);
    result.problem = readingOptionProblem(kind);
    if (!result.problem.empty()) {
        result.status = errFormat;
        return result;
    }
    if (kind != imageio::FileKind::Eps) return describeRaster(path, name, kind);
    result.status = filter.describe(path, result.fields).code();
    if (result.status != fltSuccess) {
        result.problem = statusProblem(result.status, path, head, result.file);
    }
    imageio::RasterEpsReader reader(path);
    const epsraster::Description& eps = reader.description();
    bool postScript = isPostScriptInput(head);
    std::string reason;
    bool described = describeForCommand(path, postScript, result.status, result.fields, reader,
                                        reason, result.notLoadable);
    if (postScript && previewMissing(result.status, result.fields, described)) {
        result.status = errFormat;
        result.problem = "it has no preview";
        return result;
    }
    result.binary = beginsBinaryEps(head.bytes, head.count);
    int32_t filterStatus = result.status;
    FileDescription filterFields = result.fields;
    if (described &&
        readByCommandFirst(result.notLoadable, result.status, result.fields, true, eps)) {
        result.rasterEps = true;
        result.eps = eps;
        result.status = fltSuccess;
        result.problem.clear();
        result.notLoadable.clear();
    } else if (!described && postScript && rasterReasonSpeaks(result.status, head)) {
        result.problem = imageio::rasterEpsRefusal(reason);
    }
    if (!result.rasterEps && described && result.status == fltSuccess &&
        result.fields.formatCode == formatEpsImage &&
        !imageio::drawnAsStored(eps, result.fields.width, result.fields.height)) {
        result.drawn = imageio::drawnText(eps.placement, result.fields.width, result.fields.height);
    }
    if (result.status == fltSuccess && postScript)
        notePreviewBeside(filterStatus, filterFields,
                          result.rasterEps ? &result.eps
                          : described      ? &eps
                                           : nullptr,
                          result);
    return result;
}

// "; and a TIFF preview, 72 x 48" for a file described with a preview beside its picture.
static std::string otherPreviewText(const Description& d) {
    if (d.otherPreview.empty()) return {};
    return "; and " + std::string(d.otherPreview == "EPSI" ? "an" : "a") + " " + d.otherPreview +
           " preview, " + std::to_string(d.previewWidth) + " x " + std::to_string(d.previewHeight);
}

static std::string otherPreviewJson(const Description& d) {
    if (d.otherPreview.empty()) return {};
    return ", \"preview\": {\"kind\": \"" + d.otherPreview +
           "\", \"width\": " + std::to_string(d.previewWidth) +
           ", \"height\": " + std::to_string(d.previewHeight) + "}";
}

std::string describeAsText(const Description& d) {
    if (d.status != fltSuccess) return d.file + ": " + d.problem;
    if (d.raster) return d.file + ": " + imageio::factsText(d.image);
    if (d.rasterEps) return d.file + ": " + imageio::rasterEpsText(d.eps) + otherPreviewText(d);
    const FileDescription& f = d.fields;
    return d.file + ": " + kindText(f.formatCode) + ", " + std::to_string(f.width) + " x " +
           std::to_string(f.height) + ", " + std::to_string(f.bitsPerPixel) +
           (f.bitsPerPixel == 1 ? " bit" : " bits") + " per pixel, image size " +
           std::to_string(f.imageSize) + " bytes" + (d.drawn.empty() ? "" : ", drawn " + d.drawn) +
           (d.notLoadable.empty() ? "" : " (" + d.notLoadable + ": cannot be converted)") +
           otherPreviewText(d);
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
    if (d.raster) return out + imageio::factsJson(d.image) + "}";
    if (d.rasterEps) {
        std::string part = d.eps.source == epsraster::PictureSource::Preview ? "EPSI preview"
                           : d.binary                                        ? "PostScript section"
                                                                             : "";
        if (!part.empty()) part = ", \"part\": \"" + part + "\"";
        return out + imageio::rasterEpsJson(d.eps) + part + otherPreviewJson(d) + "}";
    }
    const FileDescription& f = d.fields;
    out += ", \"reader\": \"filter\", \"format\": " + std::to_string(f.formatCode) + ", \"kind\": ";
    appendJsonString(out, kindText(f.formatCode));
    out += ", \"width\": " + std::to_string(f.width) + ", \"height\": " + std::to_string(f.height) +
           ", \"bitsPerPixel\": " + std::to_string(f.bitsPerPixel) +
           ", \"imageSize\": " + std::to_string(f.imageSize);
    if (!d.drawn.empty()) out += ", \"drawn\": \"" + d.drawn + "\"";
    if (f.formatCode == formatEpsImage) {
        out += std::string(", \"loadable\": ") + (d.notLoadable.empty() ? "true" : "false");
    }
    if (f.formatCode == formatEpsPreview) out += ", \"part\": \"TIFF preview\"";
    return out + otherPreviewJson(d) + "}";
}

// Writing over the input would replace the source with its conversion; it is refused.
static bool isSameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

const char kStandardOutputName[] = "standard output";

std::string convertFile(const krn::Filter& filter, const InputFile& input,
                        const std::string& output, imageio::FileKind outputKind,
                        ProgressBar& progress) {
    ProgressBar::Job job(progress, input.name);
    std::string problem = inputProblem(input.path);
    if (!problem.empty()) return input.name + ": " + problem;
    bool toStream = isStreamOutput(output);
    const std::string outputName = output == "-" ? kStandardOutputName : output;
    if (!toStream) {
        if (isSameFile(input.path, output)) return output + ": is the input file itself";
        // Refused before the load, which may take long, rather than after it.
        problem = replaceProblem(output);
        if (!problem.empty()) return output + ": " + problem;
    }
    InputHead head = readInputHead(input.path);
    imageio::FileKind inputKind = imageio::kindFromBytes(head.bytes, head.count);
    problem = readingOptionProblem(inputKind);
    if (!problem.empty()) return input.name + ": " + problem;
    krn::Bitmap bitmap;
    std::string note;
    if (inputKind == imageio::FileKind::Eps) {
        FileDescription description{};
        int32_t status = filter.describe(input.path, description).code();
        imageio::RasterEpsReader reader(input.path);
        const epsraster::Description& eps = reader.description();
        bool postScript = isPostScriptInput(head);
        std::string reason, notLoadable;
        bool described = describeForCommand(input.path, postScript, status, description, reader,
                                            reason, notLoadable);
        if (postScript && previewMissing(status, description, described))
            return input.name + ": it has no preview";
        bool asked = imageio::rasterReadOptions().preview;
        if (postScript && readByCommandFirst(notLoadable, status, description, described, eps)) {
            problem = readByCommand(input, status, head, reason, reader, bitmap, note);
        } else {
            problem = describedProblem(status, description, input, head);
            if (!problem.empty()) return input.name + ": " + problem;
            if (description.formatCode == formatEpsPreview && !asked)
                reportNote(input.name + ": " +
                           imageio::previewNote(description.width, description.height));
            // The filter delivers the rows as stored; PostScript may draw them otherwise.
            bool asStored = !described || description.formatCode != formatEpsImage ||
                            imageio::drawnAsStored(eps, description.width, description.height);
            if (asStored && !toStream && isPnmKind(outputKind) &&
                description.imageSize >= streamFromBytes()) {
                return convertEpsToPnm(filter, input, head, output, outputKind, job);
            }
            problem = loadEps(filter, input.path, head, bitmap, job);
            if (problem.empty() && !asStored) problem = imageio::placeBitmap(bitmap, eps.placement);
        }
    } else {
        problem = imageio::readerFor(inputKind, input.path)->read(bitmap, note);
    }
    // What the reader says of a file it read otherwise than whole: a TIFF file's other pages,
    // the preview read in place of the picture.
    if (!note.empty()) reportNote(input.name + ": " + note);
    if (!problem.empty()) return input.name + ": " + problem;
    problem = saveOutput(filter, bitmap, output, outputKind, job);
    if (!problem.empty()) return outputName + ": " + problem;
    return {};
}

}  // namespace cli
