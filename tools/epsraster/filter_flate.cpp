// FlateDecode through zlib: a zlib stream inflated straight into the caller's buffer. zlib's
// memory comes through operator new, so that what it takes is counted and its failure is a
// status like any other allocation's.
#include <zlib.h>

#include <new>

#include "epsraster/filter_base.h"
#include "host/sizes.h"

namespace epsraster {
namespace {

voidpf allocateForZlib(voidpf, uInt items, uInt size) {
    size_t bytes = 0;
    if (!checkedMultiply(items, size, &bytes)) return Z_NULL;
    return ::operator new(bytes, std::nothrow);
}

void freeForZlib(voidpf, voidpf memory) { ::operator delete(memory); }

class FlateFilter final : public Filter {
public:
    using Filter::Filter;

    ~FlateFilter() override {
        if (started_) inflateEnd(&stream_);
    }

    // False with `problem` set when zlib cannot start (its memory cannot be had).
    bool start(std::string& problem) {
        stream_.zalloc = allocateForZlib;
        stream_.zfree = freeForZlib;
        stream_.opaque = Z_NULL;
        stream_.next_in = Z_NULL;
        stream_.avail_in = 0;
        int status = inflateInit(&stream_);
        if (status != Z_OK) {
            problem = status == Z_MEM_ERROR ? "out of memory for the Flate decoder"
                                            : "the Flate decoder cannot start";
            return false;
        }
        started_ = true;
        return true;
    }

private:
    // One call of inflate over what the input holds now; the input keeps what zlib left.
    int inflateSome(int flush) {
        size_t available = input_.available() > UINT32_MAX ? UINT32_MAX : input_.available();
        stream_.next_in = const_cast<Bytef*>(input_.data());
        stream_.avail_in = static_cast<uInt>(available);
        int status = inflate(&stream_, flush);
        input_.consume(available - stream_.avail_in);
        return status;
    }

    int64_t damaged(int status) {
        if (status == Z_MEM_ERROR) return fail("out of memory for the Flate decoder");
        if (status == Z_NEED_DICT) return fail("the Flate data need a preset dictionary");
        std::string detail = stream_.msg != nullptr ? std::string(" (") + stream_.msg + ")" : "";
        return fail("the Flate data are damaged" + detail);
    }

    int64_t produce(uint8_t* out, size_t capacity) override {
        if (streamEnded_) return 0;
        uInt room = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uInt>(capacity);
        stream_.next_out = out;
        stream_.avail_out = room;
        while (stream_.avail_out == room) {
            if (input_.available() == 0 && !input_.refill()) {
                // The data end before the stream does: what was inflated is all there is.
                if (input_.failed()) return endOfInput();
                break;
            }
            int status = inflateSome(Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                streamEnded_ = true;
                break;
            }
            // With input and room to write, Z_BUF_ERROR (no progress) would repeat for ever.
            if (status != Z_OK) return damaged(status);
        }
        return static_cast<int64_t>(room - stream_.avail_out);
    }

    // At the limit, inflate on one byte at a time into nowhere while no byte comes out: the
    // stream's end, when it follows, is taken with its check value, and nothing past the limit
    // is inflated.
    void finishAtLimit() override {
        uint8_t scratch;
        while (!streamEnded_) {
            if (input_.available() == 0 && !input_.refill()) return;
            stream_.next_out = &scratch;
            stream_.avail_out = 1;
            int status = inflateSome(Z_NO_FLUSH);
            if (status == Z_STREAM_END) streamEnded_ = stream_.avail_out == 1;
            if (stream_.avail_out == 0 || status != Z_OK) return;
        }
    }

    z_stream stream_{};
    bool started_ = false;
    bool streamEnded_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeFlateFilter(std::unique_ptr<ByteSource> input, uint64_t limit,
                                            std::string& problem) {
    std::unique_ptr<FlateFilter> filter(new (std::nothrow) FlateFilter(std::move(input), limit));
    if (filter == nullptr) {
        problem = "out of memory for the Flate decoder";
        return nullptr;
    }
    if (!filter->start(problem)) return nullptr;
    return filter;
}

}  // namespace epsraster
