// Temporary files beside their final names, renamed into place when complete (see output.h).
#include "cli/output.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

namespace {

// Temporary files pending at once: one per worker, and the command caps its workers well below.
constexpr int kPendingSlots = 128;
// Longest temporary path remembered for removal on interrupt.
constexpr size_t kSlotPathSize = 4096;

struct Slot {
    std::atomic<bool> used{false};
    std::atomic<bool> active{false};
    char path[kSlotPathSize];
};

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

Slot pendingSlots[kPendingSlots];
mode_t creationMask = 022;
bool durableOutput = false;
bool replaceReadOnlyOutput = false;

// Only async-signal-safe calls: unlink each pending temporary file, then die of the signal.
void removePendingOnSignal(int signalNumber) {
    for (Slot& slot : pendingSlots) {
        if (slot.active.load()) unlink(slot.path);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

int claimSlot(const std::string& path) {
    if (path.size() >= kSlotPathSize) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        bool expected = false;
        if (pendingSlots[i].used.compare_exchange_strong(expected, true)) {
            memcpy(pendingSlots[i].path, path.c_str(), path.size() + 1);
            pendingSlots[i].active.store(true);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int index) {
    if (index < 0) return;
    pendingSlots[index].active.store(false);
    pendingSlots[index].used.store(false);
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Holds back the signals that remove pending files; returns the mask to restore.
sigset_t blockInterrupts() {
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signalNumber : kCleanedSignals) sigaddset(&interrupts, signalNumber);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    return previous;
}

std::string baseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Links followed before giving up, as the system does.
constexpr int kMaxLinks = 40;

// The path a chain of symbolic links at `path` ends in (which may not exist yet: a link to a
// file still to be made); `path` itself when it is no link. Empty when the chain does not end.
std::string linkTarget(const std::string& path) {
    std::string at = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat status;
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
        std::vector<char> target(static_cast<size_t>(status.st_size) + 2);
        ssize_t length = readlink(at.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return {};
        std::string next(target.data(), static_cast<size_t>(length));
        at = next[0] == '/' ? next : folderOf(at) + "/" + next;
    }
    return {};
}

// Makes a new empty file from `pattern` (ending in XXXXXX) and notes it for removal on
// interrupt; returns errno's value on failure, else 0.
int makeNotedFile(const std::string& pattern, std::string& path, int& slot) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // No interrupt between making the file and noting it for removal.
    sigset_t previous = blockInterrupts();
    int descriptor = mkstemp(name.data());
    int error = errno;
    if (descriptor >= 0) {
        close(descriptor);
        path = name.data();
        slot = claimSlot(path);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return descriptor >= 0 ? 0 : error;
}

void removeNotedFile(std::string& path, int& slot) {
    if (!path.empty()) unlink(path.c_str());
    releaseSlot(slot);
    slot = -1;
    path.clear();
}

// Copies everything readable from `from` to `to`; 0, or errno's value and whether the read or
// the write failed.
int copyDescriptor(int from, int to, bool& writeFailed) {
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            writeFailed = false;
            return errno;
        }
        if (got == 0) return 0;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got))) {
            writeFailed = true;
            return errno;
        }
    }
}

}  // namespace

// Starting the disk writes while the file is still being produced leaves the final fsync only
// the tail to wait for, instead of the whole file. The thread only hints: if a hint fails, the
// fsync in commit() still does all the work, so nothing depends on it.
class WritebackPacer {
public:
    explicit WritebackPacer(const std::string& path) {
#if defined(__linux__)
        descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0) return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {  // no thread: the fsync alone makes the file durable
            close(descriptor_);
            descriptor_ = -1;
        }
#else
        (void)path;
#endif
    }
    WritebackPacer(const WritebackPacer&) = delete;
    WritebackPacer& operator=(const WritebackPacer&) = delete;
    ~WritebackPacer() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
        if (descriptor_ >= 0) close(descriptor_);
    }

private:
    // Hints in steps of this much new data: large enough that the hints cost little, small
    // enough that the disk starts early.
    static constexpr off_t kStepBytes = 4 << 20;
    static constexpr auto kPollInterval = std::chrono::milliseconds(3);

    void run() {
#if defined(__linux__)
        off_t started = 0;
        std::unique_lock<std::mutex> guard(lock_);
        while (!wake_.wait_for(guard, kPollInterval, [this] { return stopping_; })) {
            struct stat status;
            if (fstat(descriptor_, &status) != 0) return;
            if (status.st_size - started < kStepBytes) continue;
            off_t end = status.st_size;
            guard.unlock();
            if (sync_file_range(descriptor_, started, end - started, SYNC_FILE_RANGE_WRITE) != 0) {
                return;
            }
            started = end;
            guard.lock();
        }
#endif
    }

    int descriptor_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

