// A PNG image's IDAT chunks, deflated in bands on several threads (see png_deflate.h).
#include "imageio/png_deflate.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace imageio {

namespace {

// About this many bytes of filtered rows make a band. With the dictionary every band deflates
// about as well as one stream would, whatever its size. Measured on an 8000 x 8000 grey
// photograph-like picture (bench/make_inputs.py), 37.48 MB with 256 KiB bands, 37.47 MB with
// 1 MiB ones, against 37.53 MB from libpng's own writer at its default level; the smaller bands
// take less memory (a few of them wait per thread).
constexpr size_t kBandBytes = size_t{1} << 18;
// What deflate can look back at: a band starts with this much of the previous band's end.
constexpr size_t kDictionaryBytes = 32768;
// The most bytes of one IDAT chunk.
constexpr size_t kChunkBytes = size_t{1} << 20;
// The most threads one image's bands go to (see pngThreadsWanted).
constexpr int32_t kMostThreads = 8;
// libpng's defaults: level 6, and the strategy for filtered data.
constexpr int kLevel = 6;

enum : uint8_t { kFilterNone = 0, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

// The size libpng's heuristic weighs a filtered row by: its bytes as signed values, summed.
uint64_t signedSum(const uint8_t* bytes, size_t count) {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = bytes[i];
        sum += v < 128 ? v : 256 - v;
    }
    return sum;
}

uint8_t paeth(int32_t a, int32_t b, int32_t c) {
    const int32_t p = a + b - c;
    const int32_t pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// `out` = the row with one filter applied (without its filter byte).
void applyFilter(uint8_t filter, const uint8_t* row, const uint8_t* prior, size_t count,
                 size_t step, uint8_t* out) {
    const size_t lead = step < count ? step : count;
    switch (filter) {
        case kFilterSub:
            memcpy(out, row, lead);
            for (size_t i = lead; i < count; ++i)
                out[i] = static_cast<uint8_t>(row[i] - row[i - step]);
            return;
        case kFilterUp:
            for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
            return;
        case kFilterAverage:
            for (size_t i = 0; i < lead; ++i)
                out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
            for (size_t i = lead; i < count; ++i) {
                out[i] = static_cast<uint8_t>(row[i] - ((row[i - step] + prior[i]) >> 1));
            }
            return;
        case kFilterPaeth:
            for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
            for (size_t i = lead; i < count; ++i) {
                out[i] =
                    static_cast<uint8_t>(row[i] - paeth(row[i - step], prior[i], prior[i - step]));
            }
            return;
        default: memcpy(out, row, count);
    }
}

// What one thread needs to filter and deflate bands: its rows and its deflate stream.
struct BandWorker {
    z_stream stream{};
    bool streamReady = false;
    std::vector<uint8_t> row, prior, trial, best, dictionary;
    ~BandWorker() {
        if (streamReady) deflateEnd(&stream);
    }
};

enum class BandState { Free, Working, Done };

struct BandSlot {
    BandState state = BandState::Free;
    int32_t band = -1;
    std::unique_ptr<uint8_t[]> bytes;  // the band's raw deflate stream, `size` of `capacity`
    size_t size = 0;
    size_t capacity = 0;
    uLong adler = 1;  // of the band's filtered rows
    size_t rawBytes = 0;

    // Room for at least `wanted` bytes in all, keeping those there; false without memory.
    bool reserve(size_t wanted) {
        if (wanted <= capacity) return true;
        std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[wanted]);
        if (!larger) return false;
        if (size > 0) memcpy(larger.get(), bytes.get(), size);
        bytes = std::move(larger);
        capacity = wanted;
        return true;
    }
};

class BandDeflate {
public:
    BandDeflate(const PngRows& rows, FILE* file, int32_t threads)
        : rows_(rows),
          file_(file),
          bandRows_(pngBandRows(rows)),
          bands_(pngBandCount(rows)),
          slots_(static_cast<size_t>(threads) + 2) {}

