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

std::string baseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void prepareAtomicOutput() {
    creationMask = umask(0);
    umask(creationMask);
    for (int signalNumber : kCleanedSignals) signal(signalNumber, removePendingOnSignal);
}

PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
    if (!temporary_.empty()) unlink(temporary_.c_str());
    releaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
}

std::string PendingOutput::begin(const std::string& finalPath) {
    discard();
    final_ = finalPath;
    std::string pattern = folderOf(finalPath) + "/." + baseOf(finalPath) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // No interrupt between making the file and noting it for removal.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signalNumber : kCleanedSignals) sigaddset(&interrupts, signalNumber);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    int descriptor = mkstemp(name.data());
    int error = errno;
    if (descriptor >= 0) {
        close(descriptor);
        temporary_ = name.data();
        slot_ = claimSlot(temporary_);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (descriptor < 0) return strerror(error);
    return {};
}

std::string PendingOutput::commit() {
    int descriptor = open(temporary_.c_str(), O_RDONLY);
    if (descriptor < 0 || fsync(descriptor) != 0) {
        std::string problem = std::string("cannot write the file (") + strerror(errno) + ")";
        if (descriptor >= 0) close(descriptor);
        return problem;
    }
    close(descriptor);
    struct stat existing;
    mode_t mode =
        stat(final_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0666 & ~creationMask;
    if (chmod(temporary_.c_str(), mode) != 0 || rename(temporary_.c_str(), final_.c_str()) != 0) {
        return std::string("cannot put the finished file in place (") + strerror(errno) + ")";
    }
    temporary_.clear();
    releaseSlot(slot_);
    slot_ = -1;
    return {};
}

}  // namespace cli
