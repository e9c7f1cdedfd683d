// Atomic output: a file is written under a temporary name in the folder of its final name and
// renamed into place only once it is complete, so a failed or interrupted conversion never
// leaves a half-written file under the requested name and never replaces an existing file with
// a broken one. Temporary files still pending when the process is interrupted (SIGINT, SIGTERM,
// SIGHUP) are removed before it ends.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

namespace cli {

// Installs the interrupt handlers and notes the process's file-creation mask. Call once, early,
// before any thread starts. With `durable`, every commit also waits until the file and its new
// name are on disk, so that not even a crash of the system right after can leave a damaged file
// under the final name; without it (the default, as for other converters) a commit is as quick
// as the page cache, and still never shows a partial file to another program. With
// `replaceReadOnly` (--force) an existing read-only output is replaced like any other.
void prepareAtomicOutput(bool durable, bool replaceReadOnly = false);

// Writes all `count` bytes, going on after interruptions and short writes; false with errno set
// when the system refuses them.
bool writeAll(int descriptor, const void* bytes, size_t count);

// The message for a failed write, the same for every kind of output: "cannot write: <reason>".
std::string cannotWrite(int error);

// Why `finalPath` may not be written, or empty: it names a read-only file (one we may not write,
// or one without any write permission, which root could otherwise write), and --force was not
// given. A symbolic link is judged by the file it leads to.
std::string replaceProblem(const std::string& finalPath);

// A file of the command's own in the temporary folder ($TMPDIR, else /tmp): standard input
// taken in, or an output on its way to standard output. Removed when let go, and on interrupt.
class ScratchFile {
public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();
    // Makes the empty file; returns the system's reason on failure.
    std::string create();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int slot_ = -1;
};

// Copies all of standard input into `file`; returns a message on failure.
std::string takeStandardInput(ScratchFile& file);
// Copies the file at `path` to standard output; returns "cannot write: <reason>" on failure.
std::string copyToStandardOutput(const std::string& path);

class WritebackPacer;

class PendingOutput {
public:
    PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput();  // removes the temporary file unless committed

    // Creates an empty temporary file beside `finalPath` (beside the file it leads to when it is
    // a symbolic link, so that the link stays a link); returns a message on failure.
    std::string begin(const std::string& finalPath);
    const std::string& temporaryPath() const { return temporary_; }
    // Gives the temporary file the final file's permissions (those of the file it replaces, or
    // the usual ones for a new file) and renames it into place, with the waits for the disk
    // when outputs are durable; returns a message on failure.
    std::string commit();

private:
    void discard();
    std::string final_;
    std::string temporary_;
    int slot_ = -1;
    std::unique_ptr<WritebackPacer> pacer_;  // starts the disk writes while the file grows
};

}  // namespace cli
