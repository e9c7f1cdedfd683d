// An image's data sources (see image_sources.h).
#include "epsraster/image_sources.h"

#include <string.h>

#include <new>

#include "epsraster/filters.h"
#include "epsraster/hex_digits.h"
#include "host/sizes.h"

namespace epsraster {

namespace {

// Hex digits fed to readhexstring may be spread by line ends and spaces; past four input bytes a
// byte given, the data are taken for junk and end, so a stream of spaces costs no more than the
// image.
constexpr uint64_t kHexInputPerByte = 4;
constexpr uint64_t kHexInputSlack = 65536;

// What one read of a source's input asks for.
constexpr size_t kChunk = 65536;

// readhexstring: pairs of hex digits, every other character passed over, as PostScript does.
// The digits are read in place when they are the file's own bytes, else through a buffer
// filled from the source's filters.
class HexDigitSource final : public ByteSource {
public:
    HexDigitSource(std::unique_ptr<ByteSource> input, uint64_t limit)
        : input_(std::move(input)), limit_(limit) {}
    HexDigitSource(const uint8_t* text, size_t size, uint64_t limit)
        : limit_(limit), view_(text), viewSize_(size) {}

    bool ready() {
        if (!input_) return true;
        try {
            buffer_.resize(kChunk);
        } catch (const std::bad_alloc&) {
            return false;
        }
        view_ = buffer_.data();
        return true;
    }

    int64_t read(uint8_t* out, size_t capacity) override {
        if (ended_ != 1) return ended_;
        size_t want = limit_ - given_ < capacity ? static_cast<size_t>(limit_ - given_) : capacity;
        size_t made = 0;
        while (made < want) {
            if (at_ == viewSize_ && !refill()) break;
            size_t used = 0;
            made +=
                decodeHexDigits(view_ + at_, viewSize_ - at_, out + made, want - made, high_, used);
            at_ += used;
        }
        given_ += made;
        if (made == 0 && ended_ == 1) ended_ = 0;  // the image asked for nothing more
        return made > 0 ? static_cast<int64_t>(made) : ended_;
    }

    std::string problem() const override { return input_ ? input_->problem() : std::string(); }

private:
    // More of the filters' output; false at its end (the file's text read in place has none).
    bool refill() {
        if (!input_) {
            ended_ = 0;
            return false;
        }
        int64_t got = input_->read(buffer_.data(), buffer_.size());
        if (got <= 0) {
            ended_ = got < 0 ? -1 : 0;
            return false;
        }
        viewSize_ = static_cast<size_t>(got);
        at_ = 0;
        return true;
    }

