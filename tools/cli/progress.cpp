// The progress bar on standard error (see progress.h).
#include "cli/progress.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace cli {

namespace {

constexpr size_t kBarWidth = 30;
constexpr size_t kShortestBar = 10;
constexpr size_t kNameWidth = 40;  // longer file names are shown by their last characters
constexpr size_t kShortestName = 8;
constexpr size_t kMarkerWidth = 3;  // the moving "<=>" of a bar without a percent
constexpr int kDefaultColumns = 80;
// Row reports closer together than this draw nothing (but the last one); the ticker catches up.
constexpr auto kRedrawInterval = std::chrono::milliseconds(40);
constexpr auto kTickInterval = std::chrono::milliseconds(100);

std::atomic<bool> terminalResized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void noteResize(int) { terminalResized.store(true); }

int terminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

// The last `width` characters of `name` (starting "..."), control characters shown as '?' so
// that a name cannot move the cursor.
std::string shownName(const std::string& name, size_t width) {
    std::string shown = name;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    if (shown.size() <= width) return shown;
    if (width <= 3) return shown.substr(shown.size() - width);
    return "..." + shown.substr(shown.size() - (width - 3));
}

std::string barText(const ProgressState& state, size_t width) {
    std::string bar(width, '.');
    if (state.percent >= 0) {
        size_t filled = static_cast<size_t>(state.percent) * width / 100;
        std::fill(bar.begin(), bar.begin() + static_cast<std::ptrdiff_t>(filled), '#');
    } else if (width > kMarkerWidth) {
        // Back and forth across the bar.
        size_t span = width - kMarkerWidth;
        size_t at = static_cast<size_t>(state.tick) % (2 * span);
        if (at > span) at = 2 * span - at;
        bar.replace(at, kMarkerWidth, "<=>");
    }
    return bar;
}

// The reporter's lock is taken before a bar's own, never after; it keeps the bar alive while a
// message is written past it.
std::mutex reporterLock;
ProgressBar* activeBar = nullptr;

}  // namespace

