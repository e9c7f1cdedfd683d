#include "filter_support.h"

#include <gtest/gtest.h>
#include <string.h>

namespace filter_tests {

using epsraster::FilterKind;
using epsraster::FilterParameters;

Bytes hex(const std::string& text) {
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        int value = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

int64_t ScriptedSource::read(uint8_t* out, size_t capacity) {
    if (failed_) return -1;
    size_t count = bytes_.size() - position_;
    if (count > capacity) count = capacity;
    if (count > chunk_) count = chunk_;
    if (failAfter_ >= 0) {
        if (position_ >= static_cast<size_t>(failAfter_)) {
            failed_ = true;
            return -1;
        }
        size_t room = static_cast<size_t>(failAfter_) - position_;
        if (count > room) count = room;
    }
    if (count > 0) memcpy(out, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<int64_t>(count);
}

Decoded decode(FilterKind kind, const FilterParameters& parameters, const Bytes& input,
               const DecodeOptions& options) {
    Decoded decoded;
    std::string problem;
    std::unique_ptr<epsraster::ByteSource> source(
        new ScriptedSource(input, options.inputChunk, options.failAfter));
    auto filter =
        epsraster::makeFilter(kind, parameters, std::move(source), options.limit, problem);
    if (filter == nullptr) {
        decoded.status = -2;
        decoded.problem = problem;
        return decoded;
    }
    Bytes buffer(options.readSize);
    int64_t count;
    while ((count = filter->read(buffer.data(), buffer.size())) > 0) {
        EXPECT_LE(static_cast<size_t>(count), buffer.size());
        decoded.bytes.insert(decoded.bytes.end(), buffer.begin(), buffer.begin() + count);
        if (decoded.bytes.size() > (size_t{1} << 30)) {
            ADD_FAILURE() << "a filter gave more than 1 GiB";
            break;
        }
    }
    decoded.status = count;
    decoded.problem = filter->problem();
    decoded.inputUsed = filter->inputUsed();
    EXPECT_EQ(filter->read(buffer.data(), buffer.size()), count) << "the end is not final";
    if (count == 0) {
        EXPECT_GE(decoded.inputUsed, 0);
        EXPECT_LE(decoded.inputUsed, static_cast<int64_t>(input.size()));
    }
    return decoded;
}

namespace {

struct Way {
    const char* name;
    size_t readSize;
    size_t inputChunk;
};

const Way kWays[] = {
    {"whole", 65536, SIZE_MAX},
    {"a byte a read", 1, SIZE_MAX},
    {"from a byte a read", 65536, 1},
    {"odd sizes", 7, 3},
};

}  // namespace

void expectDecodes(FilterKind kind, const FilterParameters& parameters, const Bytes& input,
                   const Bytes& expected, int64_t inputUsed) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        DecodeOptions options;
        options.readSize = way.readSize;
        options.inputChunk = way.inputChunk;
        Decoded decoded = decode(kind, parameters, input, options);
        ASSERT_EQ(decoded.status, 0) << decoded.problem;
        EXPECT_EQ(hexOf(decoded.bytes), hexOf(expected));
        if (inputUsed >= 0) {
            EXPECT_EQ(decoded.inputUsed, inputUsed);
        }
    }
}

void expectDamaged(FilterKind kind, const FilterParameters& parameters, const Bytes& input,
                   const std::string& problem) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        DecodeOptions options;
        options.readSize = way.readSize;
        options.inputChunk = way.inputChunk;
        Decoded decoded = decode(kind, parameters, input, options);
        EXPECT_EQ(decoded.status, -1);
        EXPECT_NE(decoded.problem.find(problem), std::string::npos) << decoded.problem;
    }
}

Drained drain(FilterKind kind, const FilterParameters& parameters, const Bytes& input,
              uint64_t limit) {
    Drained drained;
    std::string problem;
    std::unique_ptr<epsraster::ByteSource> source(new ScriptedSource(input, SIZE_MAX, -1));
    auto filter = epsraster::makeFilter(kind, parameters, std::move(source), limit, problem);
    if (filter == nullptr) {
        drained.status = -2;
        return drained;
    }
    uint8_t buffer[4096];
    int64_t count;
    while ((count = filter->read(buffer, sizeof buffer)) > 0) {
        drained.count += static_cast<uint64_t>(count);
        for (int64_t at = 0; at < count; ++at) drained.allZero = drained.allZero && buffer[at] == 0;
    }
    drained.status = count;
    return drained;
}

Bytes pictureBytes(size_t count, uint32_t seed) {
    Bytes bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t at = 0; at < count; ++at) {
        state = state * 1103515245u + 12345u;
        // Mostly a smooth ramp, with some noise, so that predictors and codecs have work.
        uint32_t ramp = static_cast<uint32_t>(at * 3 / 7);
        bytes[at] = static_cast<uint8_t>(ramp + ((state >> 16) % 5 == 0 ? (state >> 24) : 0));
    }
    return bytes;
}

}  // namespace filter_tests
