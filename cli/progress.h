// The progress bar a load shows on standard error: only when standard error is a terminal, only
// once a load has run longer than kProgressDelay, and one bar at a time when several workers
// load at once (the first to need one keeps the line until its load ends).
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "kernel/app.h"

namespace cli {

// Loads quicker than this show no bar at all, so that small files convert without flicker.
// EPSFILT_PROGRESS_DELAY_MS sets another delay.
constexpr std::chrono::milliseconds kProgressDelay{400};

class ProgressBar {
public:
    explicit ProgressBar(bool enabled);

    // One load's view of the bar; pass options() to the load and let it go when the load ends.
    class Load {
    public:
        Load(ProgressBar& bar, const std::string& name);
        ~Load();
        Load(const Load&) = delete;
        Load& operator=(const Load&) = delete;
        const KrnLoadOptions* options() const { return &options_; }

    private:
        static void onRows(void* context, int32_t rowsDone, int32_t height);
        ProgressBar& bar_;
        std::string name_;
        std::chrono::steady_clock::time_point start_;
        int lastPercent_ = -1;
        KrnLoadOptions options_{};
    };

private:
    void draw(Load* owner, const std::string& name, int percent);
    void clear(Load* owner);
    bool enabled_;
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    Load* owner_ = nullptr;
};

}  // namespace cli
