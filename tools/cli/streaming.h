// Writing a PNM file while its EPS source is still loading. The rows the kernel has delivered
// are laid out in the loading thread (a copy of each row into a write buffer) and handed to a
// writer thread, so the file's system calls, and the disk behind them, overlap the decoding
// instead of following it. Memory stays at a few write buffers whatever the image size.
//
// The file is only a draft until finish(): if the bitmap turns out to store its rows bottom-up,
// or its colour table or depth changed after the first rows went out, finish() writes the file
// again from the complete bitmap, so the result is always exactly what writeRasterFile writes.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imageio/imageio.h"
#include "kernel/app.hpp"

namespace cli {

class StreamedPnm {
public:
    // `path` is an existing (empty) file to fill; `inner` the options the load would have had
    // otherwise (its progress routine still sees every call), or null.
    StreamedPnm(const krn::Bitmap& bitmap, imageio::FileKind kind, const std::string& path,
                const KrnLoadOptions* inner);
    ~StreamedPnm();  // stops the writer; the file is then whatever was written
    StreamedPnm(const StreamedPnm&) = delete;
    StreamedPnm& operator=(const StreamedPnm&) = delete;

    // The options to load with.
    const KrnLoadOptions* options() const { return &options_; }
    // After a load that filled every row: completes the file; returns a message on failure.
    std::string finish();

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;  // `capacity` bytes, not zeroed: each is written first
        size_t capacity = 0;
        size_t used = 0;
    };

    static void onRows(void* context, int32_t rowsDone, int32_t height);
    void takeRows(int32_t rowsDone);
    bool start();
    bool sameLayoutAsStarted() const;
    Buffer* freeBuffer();
    void submit(Buffer* buffer);
    void writeBuffers();
    void stopWriter();

    const krn::Bitmap& bitmap_;
    imageio::FileKind kind_;
    std::string path_;
    KrnLoadOptions options_{};
    const KrnLoadOptions* inner_;

    enum class State { NotStarted, Streaming, Abandoned };
    State state_ = State::NotStarted;
    imageio::PnmLayout layout_;
    BitmapDescriptor startedWith_{};  // depth, order and table when the first rows went out
    int32_t rowsOut_ = 0;
    int32_t batchRows_ = 1;    // rows taken at once while streaming
    bool copiesRuns_ = false;  // rows go out as stored, one run of them a copy
    Buffer* current_ = nullptr;

    int descriptor_ = -1;
    std::vector<Buffer> buffers_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Buffer*> full_;
    std::deque<Buffer*> free_;
    bool ending_ = false;
    int writeError_ = 0;
    std::thread writer_;
};

}  // namespace cli