void writeReport(const std::string& line) {
    std::lock_guard<std::mutex> lock(reporterLock);
    if (activeBar != nullptr) {
        activeBar->reportLocked(line);
        return;
    }
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

void reportError(const std::string& text) { writeReport("epsfilt: " + text + "\n"); }

void reportNote(const std::string& text) { writeReport("epsfilt: " + text + "\n"); }

void ProgressBar::reportLocked(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool wasShown = !shown_.empty();
    clearLocked();
    fputs(line.c_str(), stderr);
    fflush(stderr);
    if (wasShown) drawLocked(true);
}

std::string progressLine(const ProgressState& state, size_t done, size_t files, int columns) {
    size_t room = columns > 1 ? static_cast<size_t>(columns) - 1 : 0;
    std::string prefix =
        files > 1 ? std::to_string(done) + " of " + std::to_string(files) + " files, " : "";
    // The same length in every state, so that the bar keeps its size as the file goes on.
    char percent[16] = "     ";
    if (state.percent >= 0) snprintf(percent, sizeof percent, " %3d%%", state.percent);
    std::string tail = std::string("]") + percent + (state.writing ? " writing" : " reading");
    size_t fixed = prefix.size() + 2 + tail.size();  // and " [" before the bar
    size_t left = room > fixed ? room - fixed : 0;
    size_t nameLength = shownName(state.name, kNameWidth).size();
    size_t leastName = std::min(nameLength, kShortestName);
    std::string line;
    if (left >= kShortestBar + leastName) {
        // The bar first, up to its full width; the name gets the rest.
        size_t bar = std::min(kBarWidth, left - leastName);
        std::string name = shownName(state.name, std::min(kNameWidth, left - bar));
        line = prefix + name + " [" + barText(state, bar) + tail;
    } else {
        // Too narrow for a bar: what fits of the words.
        line = prefix + shownName(state.name, kShortestName) + tail.substr(1);
    }
    if (line.size() > room) line.resize(room);
    return line;
}

ProgressBar::ProgressBar(bool enabled, size_t files)
    : enabled_(enabled),
      files_(files),
      delay_(kProgressDelay),
      start_(std::chrono::steady_clock::now()) {
    const char* setting = getenv("EPSFILT_PROGRESS_DELAY_MS");
    char* end = nullptr;
    long milliseconds = setting != nullptr ? strtol(setting, &end, 10) : -1;
    if (setting != nullptr && *setting != '\0' && *end == '\0' && milliseconds >= 0) {
        delay_ = std::chrono::milliseconds(milliseconds);
    }
    if (!enabled_) return;
    {
        std::lock_guard<std::mutex> lock(reporterLock);
        activeBar = this;
    }
    signal(SIGWINCH, noteResize);
    try {
        ticker_ = std::thread([this] { tick(); });
    } catch (...) {  // no thread: the bar then moves with the rows alone
    }
}

ProgressBar::~ProgressBar() {
    if (enabled_) {
        std::lock_guard<std::mutex> lock(reporterLock);
        if (activeBar == this) activeBar = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (ticker_.joinable()) ticker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
}

bool ProgressBar::visible() const {
    return enabled_ && std::chrono::steady_clock::now() - start_ >= delay_;
}

ProgressBar::Job* ProgressBar::owner() { return jobs_.empty() ? nullptr : jobs_.front(); }

void ProgressBar::drawLocked(bool evenIfRecent) {
    Job* job = owner();
    if (job == nullptr || !visible()) return;
    auto now = std::chrono::steady_clock::now();
    if (!evenIfRecent && now - lastDraw_ < kRedrawInterval) return;
    std::string line = progressLine(job->state_, done_, files_, terminalColumns());
    if (line == shown_) return;
    lastDraw_ = now;
    shown_ = line;
    // Back to the line's start, the new text, and away with whatever a longer line left.
    fprintf(stderr, "\r%s\033[K", line.c_str());
    fflush(stderr);
}

void ProgressBar::clearLocked() {
    if (shown_.empty()) return;
    shown_.clear();
    fputs("\r\033[K", stderr);
    fflush(stderr);
}

void ProgressBar::refreshWriting(Job& job) {
    if (!job.state_.writing) return;
    struct stat status;
    if (job.expectedBytes_ > 0 && stat(job.outputPath_.c_str(), &status) == 0) {
        // An estimate for some types; the bar does not claim the end before the file is done.
        int64_t percent = int64_t{status.st_size} * 100 / job.expectedBytes_;
        job.state_.percent = static_cast<int>(std::min<int64_t>(percent, 99));
    }
}

void ProgressBar::tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kTickInterval, [this] { return stopping_; })) {
        Job* job = owner();
        if (job == nullptr) continue;
        ++job->state_.tick;
        refreshWriting(*job);
        drawLocked(terminalResized.exchange(false));
    }
}

ProgressBar::Job::Job(ProgressBar& bar, const std::string& name) : bar_(bar) {
    state_.name = name;
    options_.progress = bar.enabled_ ? onRows : nullptr;
    options_.progressContext = this;
    if (!bar.enabled_) return;
    std::lock_guard<std::mutex> lock(bar.mutex_);
    bar.jobs_.push_back(this);
    bar.drawLocked(false);
}

ProgressBar::Job::~Job() {
    if (!bar_.enabled_) return;
    std::lock_guard<std::mutex> lock(bar_.mutex_);
    bool wasOwner = bar_.owner() == this;
    bar_.jobs_.remove(this);
    ++bar_.done_;
    if (!wasOwner) return;
    if (bar_.owner() == nullptr)
        bar_.clearLocked();
    else
        bar_.drawLocked(true);
}

void ProgressBar::Job::onRows(void* context, int32_t rowsDone, int32_t height) {
    auto* job = static_cast<Job*>(context);
    if (height <= 0) return;
    int percent = static_cast<int>(int64_t{rowsDone} * 100 / height);
    if (job->rowsPercent_.exchange(percent, std::memory_order_relaxed) == percent) return;
    std::lock_guard<std::mutex> lock(job->bar_.mutex_);
    job->state_.percent = percent;
    if (job->bar_.owner() == job) job->bar_.drawLocked(percent == 100);
}

void ProgressBar::Job::writing(const std::string& path, int64_t expectedBytes) {
    if (!bar_.enabled_) return;
    std::lock_guard<std::mutex> lock(bar_.mutex_);
    state_.writing = true;
    state_.percent = expectedBytes > 0 ? 0 : -1;
    outputPath_ = path;
    expectedBytes_ = expectedBytes;
    if (bar_.owner() == this) bar_.drawLocked(true);
}

}  // namespace cli
