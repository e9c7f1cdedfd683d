// The load progress bar on standard error (see progress.h).
#include "cli/progress.h"

#include <stdio.h>
#include <stdlib.h>

namespace cli {

namespace {

constexpr int kBarWidth = 30;
constexpr size_t kNameWidth = 40;  // longer file names are shown by their last characters

}  // namespace

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled), delay_(kProgressDelay) {
    const char* setting = getenv("EPSFILT_PROGRESS_DELAY_MS");
    char* end = nullptr;
    long milliseconds = setting != nullptr ? strtol(setting, &end, 10) : -1;
    if (setting != nullptr && *setting != '\0' && *end == '\0' && milliseconds >= 0) {
        delay_ = std::chrono::milliseconds(milliseconds);
    }
}

ProgressBar::Load::Load(ProgressBar& bar, const std::string& name)
    : bar_(bar), name_(name), start_(std::chrono::steady_clock::now()) {
    if (name_.size() > kNameWidth) name_ = "..." + name_.substr(name_.size() - kNameWidth + 3);
    options_.progress = bar.enabled_ ? onRows : nullptr;
    options_.progressContext = this;
}

ProgressBar::Load::~Load() { bar_.clear(this); }

void ProgressBar::Load::onRows(void* context, int32_t rowsDone, int32_t height) {
    auto* load = static_cast<Load*>(context);
    if (height <= 0) return;
    if (std::chrono::steady_clock::now() - load->start_ < load->bar_.delay_) return;
    int percent = static_cast<int>(int64_t{rowsDone} * 100 / height);
    if (percent == load->lastPercent_) return;
    load->lastPercent_ = percent;
    load->bar_.draw(load, load->name_, percent);
}

void ProgressBar::draw(Load* owner, const std::string& name, int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != nullptr && owner_ != owner) return;
    owner_ = owner;
    char bar[kBarWidth + 1];
    int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    fprintf(stderr, "\r%s [%s] %3d%%", name.c_str(), bar, percent);
    fflush(stderr);
}

void ProgressBar::clear(Load* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != owner) return;
    owner_ = nullptr;
    fputs("\r\033[K", stderr);
    fflush(stderr);
}

}  // namespace cli