    std::string run(int32_t threads);

private:
    void work(bool writer);
    bool deflateBand(BandWorker& worker, int32_t band, BandSlot& slot);
    bool prepare(BandWorker& worker);
    void filterRow(BandWorker& worker, int32_t y, uint8_t* out);
    bool setDictionary(BandWorker& worker, int32_t firstRow);
    bool deflateInto(BandWorker& worker, BandSlot& slot, const uint8_t* bytes, size_t count,
                     int flush);
    void writeBand(const BandSlot& slot);
    void append(const uint8_t* bytes, size_t count);
    void flushChunk();

    const PngRows& rows_;
    FILE* file_;
    const int32_t bandRows_;
    const int32_t bands_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<BandSlot> slots_;
    int32_t nextBand_ = 0;     // the next band to deflate
    int32_t nextWritten_ = 0;  // the next band to write
    std::string problem_;      // why the deflate failed
    bool stopped_ = false;     // every thread stops: a failure, or a failed write

    // Written by the writing thread only.
    uLong adler_ = 1;
    std::vector<uint8_t> chunk_;
};

bool BandDeflate::prepare(BandWorker& worker) {
    try {
        worker.row.resize(rows_.rowBytes);
        worker.prior.assign(rows_.rowBytes, 0);
        worker.trial.resize(rows_.rowBytes + 1);
        worker.best.resize(rows_.rowBytes + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int strategy = rows_.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    // Raw deflate (negative window bits): the zlib header and Adler-32 are the whole stream's.
    if (deflateInit2(&worker.stream, kLevel, Z_DEFLATED, -15, 8, strategy) != Z_OK) return false;
    worker.streamReady = true;
    return true;
}

// Row `y`, filtered, into `out` (its filter byte first); `worker.prior` must hold row y - 1
// (zeros above the first row) and holds row y afterwards.
void BandDeflate::filterRow(BandWorker& worker, int32_t y, uint8_t* out) {
    const size_t count = rows_.rowBytes;
    uint8_t* row = worker.row.data();
    rows_.row(y, row);
    if (!rows_.filtered) {
        out[0] = kFilterNone;
        memcpy(out + 1, row, count);
    } else {
        const auto step = static_cast<size_t>(rows_.bytesPerPixel);
        out[0] = kFilterNone;
        memcpy(out + 1, row, count);
        uint64_t least = signedSum(row, count);
        for (uint8_t filter = kFilterSub; filter <= kFilterPaeth; ++filter) {
            uint8_t* trial = worker.trial.data();
            applyFilter(filter, row, worker.prior.data(), count, step, trial + 1);
            const uint64_t sum = signedSum(trial + 1, count);
            if (sum < least) {
                least = sum;
                trial[0] = filter;
                memcpy(out, trial, count + 1);
            }
        }
    }
    worker.prior.swap(worker.row);
}

// A band after the first starts with the end of the one before as its dictionary: the
// filtered rows of that end are made again here (from the row above them), as the other
// band's thread made them.
bool BandDeflate::setDictionary(BandWorker& worker, int32_t firstRow) {
    const size_t filteredRow = rows_.rowBytes + 1;
    const auto rowsBack = static_cast<int32_t>((kDictionaryBytes + filteredRow - 1) / filteredRow);
    const int32_t start = firstRow > rowsBack ? firstRow - rowsBack : 0;
    try {
        worker.dictionary.clear();
        std::fill(worker.prior.begin(), worker.prior.end(), 0);
        if (start > 0) rows_.row(start - 1, worker.prior.data());
        for (int32_t y = start; y < firstRow; ++y) {
            filterRow(worker, y, worker.best.data());
            // Only the last kDictionaryBytes count, however long a row is.
            const size_t kept = filteredRow < kDictionaryBytes ? filteredRow : kDictionaryBytes;
            worker.dictionary.insert(worker.dictionary.end(), worker.best.end() - kept,
                                     worker.best.end());
            if (worker.dictionary.size() > 2 * kDictionaryBytes) {
                worker.dictionary.erase(worker.dictionary.begin(),
                                        worker.dictionary.end() - kDictionaryBytes);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t size = worker.dictionary.size();
    const size_t used = size < kDictionaryBytes ? size : kDictionaryBytes;
    return deflateSetDictionary(&worker.stream, worker.dictionary.data() + size - used,
                                static_cast<uInt>(used)) == Z_OK;
}

bool BandDeflate::deflateInto(BandWorker& worker, BandSlot& slot, const uint8_t* bytes,
                              size_t count, int flush) {
    z_stream& s = worker.stream;
    s.next_in = const_cast<Bytef*>(bytes);
    s.avail_in = static_cast<uInt>(count);
    for (;;) {
        if (slot.capacity - slot.size < 64 && !slot.reserve(slot.capacity * 2 + 65536)) {
            return false;
        }
        const size_t room = slot.capacity - slot.size;
        s.next_out = slot.bytes.get() + slot.size;
        s.avail_out = static_cast<uInt>(room < (size_t{1} << 30) ? room : size_t{1} << 30);
        const uInt offered = s.avail_out;
        const int status = deflate(&s, flush);
        slot.size += offered - s.avail_out;
        if (status == Z_STREAM_ERROR) return false;
        const bool done =
            flush == Z_FINISH ? status == Z_STREAM_END : s.avail_in == 0 && s.avail_out != 0;
        if (done) return true;
    }
}

bool BandDeflate::deflateBand(BandWorker& worker, int32_t band, BandSlot& slot) {
    if (!worker.streamReady && !prepare(worker)) return false;
    if (deflateReset(&worker.stream) != Z_OK) return false;
    const int32_t first = band * bandRows_;
    const int32_t end = first + bandRows_ < rows_.height ? first + bandRows_ : rows_.height;
    const size_t filteredRow = rows_.rowBytes + 1;
    slot.size = 0;
    slot.adler = adler32(0, nullptr, 0);
    slot.rawBytes = 0;
    // Deflate's own bound for the band, so that the stream seldom needs more room.
    const uLong bound = deflateBound(&worker.stream, static_cast<uLong>(end - first) * filteredRow);
    if (!slot.reserve(static_cast<size_t>(bound) + 64)) return false;
    if (first > 0 && !setDictionary(worker, first)) return false;
    if (first == 0) std::fill(worker.prior.begin(), worker.prior.end(), 0);
    for (int32_t y = first; y < end; ++y) {
        filterRow(worker, y, worker.best.data());
        slot.adler = adler32(slot.adler, worker.best.data(), static_cast<uInt>(filteredRow));
        slot.rawBytes += filteredRow;
        if (!deflateInto(worker, slot, worker.best.data(), filteredRow, Z_NO_FLUSH)) return false;
    }
    const bool last = band == bands_ - 1;
    return deflateInto(worker, slot, nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
}

void BandDeflate::flushChunk() {
    if (chunk_.empty()) return;
    const auto length = static_cast<uint32_t>(chunk_.size());
    const uint8_t head[8] = {static_cast<uint8_t>(length >> 24),
                             static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length),
                             'I',
                             'D',
                             'A',
                             'T'};
    uLong crc = crc32(0, head + 4, 4);
    crc = crc32(crc, chunk_.data(), static_cast<uInt>(chunk_.size()));
    const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    fwrite(head, 1, sizeof head, file_);
    fwrite(chunk_.data(), 1, chunk_.size(), file_);
    fwrite(tail, 1, sizeof tail, file_);
    chunk_.clear();
}

void BandDeflate::append(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const size_t room = kChunkBytes - chunk_.size();
        const size_t taken = count < room ? count : room;
        chunk_.insert(chunk_.end(), bytes, bytes + taken);
        bytes += taken;
        count -= taken;
        if (chunk_.size() == kChunkBytes) flushChunk();
    }
}

void BandDeflate::writeBand(const BandSlot& slot) {
    adler_ = adler32_combine(adler_, slot.adler, static_cast<z_off_t>(slot.rawBytes));
    append(slot.bytes.get(), slot.size);
    if (slot.band == bands_ - 1) {
        const uint8_t check[4] = {static_cast<uint8_t>(adler_ >> 24),
                                  static_cast<uint8_t>(adler_ >> 16),
                                  static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
        append(check, sizeof check);
        flushChunk();
    }
}

// Each thread deflates the next band while there is room for it; the writer (the calling
// thread) also writes each band as soon as it and every band before it are done.
void BandDeflate::work(bool writer) {
    BandWorker worker;
    const auto window = static_cast<int32_t>(slots_.size());
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (stopped_) break;
        if (writer) {
            BandSlot& head = slots_[static_cast<size_t>(nextWritten_ % window)];
            if (nextWritten_ == bands_) break;
            if (head.state == BandState::Done && head.band == nextWritten_) {
                guard.unlock();
                writeBand(head);
                const bool failed = ferror(file_) != 0;
                guard.lock();
                head.state = BandState::Free;
                ++nextWritten_;
                if (failed) break;  // the caller reports the write's error
                changed_.notify_all();
                continue;
            }
        }
        if (nextBand_ < bands_ && nextBand_ < nextWritten_ + window) {
            const int32_t band = nextBand_++;
            BandSlot& slot = slots_[static_cast<size_t>(band % window)];
            slot.state = BandState::Working;
            slot.band = band;
            guard.unlock();
            const bool deflated = deflateBand(worker, band, slot);
            guard.lock();
            if (!deflated) {
                if (problem_.empty()) problem_ = "out of memory while compressing";
                stopped_ = true;
            }
            slot.state = BandState::Done;
            changed_.notify_all();
            continue;
        }
        if (!writer && nextBand_ == bands_) break;
        changed_.wait(guard);
    }
    if (writer) stopped_ = true;  // whatever is left is not wanted any more
    changed_.notify_all();
}

std::string BandDeflate::run(int32_t threads) {
    // The zlib header: deflate with a 32 KiB window, level 6's "default" mark, no dictionary.
    const uint8_t method = 0x78;
    uint8_t flags = 2 << 6;
    flags = static_cast<uint8_t>(flags + 31 - (method * 256 + flags) % 31);
    const uint8_t header[2] = {method, flags};
    append(header, sizeof header);
    std::vector<std::thread> helpers;
    for (int32_t i = 1; i < threads && i < bands_; ++i) {
        try {
            helpers.emplace_back([this] { work(false); });
        } catch (...) {  // fewer threads do the same work
            break;
        }
    }
    work(true);
    for (std::thread& helper : helpers) helper.join();
    return problem_;  // a failed write is told by the file's error flag
}

int32_t bandRowsSetting() {
    const char* setting = getenv("EPSFILT_PNG_BAND_ROWS");
    if (setting == nullptr || *setting == '\0') return 0;
    char* end = nullptr;
    const long rows = strtol(setting, &end, 10);
    return *end == '\0' && rows > 0 && rows < (1L << 30) ? static_cast<int32_t>(rows) : 0;
}

}  // namespace

int32_t pngBandRows(const PngRows& rows) {
    const int32_t set = bandRowsSetting();
    if (set > 0) return set;
    const size_t filteredRow = rows.rowBytes + 1;
    const size_t perBand = kBandBytes / filteredRow;
    return perBand < 1                   ? 1
           : perBand > (size_t{1} << 30) ? int32_t{1} << 30
                                         : static_cast<int32_t>(perBand);
}

int32_t pngBandCount(const PngRows& rows) {
    if (rows.height <= 0) return 1;  // one band holding no row: an empty, finished stream
    const int32_t perBand = pngBandRows(rows);
    return static_cast<int32_t>((static_cast<int64_t>(rows.height) + perBand - 1) / perBand);
}

int32_t pngThreadsWanted(const PngRows& rows) {
    const int32_t bands = pngBandCount(rows);
    return bands < kMostThreads ? bands : kMostThreads;
}

std::string writePngData(const PngRows& rows, FILE* file, int32_t threads) {
    if (threads < 1) threads = 1;
    try {
        BandDeflate deflate(rows, file, threads);
        return deflate.run(threads);
    } catch (const std::bad_alloc&) {
        return "out of memory while compressing";
    }
}

}  // namespace imageio
