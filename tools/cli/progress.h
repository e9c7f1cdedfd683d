// The progress bar on standard error: only when standard error is a terminal, only once the run
// has lasted longer than kProgressDelay, and one line at a time when several workers convert at
// once (the oldest file still at work has the line). The line covers each file's whole job, the
// reading and then the writing, says "k of N files" in a batch, and always fits the terminal's
// width, which it follows when the terminal is resized.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/app.h"

namespace cli {

// Every message the command writes to standard error goes through these, with one prefix,
// "epsfilt: "; a progress bar on the terminal line is cleared first and drawn again after, so
// that a message never lands on the bar's line. Safe from any thread.
void reportError(const std::string& text);  // "epsfilt: <text>"
// The same for a note that is no failure (a TIFF file's other pages, say).
void reportNote(const std::string& text);

// Runs quicker than this show no bar at all, so that small files convert without flicker.
// EPSFILT_PROGRESS_DELAY_MS sets another delay.
constexpr std::chrono::milliseconds kProgressDelay{400};

// What the line says about one file.
struct ProgressState {
    std::string name;
    int percent = -1;  // -1: not known (a reader or writer that does not say how far it is)
    bool writing = false;
    int tick = 0;  // moves the marker of a bar whose percent is not known
};

// The line for `state` in a terminal `columns` wide: never more than columns - 1 characters, so
// that it cannot wrap. `done` of `files` are finished; a batch (files > 1) says so first.
std::string progressLine(const ProgressState& state, size_t done, size_t files, int columns);

class ProgressBar {
public:
    // `files`: how many files the run converts.
    ProgressBar(bool enabled, size_t files = 1);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // One file's conversion, from its reading to its written output.
    class Job {
    public:
        Job(ProgressBar& bar, const std::string& name);
        ~Job();  // the file is finished
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        // Pass these to a load, whose rows then move the bar.
        const KrnLoadOptions* loadOptions() const { return &options_; }
        // The output is being written at `path`, `expectedBytes` long when it is done (0 when
        // that cannot be told, as for compressed files).
        void writing(const std::string& path, int64_t expectedBytes);

    private:
        friend class ProgressBar;
        static void onRows(void* context, int32_t rowsDone, int32_t height);
        ProgressBar& bar_;
        KrnLoadOptions options_{};
        // The last percent the rows gave, read without the bar's mutex: most rows change nothing.
        std::atomic<int> rowsPercent_{-1};
        // Guarded by the bar's mutex.
        ProgressState state_;
        std::string outputPath_;
        int64_t expectedBytes_ = 0;
    };

private:
    friend void writeReport(const std::string& line);
    void reportLocked(const std::string& line);  // with the reporter's lock held
    bool visible() const;
    Job* owner();                        // with mutex_ held
    void drawLocked(bool evenIfRecent);  // with mutex_ held
    void clearLocked();                  // with mutex_ held
    void refreshWriting(Job& job);       // with mutex_ held
    void tick();

    bool enabled_;
    size_t files_;
    std::chrono::milliseconds delay_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::list<Job*> jobs_;  // oldest first
    size_t done_ = 0;
    std::string shown_;  // the line on the terminal now, empty when there is none
    std::chrono::steady_clock::time_point lastDraw_{};
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread ticker_;  // redraws writes, unknown percents and resizes between row reports
};

}  // namespace cli
