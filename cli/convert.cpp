// Describing and converting one file (see convert.h).
#include "cli/convert.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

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

// The table's text for a status, with the system's reason when the file could not be opened.
std::string statusProblem(int32_t status, const std::string& path) {
    std::string text = krn::statusText(status);
    // Statuses outside the table (from a sibling, say) keep their number.
    if (text == krn::statusText(INT32_MIN)) text += " (status " + std::to_string(status) + ")";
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

std::string loadEps(const krn::Filter& filter, const std::string& input, krn::Bitmap& bitmap,
                    ProgressBar& progress, RowsTarget* rowsTarget = nullptr) {
    FileDescription description;
    int32_t status = filter.describe(input, description);
    if (status != fltSuccess) return statusProblem(status, input);
    ProgressBar::Load load(progress, input);
    const KrnLoadOptions* options = load.options();
    if (rowsTarget != nullptr) {
        rowsTarget->stream =
            std::make_unique<StreamedPnm>(bitmap, rowsTarget->kind, rowsTarget->path, options);
        options = rowsTarget->stream->options();
    }
    status = filter.load(input, bitmap, options);
    if (status != fltSuccess) return statusProblem(status, input);
    // A load that reports success must have filled every row; anything else is not an image.
    if (!bitmap.hasStorage() || bitmap.rowsDelivered() != bitmap.height()) {
        return krn::statusText(errRead);
    }
    return {};
}

bool isPnmKind(FileKind kind) {
    return kind == FileKind::Pnm || kind == FileKind::Pgm || kind == FileKind::Ppm;
}

// EPS to PNM: the file is written while the EPS loads, so the two overlap.
std::string convertEpsToPnm(const krn::Filter& filter, const std::string& input,
                            const std::string& output, FileKind outputKind,
                            ProgressBar& progress) {
    PendingOutput pending;
    std::string problem = pending.begin(output);
    if (!problem.empty()) {
        return output + ": " + krn::statusText(errCreate) + " (" + problem + ")";
    }
    krn::Bitmap bitmap;
    RowsTarget target{outputKind, pending.temporaryPath(), nullptr};
    problem = loadEps(filter, input, bitmap, progress, &target);
    if (!problem.empty()) return input + ": " + problem;
    problem = target.stream->finish();
    if (problem.empty()) problem = pending.commit();
    if (!problem.empty()) return output + ": " + problem;
    return {};
}

std::string saveOutput(const krn::Filter& filter, krn::Bitmap& bitmap, const std::string& output,
                       FileKind kind) {
    PendingOutput pending;
    std::string problem = pending.begin(output);
    if (!problem.empty()) return std::string(krn::statusText(errCreate)) + " (" + problem + ")";
    if (kind == FileKind::Eps) {
        int32_t status = filter.save(pending.temporaryPath(), bitmap, 8);
        if (status != fltSuccess) return krn::statusText(status);
    } else {
        problem = writeRasterFile(bitmap, kind, pending.temporaryPath());
        if (!problem.empty()) return problem;
    }
    return pending.commit();
}

}  // namespace

Description describeFile(const krn::Filter& filter, const std::string& path) {
    Description result;
    result.file = path;
    result.problem = inputProblem(path);
    if (!result.problem.empty()) {
        result.status = errOpen;
        return result;
    }
    result.status = filter.describe(path, result.fields);
    if (result.status != fltSuccess) result.problem = statusProblem(result.status, path);
    return result;
}

std::string describeAsText(const Description& d) {
    if (d.status != fltSuccess) return d.file + ": " + d.problem;
    const FileDescription& f = d.fields;
    return d.file + ": " + kindText(f.formatCode) + ", " + std::to_string(f.width) + " x " +
           std::to_string(f.height) + ", " + std::to_string(f.bitsPerPixel) +
           " bits per pixel, image size " + std::to_string(f.imageSize) + " bytes";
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
    const FileDescription& f = d.fields;
    out += ", \"format\": " + std::to_string(f.formatCode) + ", \"kind\": ";
    appendJsonString(out, kindText(f.formatCode));
    out += ", \"width\": " + std::to_string(f.width) + ", \"height\": " + std::to_string(f.height) +
           ", \"bitsPerPixel\": " + std::to_string(f.bitsPerPixel) +
           ", \"imageSize\": " + std::to_string(f.imageSize) + "}";
    return out;
}

// Writing over the input would replace the source with its conversion; it is refused.
bool isSameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string convertFile(const krn::Filter& filter, const std::string& input,
                        const std::string& output, FileKind outputKind, ProgressBar& progress) {
    std::string problem = inputProblem(input);
    if (!problem.empty()) return input + ": " + problem;
    if (isSameFile(input, output)) return output + ": is the input file itself";
    FileKind inputKind = kindFromContent(input);
    if (inputKind == FileKind::Eps && isPnmKind(outputKind)) {
        return convertEpsToPnm(filter, input, output, outputKind, progress);
    }
    krn::Bitmap bitmap;
    problem = inputKind == FileKind::Eps ? loadEps(filter, input, bitmap, progress)
                                         : readRasterFile(input, inputKind, bitmap);
    if (!problem.empty()) return input + ": " + problem;
    problem = saveOutput(filter, bitmap, output, outputKind);
    if (!problem.empty()) return output + ": " + problem;
    return {};
}

}  // namespace cli