void prepareAtomicOutput(bool durable, bool replaceReadOnly) {
    durableOutput = durable;
    replaceReadOnlyOutput = replaceReadOnly;
    creationMask = umask(0);
    umask(creationMask);
    for (int signalNumber : kCleanedSignals) signal(signalNumber, removePendingOnSignal);
    // A closed pipe on standard output is then a write error, reported and cleaned up like any
    // other, rather than an end without a word that leaves the scratch files behind.
    signal(SIGPIPE, SIG_IGN);
}

bool writeAll(int descriptor, const void* bytes, size_t count) {
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t wrote = write(descriptor, at, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return false;
        }
        at += wrote;
        count -= static_cast<size_t>(wrote);
    }
    return true;
}

std::string cannotWrite(int error) { return std::string("cannot write: ") + strerror(error); }

std::string replaceProblem(const std::string& finalPath) {
    if (replaceReadOnlyOutput) return {};
    std::string target = linkTarget(finalPath);
    struct stat status;
    if (target.empty() || stat(target.c_str(), &status) != 0) return {};
    bool noWriteBits = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (noWriteBits || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return "would replace a read-only file (--force replaces it)";
    }
    return {};
}

ScratchFile::~ScratchFile() { removeNotedFile(path_, slot_); }

std::string ScratchFile::create() {
    removeNotedFile(path_, slot_);
    const char* folder = getenv("TMPDIR");
    std::string pattern =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/epsfilt.XXXXXX";
    int error = makeNotedFile(pattern, path_, slot_);
    return error != 0 ? strerror(error) : std::string();
}

std::string takeStandardInput(ScratchFile& file) {
    std::string problem = file.create();
    if (!problem.empty()) return "cannot make a temporary file (" + problem + ")";
    int descriptor = open(file.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0) return std::string("cannot take it in (") + strerror(errno) + ")";
    bool writeFailed = false;
    int error = copyDescriptor(STDIN_FILENO, descriptor, writeFailed);
    if (close(descriptor) != 0 && error == 0) {
        error = errno;
        writeFailed = true;
    }
    if (error == 0) return {};
    return std::string(writeFailed ? "cannot take it in (" : "cannot read it (") + strerror(error) +
           ")";
}

std::string copyToStandardOutput(const std::string& path) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return cannotWrite(errno);
    bool writeFailed = false;
    int error = copyDescriptor(descriptor, STDOUT_FILENO, writeFailed);
    close(descriptor);
    return error == 0 ? std::string() : cannotWrite(error);
}

PendingOutput::PendingOutput() = default;
PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
    pacer_.reset();
    removeNotedFile(temporary_, slot_);
}

std::string PendingOutput::begin(const std::string& finalPath) {
    discard();
    final_ = linkTarget(finalPath);
    if (final_.empty()) return strerror(ELOOP);
    int error =
        makeNotedFile(folderOf(final_) + "/." + baseOf(final_) + ".XXXXXX", temporary_, slot_);
    if (error != 0) return strerror(error);
    if (durableOutput) pacer_ = std::make_unique<WritebackPacer>(temporary_);
    return {};
}

namespace {

// Waits until what `path` names (a file's data, or a folder's entries) is on disk; returns the
// system's reason when it cannot.
std::string syncToDisk(const std::string& path, int openFlags) {
    int descriptor = open(path.c_str(), openFlags | O_CLOEXEC);
    if (descriptor < 0 || fsync(descriptor) != 0) {
        std::string reason = strerror(errno);
        if (descriptor >= 0) close(descriptor);
        return reason;
    }
    close(descriptor);
    return {};
}

}  // namespace

std::string PendingOutput::commit() {
    pacer_.reset();
    if (durableOutput) {
        std::string reason = syncToDisk(temporary_, O_RDONLY);
        if (!reason.empty()) return "cannot write: " + reason;
    }
    struct stat existing;
    mode_t mode =
        stat(final_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0666 & ~creationMask;
    // An interrupt comes either before the rename, and removes the temporary file, or after the
    // file is in place and its temporary name forgotten; never in between, where the handler
    // would remove a name that is no longer this file's.
    sigset_t previous = blockInterrupts();
    bool placed =
        chmod(temporary_.c_str(), mode) == 0 && rename(temporary_.c_str(), final_.c_str()) == 0;
    int error = errno;
    if (placed) {
        temporary_.clear();
        releaseSlot(slot_);
        slot_ = -1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!placed) {
        return std::string("cannot put the finished file in place (") + strerror(error) + ")";
    }
    if (!durableOutput) return {};
    std::string reason = syncToDisk(folderOf(final_), O_RDONLY | O_DIRECTORY);
    if (reason.empty()) return {};
    return "the file is in place, but its name may not be on disk yet (" + reason + ")";
}

}  // namespace cli