    std::unique_ptr<ByteSource> input_;
    uint64_t limit_;
    uint64_t given_ = 0;
    std::vector<uint8_t> buffer_;
    const uint8_t* view_ = nullptr;  // the text read now: the file's or the buffer's
    size_t viewSize_ = 0;
    size_t at_ = 0;
    int high_ = -1;
    int64_t ended_ = 1;  // 1 while data may follow, then 0 (end) or -1 (damaged)
};

// A procedure that gives the same string at every call.
class RepeatingSource final : public ByteSource {
public:
    explicit RepeatingSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    int64_t read(uint8_t* out, size_t capacity) override {
        if (bytes_.empty()) return 0;  // an empty string ends the data
        for (size_t made = 0; made < capacity;) {
            size_t count =
                bytes_.size() - at_ < capacity - made ? bytes_.size() - at_ : capacity - made;
            memcpy(out + made, bytes_.data() + at_, count);
            made += count;
            at_ = (at_ + count) % bytes_.size();
        }
        return static_cast<int64_t>(capacity);
    }
    std::string problem() const override { return {}; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

bool readsFile(const DataSource& source) { return source.kind != DataSource::Kind::Literal; }

// The file from the data's offset through the source's filters, the last one giving at most
// `limit` bytes.
std::unique_ptr<ByteSource> openFiltered(const uint8_t* file, size_t end, const DataSource& source,
                                         uint64_t limit, std::string& problem) {
    size_t offset = source.fileOffset < end ? static_cast<size_t>(source.fileOffset) : end;
    std::unique_ptr<ByteSource> chain = makeMemorySource(file + offset, end - offset);
    for (size_t i = 0; chain && i < source.filters.size(); ++i) {
        bool last = i + 1 == source.filters.size();
        chain = makeFilter(source.filters[i].first, source.filters[i].second, std::move(chain),
                           last ? limit : UINT64_MAX, problem);
        if (!chain) return nullptr;
    }
    if (!chain) problem = "out of memory";
    return chain;
}

// A procedure that makes its filters anew at each call (GIMP's level 2 output): each call reads
// a stream of its own, at most its string's length, from where the previous call's input
// ended, the filter nearest the file taking its end marker. `lengths` are the strings of the
// procedures called in turn.
class StreamEachCall final : public ByteSource {
public:
    StreamEachCall(const uint8_t* file, size_t end, const DataSource& source,
                   std::vector<uint64_t> lengths, uint64_t needed)
        : file_(file),
          end_(end),
          offset_(source.fileOffset < end ? static_cast<size_t>(source.fileOffset) : end),
          filters_(source.filters),
          lengths_(std::move(lengths)),
          left_(needed) {}

    int64_t read(uint8_t* out, size_t capacity) override {
        for (;;) {
            if (failed_) return -1;
            if (left_ == 0) return 0;
            if (!chain_ && !openCall()) return failed_ ? -1 : 0;
            size_t want = capacity < left_ ? capacity : static_cast<size_t>(left_);
            int64_t got = chain_->read(out, want);
            if (got > 0) {
                left_ -= static_cast<uint64_t>(got);
                return got;
            }
            if (got < 0) {
                problem_ = chain_->problem();
                failed_ = true;
                return -1;
            }
            if (!finishCall()) return failed_ ? -1 : 0;
        }
    }
    std::string problem() const override { return problem_; }

private:
    bool openCall() {
        if (offset_ >= end_ || lengths_.empty() || filters_.empty()) return false;
        uint64_t length = lengths_[call_++ % lengths_.size()];
        std::unique_ptr<ByteSource> chain = makeMemorySource(file_ + offset_, end_ - offset_);
        nearest_ = nullptr;
        for (size_t i = 0; chain && i < filters_.size(); ++i) {
            bool last = i + 1 == filters_.size();
            chain = makeFilter(filters_[i].first, filters_[i].second, std::move(chain),
                               last ? length : UINT64_MAX, problem_);
            if (i == 0) nearest_ = chain.get();
        }
        if (!chain) {
            if (problem_.empty()) problem_ = "out of memory";
            failed_ = true;
            return false;
        }
        chain_ = std::move(chain);
        return true;
    }
    // The call's string is full or its stream ended: the nearest filter is read to its end
    // marker, and the next call begins after what it took.
    bool finishCall() {
        uint8_t scratch[4096];
        int64_t got = 0;
        if (nearest_ != chain_.get()) {
            while ((got = nearest_->read(scratch, sizeof scratch)) > 0) {
            }
        }
        int64_t used = got < 0 ? -1 : nearest_->inputUsed();
        chain_.reset();
        nearest_ = nullptr;
        if (used <= 0 || static_cast<uint64_t>(used) > end_ - offset_) return false;
        offset_ += static_cast<size_t>(used);
        return true;
    }

    const uint8_t* file_;
    size_t end_;
    size_t offset_;
    std::vector<std::pair<FilterKind, FilterParameters>> filters_;
    std::vector<uint64_t> lengths_;
    uint64_t left_;
    size_t call_ = 0;
    std::unique_ptr<ByteSource> chain_;
    ByteSource* nearest_ = nullptr;
    bool failed_ = false;
    std::string problem_;
};

std::unique_ptr<ByteSource> openStreamEachCall(const uint8_t* file, size_t end,
                                               const DataSource& source,
                                               std::vector<uint64_t> lengths, uint64_t needed,
                                               std::string& problem) {
    std::unique_ptr<ByteSource> opened(
        new (std::nothrow) StreamEachCall(file, end, source, std::move(lengths), needed));
    if (!opened) problem = "out of memory";
    return opened;
}

// Several procedures taking their strings from one source in turn.
class Turns {
public:
    Turns(std::unique_ptr<ByteSource> input, std::vector<size_t> lengths)
        : input_(std::move(input)),
          lengths_(std::move(lengths)),
          pending_(lengths_.size()),
          used_(lengths_.size(), 0) {}

    int64_t readFor(size_t k, uint8_t* out, size_t capacity) {
        while (used_[k] == pending_[k].size()) {
            if (ended_ != 1) return ended_;
            if (!readTurn()) return -1;
        }
        std::vector<uint8_t>& p = pending_[k];
        size_t count = p.size() - used_[k] < capacity ? p.size() - used_[k] : capacity;
        memcpy(out, p.data() + used_[k], count);
        used_[k] += count;
        if (used_[k] == p.size()) {
            p.clear();
            used_[k] = 0;
        }
        return static_cast<int64_t>(count);
    }
    std::string problem() const { return outOfMemory_ ? "out of memory" : input_->problem(); }

private:
    // One call of the next procedure: its string's length of bytes, or fewer at the end.
    bool readTurn() {
        std::vector<uint8_t>& p = pending_[next_];
        size_t want = lengths_[next_];
        next_ = (next_ + 1) % lengths_.size();
        while (want > 0) {
            size_t piece = want < kChunk ? want : kChunk;
            size_t before = p.size();
            try {
                p.resize(before + piece);
            } catch (const std::bad_alloc&) {
                outOfMemory_ = true;
                ended_ = -1;
                return false;
            }
            int64_t got = input_->read(p.data() + before, piece);
            p.resize(before + (got > 0 ? static_cast<size_t>(got) : 0));
            if (got <= 0) {
                ended_ = got < 0 ? -1 : 0;
                return true;
            }
            want -= static_cast<size_t>(got);
        }
        return true;
    }

    std::unique_ptr<ByteSource> input_;
    std::vector<size_t> lengths_;
    std::vector<std::vector<uint8_t>> pending_;
    std::vector<size_t> used_;
    size_t next_ = 0;
    int64_t ended_ = 1;
    bool outOfMemory_ = false;
};

class TurnSource final : public ByteSource {
public:
    TurnSource(std::shared_ptr<Turns> turns, size_t component)
        : turns_(std::move(turns)), component_(component) {}
    int64_t read(uint8_t* out, size_t capacity) override {
        return turns_->readFor(component_, out, capacity);
    }
    std::string problem() const override { return turns_->problem(); }

private:
    std::shared_ptr<Turns> turns_;
    size_t component_;
};

// How much of the filters' output a readhexstring procedure may take for `needed` bytes.
uint64_t hexInputLimit(uint64_t needed) {
    return saturatingAdd(saturatingMultiply(needed, 2 * kHexInputPerByte), kHexInputSlack);
}

std::unique_ptr<ByteSource> openProcedureInput(const uint8_t* file, size_t end,
                                               const DataSource& source, uint64_t needed,
                                               std::string& problem) {
    bool hex = source.kind == DataSource::Kind::ReadHex;
    if (hex && source.filters.empty()) {
        size_t offset = source.fileOffset < end ? static_cast<size_t>(source.fileOffset) : end;
        auto digits = std::unique_ptr<HexDigitSource>(
            new (std::nothrow) HexDigitSource(file + offset, end - offset, needed));
        if (!digits) problem = "out of memory";
        return digits;
    }
    std::unique_ptr<ByteSource> input =
        openFiltered(file, end, source, hex ? hexInputLimit(needed) : needed, problem);
    if (!input || !hex) return input;
    auto digits = std::unique_ptr<HexDigitSource>(new (std::nothrow)
                                                      HexDigitSource(std::move(input), needed));
    if (!digits || !digits->ready()) {
        problem = "out of memory";
        return nullptr;
    }
    return digits;
}

}  // namespace

std::unique_ptr<ByteSource> openDataSource(const uint8_t* file, size_t end,
                                           const DataSource& source, uint64_t needed,
                                           std::string& problem) {
    std::unique_ptr<ByteSource> opened;
    if (source.kind == DataSource::Kind::Literal) {
        if (source.literalRepeats) {
            opened.reset(new (std::nothrow) RepeatingSource(source.literal));
        } else {
            opened = makeMemorySource(source.literal.data(), source.literal.size());
        }
        if (!opened) problem = "out of memory";
        return opened;
    }
    if (source.filtersEachCall && source.kind == DataSource::Kind::ReadString)
        return openStreamEachCall(file, end, source, {static_cast<uint64_t>(source.bytesPerCall)},
                                  needed, problem);
    return openProcedureInput(file, end, source, needed, problem);
}

bool findSourceJpegFrame(const uint8_t* file, size_t end, const DataSource& source,
                         JpegFrame& frame, bool& dctLast) {
    if (source.kind != DataSource::Kind::File && source.kind != DataSource::Kind::ReadString)
        return false;
    if (source.filtersEachCall) return false;
    size_t dct = 0;
    while (dct < source.filters.size() && source.filters[dct].first != FilterKind::Dct) ++dct;
    if (dct == source.filters.size()) return false;
    dctLast = dct + 1 == source.filters.size();
    DataSource before = source;
    before.filters.resize(dct);
    std::string problem;
    std::unique_ptr<ByteSource> chain = openFiltered(file, end, before, kJpegHeadBytes, problem);
    if (!chain) return false;
    std::vector<uint8_t> head(kJpegHeadBytes);
    size_t have = 0;
    while (have < head.size()) {
        int64_t got = chain->read(head.data() + have, head.size() - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    return findJpegFrame(head.data(), have, frame);
}

bool takesTurns(const std::vector<DataSource>& sources) {
    if (sources.size() < 2) return false;
    for (const DataSource& s : sources) {
        if (!readsFile(s) || s.fileOffset != sources[0].fileOffset) return false;
    }
    return true;
}

std::vector<std::unique_ptr<ByteSource>> openTakingTurns(const uint8_t* file, size_t end,
                                                         const std::vector<DataSource>& sources,
                                                         uint64_t needed, std::string& problem) {
    std::vector<std::unique_ptr<ByteSource>> result;
    std::vector<size_t> lengths;
    uint64_t total = 0;
    for (const DataSource& s : sources) {
        bool procedure =
            s.kind == DataSource::Kind::ReadHex || s.kind == DataSource::Kind::ReadString;
        if (!procedure || s.bytesPerCall <= 0 || s.kind != sources[0].kind ||
            s.filters.size() != sources[0].filters.size()) {
            problem =
                "its image's data sources read the same file in a way only an interpreter "
                "can tell apart";
            return result;
        }
        // PostScript calls the procedures in turn and takes strings of one length from them
        // all; with equal strings no component's data runs ahead of another's by more than a
        // row and a string, so what is held waiting stays that small.
        if (s.bytesPerCall != sources[0].bytesPerCall) {
            problem = "its image's data procedures give strings of different lengths";
            return result;
        }
        // A string longer than all of a component's data would put the next component's data
        // past what the image needs; such a file is refused rather than read that far.
        if (static_cast<uint64_t>(s.bytesPerCall) > needed) {
            problem = "its image's data procedures read strings longer than the image's data";
            return result;
        }
        lengths.push_back(static_cast<size_t>(s.bytesPerCall));
        // Each procedure's last call may read a whole string beyond what the image takes.
        total = saturatingAdd(total, saturatingAdd(needed, static_cast<uint64_t>(s.bytesPerCall)));
    }
    std::unique_ptr<ByteSource> input =
        sources[0].filtersEachCall
            ? openStreamEachCall(file, end, sources[0],
                                 std::vector<uint64_t>(lengths.begin(), lengths.end()), total,
                                 problem)
            : openProcedureInput(file, end, sources[0], total, problem);
    if (!input) return result;
    std::shared_ptr<Turns> turns;
    try {
        turns = std::make_shared<Turns>(std::move(input), std::move(lengths));
        for (size_t k = 0; k < sources.size(); ++k) {
            result.push_back(std::make_unique<TurnSource>(turns, k));
        }
    } catch (const std::bad_alloc&) {
        result.clear();
        problem = "out of memory";
    }
    return result;
}

}  // namespace epsraster
