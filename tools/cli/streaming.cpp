// A PNM file written while its source loads (see streaming.h).
#include "cli/streaming.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "cli/output.h"

namespace cli {

namespace {

// Each write buffer holds about this much; a few of them keep the writer busy without
// holding up the load, and write calls of this size cost little per byte.
constexpr size_t kStreamBufferBytes = size_t{1} << 20;
constexpr int kStreamBuffers = 4;
// Rows are taken from the bitmap once about this many bytes of them have arrived (a batch stays
// in the caches), at most kMaxBatchRows at a time.
constexpr size_t kBatchBytes = size_t{64} << 10;
constexpr size_t kMaxBatchRows = 4096;

}  // namespace

StreamedPnm::StreamedPnm(const krn::Bitmap& bitmap, imageio::FileKind kind, const std::string& path,
                         const KrnLoadOptions* inner)
    : bitmap_(bitmap), kind_(kind), path_(path), inner_(inner) {
    if (inner != nullptr) options_ = *inner;
    options_.progress = onRows;
    options_.progressContext = this;
}

StreamedPnm::~StreamedPnm() {
    stopWriter();
    if (descriptor_ >= 0) close(descriptor_);
}

void StreamedPnm::onRows(void* context, int32_t rowsDone, int32_t height) {
    auto* self = static_cast<StreamedPnm*>(context);
    // Called from inside the load, through the kernel and the filter: nothing may escape.
    // Rows are taken a batch at a time (while the batch is still in the caches): one at a time,
    // the calls cost a narrow image more than its bytes.
    try {
        if (self->state_ == State::NotStarted || rowsDone - self->rowsOut_ >= self->batchRows_ ||
            rowsDone >= height) {
            self->takeRows(rowsDone);
        }
    } catch (...) {  // the rows then go out after the load, from the whole bitmap
        self->state_ = State::Abandoned;
    }
    if (self->inner_ != nullptr && self->inner_->progress != nullptr) {
        self->inner_->progress(self->inner_->progressContext, rowsDone, height);
    }
}

// The first delivery: decide whether the rows can go out in file order as they come.
bool StreamedPnm::start() {
    const BitmapDescriptor& b = bitmap_.descriptor;
    if (b.rowOrder == static_cast<int32_t>(kRowOrderBottomUp)) return false;
    layout_ = imageio::pnmLayout(bitmap_, kind_);
    startedWith_ = b;
    size_t rowSpace = imageio::pnmRowBufferBytes(bitmap_);
    size_t capacity = kStreamBufferBytes > rowSpace ? kStreamBufferBytes : rowSpace;
    if (capacity < layout_.header.size()) capacity = layout_.header.size();
    // The file is new and empty: truncating it would change nothing, and would make some file
    // systems write it out to the disk when it is closed.
    descriptor_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor_ < 0) return false;
    try {
        buffers_.resize(kStreamBuffers);
        for (Buffer& buffer : buffers_) {
            buffer.bytes.reset(new uint8_t[capacity]);
            buffer.capacity = capacity;
            free_.push_back(&buffer);
        }
        writer_ = std::thread([this] { writeBuffers(); });
    } catch (...) {  // no memory or no thread: the file is written after the load instead
        free_.clear();
        buffers_.clear();
        return false;
    }
    const size_t batch = kBatchBytes / (layout_.rowBytes > 0 ? layout_.rowBytes : 1);
    batchRows_ = batch < 1               ? 1
                 : batch > kMaxBatchRows ? kMaxBatchRows
                                         : static_cast<int32_t>(batch);
    // Rows that go out as they are stored, one after another in the storage, go in one copy.
    const bool storedAsWritten =
        layout_.colour ? b.bitsPerPixel == 24 : !layout_.bilevel && layout_.greys.indicesAreGreys;
    copiesRuns_ = storedAsWritten && bitmap_.stride() >= 0 &&
                  static_cast<size_t>(bitmap_.stride()) == layout_.rowBytes;
    current_ = freeBuffer();
    memcpy(current_->bytes.get(), layout_.header.data(), layout_.header.size());
    current_->used = layout_.header.size();
    return true;
}

