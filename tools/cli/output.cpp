// Private folders for the command's files, renamed into place when complete (see output.h).
#include "cli/output.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

namespace {

// Private folders pending at once: one per worker and a few for the standard streams, and the
// command caps its workers well below.
constexpr int kPendingSlots = 256;
// Room for a private folder's name and its file's name.
constexpr size_t kSlotNameSize = 32;

// A slot is handed from one owner to the next through its state alone: a thread fills a slot it
// took from Free, and only then makes it Ready; the interrupt handler reads a slot only after it
// took it from Ready to Removing, and a thread gives a slot back only by taking it from Ready to
// Free. So the handler never reads a slot while another thread writes it.
enum SlotState : int { kFree, kFilling, kReady, kRemoving };

struct Slot {
    std::atomic<int> state{kFree};
    int parent = -1;  // the folder the private folder is in
    int folder = -1;  // the private folder
    char folderName[kSlotNameSize];
    char fileName[kSlotNameSize];
};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

Slot pendingSlots[kPendingSlots];
// Set by the handler before it looks at the slots: a thread that takes a slot after that makes
// no private folder, since the handler may already have passed the slot it took.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");
mode_t creationMask = 022;
bool durableOutput = false;
bool replaceReadOnlyOutput = false;

// A slot still being filled belongs to a thread that holds interrupts back for those few calls;
// the handler waits for it (up to about five seconds, should that thread be stuck on a slow disk).
constexpr int kFillingWaits = 5000;

void waitWhileFilling(const Slot& slot) {
    struct timespec pause = {0, 1000000};
    for (int waits = 0; slot.state.load() == kFilling && waits < kFillingWaits; ++waits) {
        nanosleep(&pause, nullptr);
    }
}

constexpr int kRemovalTries = 3;

// Only async-signal-safe calls: remove each pending file and its private folder, then die of
// the signal.
void removePendingOnSignal(int signalNumber) {
    interrupted.store(true);
    for (Slot& slot : pendingSlots) {
        waitWhileFilling(slot);
        int expected = kReady;
        if (!slot.state.compare_exchange_strong(expected, kRemoving)) continue;
        // Other threads go on until the process ends, and a writer opening its file again may
        // make it anew between the two calls: the folder is then emptied once more.
        for (int tries = 0; tries < kRemovalTries; ++tries) {
            unlinkat(slot.folder, slot.fileName, 0);
            if (unlinkat(slot.parent, slot.folderName, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) {
                break;
            }
        }
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Holds back the signals that remove pending files; returns the mask to restore.
sigset_t blockInterrupts() {
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signalNumber : kCleanedSignals) sigaddset(&interrupts, signalNumber);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    return previous;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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

// Six characters no other user can guess, for a private folder's name.
void randomSuffix(char* out) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the time and a counter still make a name that is only retried if taken.
        static std::atomic<uint64_t> counter{0};
        uint64_t mixed =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (counter++ * 0x9E3779B97F4A7C15u) ^ static_cast<uint64_t>(getpid());
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed = (mixed >> 8) | (mixed << 56);
        }
    }
    for (size_t i = 0; i < sizeof bytes; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    out[sizeof bytes] = '\0';
}

// Names tried before the folder is given up as unusable.
constexpr int kNameTries = 100;

// Whether files in a folder reached by descriptor can be opened by name through /proc (the
// writers and the filter take names); otherwise the private folder's own path is used.
bool procFdUsable() {
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

}  // namespace

// One private folder (mode 0700, made beside an output or in the temporary folder) holding one
// file, both reached through descriptors after they are made, noted for removal on interrupt.
class PrivateFolder {
public:
    PrivateFolder() = default;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() { remove(); }

    // Makes the folder `prefix` + six random characters in `parentPath` and the empty file
    // `fileName` in it; 0, or errno's value on failure (nothing is then left behind).
    int make(const std::string& parentPath, const char* prefix, const char* fileName) {
        if (strlen(prefix) + 7 > kSlotNameSize || strlen(fileName) + 1 > kSlotNameSize) {
            return ENAMETOOLONG;
        }
        // No interrupt in this thread between making the folder and noting it for removal;
        // the handler in another thread waits while the slot is filled.
        sigset_t previous = blockInterrupts();
        slot_ = takeFreeSlot();
        // The slot is taken before the handler's flag is read: either the handler sees the slot
        // (and waits while it is filled) or this thread sees the flag and makes nothing.
        int error = interrupted.load() ? EINTR : makeFolderAndFile(parentPath, prefix, fileName);
        if (error != 0) {
            closeDescriptors();
            if (slot_ != nullptr) slot_->state.store(kFree);
            slot_ = nullptr;
        } else if (slot_ != nullptr) {
            slot_->parent = parent_;
            slot_->folder = folder_;
            slot_->state.store(kReady);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (error == 0) {
            std::string folderPath = procFdUsable() ? "/proc/self/fd/" + std::to_string(folder_)
                                                    : parentPath + "/" + folderName_;
            filePath_ = folderPath + "/" + fileName_;
        }
        return error;
    }

    const std::string& filePath() const { return filePath_; }
    int fileDescriptor() const { return file_; }
    int parentDescriptor() const { return parent_; }

    // Renames the file to `name` in the parent folder; 0 or errno's value.
    int renameInto(const std::string& name) {
        if (renameat(folder_, fileName_, parent_, name.c_str()) != 0) return errno;
        placed_ = true;
        return 0;
    }

    // Removes the file (unless it was renamed away) and the folder, and forgets them.
    void remove() {
        if (folder_ < 0) return;
        if (!placed_) unlinkat(folder_, fileName_, 0);
        removeOwnFolder();
        // Given back only when the handler has not taken it; if it has, the process is ending
        // and the descriptors stay open for it.
        int expected = kReady;
        if (slot_ != nullptr && !slot_->state.compare_exchange_strong(expected, kFree)) return;
        slot_ = nullptr;
        closeDescriptors();
        filePath_.clear();
    }

private:
    Slot* takeFreeSlot() {
        for (Slot& slot : pendingSlots) {
            int expected = kFree;
            if (slot.state.compare_exchange_strong(expected, kFilling)) return &slot;
        }
        return nullptr;  // more pending than any run makes: the file is then not noted
    }

    int makeFolderAndFile(const std::string& parentPath, const char* prefix, const char* fileName) {
        parent_ = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent_ < 0) return errno;
        int error = EEXIST;
        for (int tries = 0; tries < kNameTries && error == EEXIST; ++tries) {
            snprintf(folderName_, sizeof folderName_, "%s", prefix);
            randomSuffix(folderName_ + strlen(prefix));
            error = mkdirat(parent_, folderName_, 0700) == 0 ? 0 : errno;
        }
        if (error != 0) return error;
        made_ = true;
        if (slot_ != nullptr) {
            memcpy(slot_->folderName, folderName_, sizeof folderName_);
            snprintf(slot_->fileName, sizeof slot_->fileName, "%s", fileName);
        }
        snprintf(fileName_, sizeof fileName_, "%s", fileName);
        folder_ = openat(parent_, folderName_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder_ < 0) return failMaking(errno);
        // The name might have been swapped between the two calls in a folder others may write:
        // the folder opened must be the command's own and closed to everyone else.
        struct stat status;
        if (fstat(folder_, &status) != 0) return failMaking(errno);
        if (status.st_uid != geteuid() || !S_ISDIR(status.st_mode)) return failMaking(EPERM);
        if ((status.st_mode & 0777) != 0700 && fchmod(folder_, 0700) != 0) {
            return failMaking(errno);
        }
        file_ =
            openat(folder_, fileName_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file_ < 0) return failMaking(errno);
        return 0;
    }

    int failMaking(int error) {
        if (folder_ >= 0) unlinkat(folder_, fileName_, 0);
        removeOwnFolder();
        return error;
    }

    // The folder's name is removed only while it still names the folder made.
    void removeOwnFolder() {
        if (!made_) return;
        made_ = false;
        struct stat named, own;
        if (folder_ >= 0 && (fstat(folder_, &own) != 0 ||
                             fstatat(parent_, folderName_, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                             named.st_dev != own.st_dev || named.st_ino != own.st_ino)) {
            return;
        }
        unlinkat(parent_, folderName_, AT_REMOVEDIR);
    }

    void closeDescriptors() {
        for (int* descriptor : {&file_, &folder_, &parent_}) {
            if (*descriptor >= 0) close(*descriptor);
            *descriptor = -1;
        }
    }

    int parent_ = -1;
    int folder_ = -1;
    int file_ = -1;
    bool made_ = false;
    bool placed_ = false;
    Slot* slot_ = nullptr;
    char folderName_[kSlotNameSize] = {};
    char fileName_[kSlotNameSize] = {};
    std::string filePath_;
};

namespace {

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

// Reads up to `count` bytes, fewer only at the end of the input; the number read, or -1.
ssize_t readUpTo(int from, unsigned char* into, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t now = read(from, into + got, count - got);
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) return -1;
        if (now == 0) break;
        got += static_cast<size_t>(now);
    }
    return static_cast<ssize_t>(got);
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
    for (int signalNumber : kCleanedSignals) {
        // A signal ignored from the start (nohup, a script's '&') was meant to stay so.
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        signal(signalNumber, removePendingOnSignal);
    }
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

std::string temporaryFolder() {
    const char* folder = getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

ScratchFile::ScratchFile() = default;
ScratchFile::~ScratchFile() = default;

std::string ScratchFile::create() {
    folder_ = std::make_unique<PrivateFolder>();
    int error = folder_->make(temporaryFolder(), "epsfilt.", "file");
    if (error == 0) return {};
    folder_.reset();
    return strerror(error);
}

const std::string& ScratchFile::path() const {
    static const std::string none;
    return folder_ ? folder_->filePath() : none;
}

int ScratchFile::descriptor() const { return folder_ ? folder_->fileDescriptor() : -1; }

std::string takeInput(int input, ScratchFile& file,
                      std::string (*headProblem)(const unsigned char* head, size_t count)) {
    // Enough for every signature the command knows.
    unsigned char head[16];
    ssize_t got = readUpTo(input, head, sizeof head);
    if (got < 0) return std::string("cannot read it (") + strerror(errno) + ")";
    std::string problem = headProblem(head, static_cast<size_t>(got));
    if (!problem.empty()) return problem;
    problem = file.create();
    if (!problem.empty()) {
        return "cannot make a temporary file in " + temporaryFolder() + " (" + problem + ")";
    }
    bool writeFailed = true;
    int error = writeAll(file.descriptor(), head, static_cast<size_t>(got))
                    ? copyDescriptor(input, file.descriptor(), writeFailed)
                    : errno;
    if (error == 0) return {};
    if (!writeFailed) return std::string("cannot read it (") + strerror(error) + ")";
    return "cannot take it in: the temporary file in " + temporaryFolder() +
           " cannot be written (" + strerror(error) + ")";
}

std::string copyToOutput(const std::string& path, int output) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return cannotWrite(errno);
    bool writeFailed = false;
    int error = copyDescriptor(descriptor, output, writeFailed);
    close(descriptor);
    return error == 0 ? std::string() : cannotWrite(error);
}

PendingOutput::PendingOutput() = default;
PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
    pacer_.reset();
    folder_.reset();
}

const std::string& PendingOutput::temporaryPath() const {
    static const std::string none;
    return folder_ ? folder_->filePath() : none;
}

std::string PendingOutput::begin(const std::string& finalPath) {
    discard();
    final_ = linkTarget(finalPath);
    if (final_.empty()) return strerror(ELOOP);
    // The temporary file's own name is short, so that any final name the system takes works.
    folder_ = std::make_unique<PrivateFolder>();
    int error = folder_->make(folderOf(final_), ".epsfilt-", "output");
    if (error != 0) {
        folder_.reset();
        return strerror(error);
    }
    if (durableOutput) pacer_ = std::make_unique<WritebackPacer>(folder_->filePath());
    return {};
}

namespace {

// The mode, owner and group of the file `name` in `folder` replaces, or those of a new file.
// An owner or group the command cannot give takes the matching set-ID bit away, so that a
// replaced set-ID file never becomes one that runs as someone else.
int takeOnOldIdentity(int file, int folder, const std::string& name) {
    struct stat old;
    bool replacing =
        fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (!replacing) return fchmod(file, 0666 & ~creationMask) == 0 ? 0 : errno;
    mode_t mode = old.st_mode & 07777;
    bool ownerKept = old.st_uid == geteuid();
    bool groupKept = old.st_gid == getegid();
    if (!ownerKept && geteuid() == 0)
        ownerKept = fchown(file, old.st_uid, static_cast<gid_t>(-1)) == 0;
    if (!groupKept) groupKept = fchown(file, static_cast<uid_t>(-1), old.st_gid) == 0;
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!groupKept) mode &= ~static_cast<mode_t>(S_ISGID);
    // After the owner, whose change clears the set-ID bits.
    return fchmod(file, mode) == 0 ? 0 : errno;
}

}  // namespace

std::string PendingOutput::commit() {
    pacer_.reset();
    int file = folder_->fileDescriptor();
    if (durableOutput && fsync(file) != 0) return cannotWrite(errno);
    std::string name = baseOf(final_);
    int error = takeOnOldIdentity(file, folder_->parentDescriptor(), name);
    if (error == 0) error = folder_->renameInto(name);
    if (error != 0) {
        return std::string("cannot put the finished file in place (") + strerror(error) + ")";
    }
    std::string reason;
    if (durableOutput && fsync(folder_->parentDescriptor()) != 0) reason = strerror(errno);
    folder_.reset();
    if (reason.empty()) return {};
    return "the file is in place, but its name may not be on disk yet (" + reason + ")";
}

}  // namespace cli
