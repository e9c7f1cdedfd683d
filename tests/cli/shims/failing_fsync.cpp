// Preloaded into the command by a test: fsync fails as a failing disk would make it fail, so
// the test sees whether the command waits for the disk and what it does when that fails. With
// FAILING_FSYNC=folders only the fsync of a folder fails.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int fsync(int descriptor) {
    const char* which = getenv("FAILING_FSYNC");
    struct stat status;
    if (which != nullptr && strcmp(which, "folders") == 0 &&
        (fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode))) {
        return 0;  // a file's data: taken as written
    }
    errno = EIO;
    return -1;
}