void StreamedPnm::takeRows(int32_t rowsDone) {
    if (state_ == State::NotStarted) state_ = start() ? State::Streaming : State::Abandoned;
    if (state_ != State::Streaming) return;
    if (rowsDone > bitmap_.height()) rowsDone = bitmap_.height();
    while (copiesRuns_ && rowsOut_ < rowsDone) {
        const size_t room = (current_->capacity - current_->used) / layout_.rowBytes;
        const int32_t rows = room < static_cast<size_t>(rowsDone - rowsOut_)
                                 ? static_cast<int32_t>(room)
                                 : rowsDone - rowsOut_;
        if (rows > 0) {
            memcpy(current_->bytes.get() + current_->used, bitmap_.row(rowsOut_),
                   static_cast<size_t>(rows) * layout_.rowBytes);
            current_->used += static_cast<size_t>(rows) * layout_.rowBytes;
            rowsOut_ += rows;
            continue;
        }
        submit(current_);
        current_ = freeBuffer();
        if (current_ == nullptr) {
            state_ = State::Abandoned;
            return;
        }
    }
    const size_t rowSpace = imageio::pnmRowBufferBytes(bitmap_);
    for (; rowsOut_ < rowsDone; ++rowsOut_) {
        if (current_->capacity - current_->used < rowSpace) {
            submit(current_);
            current_ = freeBuffer();
            if (current_ == nullptr) {  // the writer failed; finish() reports it
                state_ = State::Abandoned;
                return;
            }
        }
        imageio::pnmRow(bitmap_, layout_, rowsOut_, current_->bytes.get() + current_->used);
        current_->used += layout_.rowBytes;
    }
}

StreamedPnm::Buffer* StreamedPnm::freeBuffer() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !free_.empty() || writeError_ != 0; });
    if (writeError_ != 0) return nullptr;
    Buffer* buffer = free_.front();
    free_.pop_front();
    buffer->used = 0;
    return buffer;
}

void StreamedPnm::submit(Buffer* buffer) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        full_.push_back(buffer);
    }
    changed_.notify_all();
}

void StreamedPnm::writeBuffers() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return !full_.empty() || ending_; });
        if (full_.empty()) return;
        Buffer* buffer = full_.front();
        full_.pop_front();
        guard.unlock();
        bool wrote = writeAll(descriptor_, buffer->bytes.get(), buffer->used);
        int error = errno;
        guard.lock();
        if (!wrote && writeError_ == 0) writeError_ = error;
        free_.push_back(buffer);
        changed_.notify_all();
    }
}

void StreamedPnm::stopWriter() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

// Whatever decided the layout and the row contents must be as it was when the rows went out.
bool StreamedPnm::sameLayoutAsStarted() const {
    const BitmapDescriptor& now = bitmap_.descriptor;
    return now.width == startedWith_.width && now.height == startedWith_.height &&
           now.bitsPerPixel == startedWith_.bitsPerPixel && now.rowOrder == startedWith_.rowOrder &&
           now.colourCount == startedWith_.colourCount &&
           memcmp(now.colourTable, startedWith_.colourTable, sizeof now.colourTable) == 0 &&
           imageio::pnmLayout(bitmap_, kind_).header == layout_.header;
}

std::string StreamedPnm::finish() {
    if (state_ == State::Streaming) takeRows(bitmap_.height());
    if (state_ == State::Streaming && current_ != nullptr) {
        submit(current_);
        current_ = nullptr;
    }
    stopWriter();
    bool complete = state_ == State::Streaming && rowsOut_ == bitmap_.height();
    if (descriptor_ >= 0) {
        if (close(descriptor_) != 0 && writeError_ == 0) writeError_ = errno;
        descriptor_ = -1;
    }
    if (writeError_ != 0) {
        errno = writeError_;
        return std::string("cannot write the file: ") + strerror(writeError_);
    }
    if (complete && sameLayoutAsStarted()) return {};
    return imageio::writeRasterFile(bitmap_, kind_, path_);
}

}  // namespace cli
