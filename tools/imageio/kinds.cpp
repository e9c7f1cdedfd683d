// The kinds of image file, told from a name's extension or a file's first bytes (see imageio.h).
#include <ctype.h>
#include <string.h>

#include "imageio/imageio.h"

namespace imageio {

namespace {

// Only the text's side is lowered, so `suffix` must be given in lower case: "A.PNG" matches
// ".png", but nothing would match ".PNG". The cast keeps bytes above 127 from reaching tolower as
// negative values.
bool endsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    // On a shorter text, text.size() - n would wrap around.
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
            return false;
    }
    return true;
}

// The first bytes of the kinds of image that are recognised only to be named.
FileKind unreadKindFromSignature(const unsigned char* head, size_t got) {
    // Here and below, `got` is tested first, so a short file never matches on bytes that were not
    // read.
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::Jpeg;
    if (got >= 6 && (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0)) {
        return FileKind::Gif;
    }
    // "BM", the file size, then two reserved words of zero.
    if (got >= 10 && head[0] == 'B' && head[1] == 'M' && memcmp(head + 6, "\0\0\0\0", 4) == 0) {
        return FileKind::Bmp;
    }
    if (got >= 3 && head[0] == 'P' && head[1] == '7' && isspace(head[2])) return FileKind::Pam;
    // Whatever matches no signature, even an empty input, comes back as Eps and not Unknown.
    return FileKind::Eps;
}

}  // namespace

FileKind kindFromExtension(const std::string& path) {
    if (endsWith(path, ".png")) return FileKind::Png;
    if (endsWith(path, ".pnm")) return FileKind::Pnm;
    if (endsWith(path, ".pbm")) return FileKind::Pbm;
    if (endsWith(path, ".pgm")) return FileKind::Pgm;
    if (endsWith(path, ".ppm")) return FileKind::Ppm;
    if (endsWith(path, ".tif") || endsWith(path, ".tiff")) return FileKind::Tiff;
    if (endsWith(path, ".eps") || endsWith(path, ".epsf")) return FileKind::Eps;
    return FileKind::Unknown;
}

FileKind kindFromContent(const std::string& path) {
    unsigned char head[12] = {};
    File file(fopen(path.c_str(), "rb"));
    // A file that cannot be opened leaves `got` at 0, which fails every signature test and so ends
    // as Eps; the error itself is not reported here.
    size_t got = file ? fread(head, 1, sizeof head, file.get()) : 0;
    return kindFromBytes(head, got);
}

FileKind kindFromBytes(const unsigned char* head, size_t got) {
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 8 && memcmp(head, pngSignature, 8) == 0) return FileKind::Png;
    // The length of 4 takes in the zero byte: 42 as a 16-bit number is 2A 00 after "II" and 00 2A
    // after "MM".
    if (got >= 4 && (memcmp(head, "II*\0", 4) == 0 || memcmp(head, "MM\0*", 4) == 0)) {
        return FileKind::Tiff;
    }
    // P1 to P6 all give Pnm, while an extension can tell Pbm, Pgm and Ppm apart. The whitespace
    // test turns away text such as "P5x".
    if (got >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && isspace(head[2])) {
        return FileKind::Pnm;
    }
    return unreadKindFromSignature(head, got);
}

std::string unsupportedKindProblem(FileKind kind) {
    switch (kind) {
        case FileKind::Jpeg: return "JPEG files are not supported";
        case FileKind::Gif: return "GIF files are not supported";
        case FileKind::Bmp: return "BMP files are not supported";
        case FileKind::Pam: return "PAM (P7) files are not supported";
        // Empty for all other kinds, Unknown included.
        default: return {};
    }
}

}  // namespace imageio
