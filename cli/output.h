// Atomic output: a file is written under a temporary name in the folder of its final name and
// renamed into place only once it is complete, so a failed or interrupted conversion never
// leaves a half-written file under the requested name and never replaces an existing file with
// a broken one. Temporary files still pending when the process is interrupted (SIGINT, SIGTERM,
// SIGHUP) are removed before it ends.
#pragma once

#include <memory>
#include <string>

namespace cli {

// Installs the interrupt handlers and notes the process's file-creation mask. Call once, early,
// before any thread starts. With `durable`, every commit also waits until the file and its new
// name are on disk, so that not even a crash of the system right after can leave a damaged file
// under the final name; without it (the default, as for other converters) a commit is as quick
// as the page cache, and still never shows a partial file to another program.
void prepareAtomicOutput(bool durable);

class WritebackPacer;

class PendingOutput {
public:
    PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput();  // removes the temporary file unless committed

    // Creates an empty temporary file beside `finalPath`; returns a message on failure.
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
