// Where the command's files are made. Every output is written in a folder of the command's own,
// made beside the final name with mode 0700, and renamed into place only once it is complete: a
// failed or interrupted conversion never leaves a half-written file under the requested name and
// never replaces an existing file with a broken one, and the rename is the only step taken on a
// name in the output's folder, so another user who may write that folder cannot swap a name for
// a link and have the command write or re-mode a file of theirs. The private folder is reached
// through a descriptor, never by its name again. Standard input's copy, and the files standard
// output needs made first, live the same way in a private folder in $TMPDIR. Every such folder
// is removed when it is let go, and when the process is interrupted (SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

namespace cli {

// Installs the interrupt handlers (not over a signal the command was started with ignored, as
// `nohup` and a script's `&` do) and notes the process's file-creation mask. Call once, early,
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

// The temporary folder: $TMPDIR, else /tmp.
std::string temporaryFolder();

class PrivateFolder;

// A file of the command's own in a private folder in the temporary folder: standard input (or a
// pipe named as input) taken in, or an output on its way to standard output. Removed, with its
// folder, when let go and on interrupt.
class ScratchFile {
public:
    ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();
    // Makes the empty file; returns the system's reason on failure.
    std::string create();
    // The name the file is reached by (through the private folder's descriptor); empty before
    // create().
    const std::string& path() const;
    // The open file, for writing; -1 before create().
    int descriptor() const;

private:
    std::unique_ptr<PrivateFolder> folder_;
};

// Copies all of `input` (standard input, or a pipe opened by name) into `file`, after a look at
// its first bytes: `headProblem` is given them and answers why they cannot begin a file the
// command reads, and then nothing is copied. Returns a message on failure.
std::string takeInput(int input, ScratchFile& file,
                      std::string (*headProblem)(const unsigned char* head, size_t count));
// Copies the file at `path` to the open `output`; returns "cannot write: <reason>" on failure.
std::string copyToOutput(const std::string& path, int output);

class WritebackPacer;

class PendingOutput {
public:
    PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput();  // removes the temporary file and its folder unless committed

    // Creates an empty temporary file in a private folder beside `finalPath` (beside the file it
    // leads to when it is a symbolic link, so that the link stays a link); returns the system's
    // reason on failure.
    std::string begin(const std::string& finalPath);
    // The name the temporary file is reached by, through the private folder's descriptor.
    const std::string& temporaryPath() const;
    // Gives the temporary file the final file's permissions, owner and group (those of the file
    // it replaces, where the command may set them, or the usual ones for a new file) through its
    // descriptor and renames it into place, with the waits for the disk when outputs are
    // durable; returns a message on failure.
    std::string commit();

private:
    void discard();
    std::string final_;
    std::unique_ptr<PrivateFolder> folder_;
    std::unique_ptr<WritebackPacer> pacer_;  // starts the disk writes while the file grows
};

}  // namespace cli
