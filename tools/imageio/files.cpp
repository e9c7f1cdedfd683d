// Files as the readers and writers open, measure and close them (see raster_io.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imageio/raster_io.h"

namespace imageio {

int64_t fileSize(FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return static_cast<int64_t>(status.st_size);
}

FILE* openForWriting(const std::string& path) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || (status.st_size != 0 && ftruncate(descriptor, 0) != 0)) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return nullptr;
    }
    FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

// Closes a written file and reports the first error a write or the close met.
std::string closeWritten(File& file) {
    bool failed = ferror(file.get()) != 0;
    int saved = errno;
    if (fclose(file.release()) != 0 && !failed) return systemError("cannot write the file");
    if (failed) {
        errno = saved;
        return systemError("cannot write the file");
    }
    return {};
}

}  // namespace imageio
