// Reading a raster EPS file: the file mapped into memory (its PostScript section, for a binary
// EPS file), the image found by the evaluator, then described and decoded (see epsraster.h).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

#include "epsraster/epsraster.h"
#include "epsraster/find_image.h"
#include "epsraster/find_picture.h"
#include "host/binary_eps.h"

namespace epsraster {

namespace {

uint32_t little32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Memory a reading cannot have, anywhere in it, is its reason and never an exception out of the
// entries below: what a failed allocation leaves behind is held by owners that unwinding frees.
// ("out of memory" is short enough to need no memory of its own.)
template <typename Work>
std::string withoutThrowing(Work work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::length_error&) {
        return "out of memory";
    }
}

// Where the PostScript text lies in the file: all of it, or a binary EPS file's section.
std::string findText(const uint8_t* bytes, size_t size, size_t& start, size_t& end) {
    start = 0;
    end = size;
    if (!beginsBinaryEps(bytes, size)) return {};
    if (size < kBinaryEpsHeaderBytes) return "its binary EPS header is cut short";
    uint64_t offset = little32(bytes + kBinaryEpsPostScriptOffsetAt);
    uint64_t length = little32(bytes + kBinaryEpsPostScriptLengthAt);
    if (offset < kBinaryEpsHeaderBytes || offset + length > size) {
        return "its binary EPS header places the PostScript section outside the file";
    }
    start = static_cast<size_t>(offset);
    end = static_cast<size_t>(offset + length);
    return {};
}

// A file mapped read-only: the pages come from the file as they are read, so a large hex file
// costs address space, not memory.
class MappedFile {
public:
    ~MappedFile() {
        if (bytes_ != nullptr) munmap(const_cast<uint8_t*>(bytes_), size_);
    }

    std::string open(const std::string& path) {
        int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return std::string("cannot open the file (") + strerror(errno) + ")";
        struct stat status;
        std::string problem;
        if (fstat(descriptor, &status) != 0) {
            problem = std::string("cannot read the file (") + strerror(errno) + ")";
        } else if (!S_ISREG(status.st_mode)) {
            problem = "is not a regular file";
        } else if (status.st_size > 0) {
            size_ = static_cast<size_t>(status.st_size);
            void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
            if (map == MAP_FAILED) {
                size_ = 0;
                problem = std::string("cannot read the file (") + strerror(errno) + ")";
            } else {
                bytes_ = static_cast<const uint8_t*>(map);
            }
        }
        close(descriptor);
        return problem;
    }

    const uint8_t* bytes() const { return bytes_ != nullptr ? bytes_ : &empty_; }
    size_t size() const { return size_; }

private:
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    uint8_t empty_ = 0;
};

}  // namespace

std::string describeRasterBytes(const uint8_t* bytes, size_t size, const Limits& limits,
                                Description& description) {
    return withoutThrowing([&] {
        size_t start = 0, end = 0;
        std::string problem = findText(bytes, size, start, end);
        if (!problem.empty()) return problem;
        ImageCall call;
        PictureSource source = PictureSource::Program;
        if (limits.firstImageOnly && !limits.previewOnly) {
            problem = findFirstImage(bytes + start, end - start, start, call);
        } else {
            problem = findPictureCall(bytes + start, end - start, start, limits.maxPixels,
                                      limits.previewOnly, call, source);
        }
        if (!problem.empty()) return problem;
        problem = describeImageCall(call, description);
        // A description for decoding: what the JPEG's frame header tells refuses it now.
        if (problem.empty() && !limits.firstImageOnly) problem = checkJpegFrames(bytes, end, call);
        description.source = source;
        if (problem.empty() && source != PictureSource::Preview)
            findPreviewSize(bytes + start, end - start, description.previewWidth,
                            description.previewHeight);
        return problem;
    });
}

std::string readRasterBytes(const uint8_t* bytes, size_t size, const Limits& limits,
                            Description& description, PictureStore& picture) {
    return withoutThrowing([&] {
        std::string problem = describeRasterBytes(bytes, size, limits, description);
        if (!problem.empty()) return problem;
        size_t start = 0, end = 0;
        findText(bytes, size, start, end);
        return decodeImageCall(bytes, end, description, limits, picture);
    });
}

std::string decodeRasterFile(const std::string& path, const Limits& limits,
                             const Description& description, PictureStore& picture) {
    return withoutThrowing([&] {
        MappedFile file;
        std::string problem = file.open(path);
        if (!problem.empty()) return problem;
        size_t start = 0, end = 0;
        problem = findText(file.bytes(), file.size(), start, end);
        if (!problem.empty()) return problem;
        return decodeImageCall(file.bytes(), end, description, limits, picture);
    });
}

std::string describeRasterFile(const std::string& path, const Limits& limits,
                               Description& description) {
    return withoutThrowing([&] {
        MappedFile file;
        std::string problem = file.open(path);
        if (!problem.empty()) return problem;
        return describeRasterBytes(file.bytes(), file.size(), limits, description);
    });
}

std::string readRasterFile(const std::string& path, const Limits& limits, Description& description,
                           PictureStore& picture) {
    return withoutThrowing([&] {
        MappedFile file;
        std::string problem = file.open(path);
        if (!problem.empty()) return problem;
        return readRasterBytes(file.bytes(), file.size(), limits, description, picture);
    });
}

}  // namespace epsraster
