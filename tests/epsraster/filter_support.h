// Helpers of the decoding filters' tests: a scripted input, a decode to the end in chosen read
// sizes, and bytes written as hexadecimal text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "epsraster/byte_source.h"
#include "epsraster/filters.h"

namespace filter_tests {

using Bytes = std::vector<uint8_t>;

// "48 65 6c" -> {0x48, 0x65, 0x6c}; spaces are ignored.
Bytes hex(const std::string& text);
Bytes bytesOf(const std::string& text);
std::string hexOf(const Bytes& bytes);

// A source over `bytes` that gives at most `chunk` bytes a read, and fails ("the disk failed")
// once `failAfter` bytes are given when that is not negative.
class ScriptedSource final : public epsraster::ByteSource {
public:
    ScriptedSource(const Bytes& bytes, size_t chunk, int64_t failAfter)
        : bytes_(bytes), chunk_(chunk), failAfter_(failAfter) {}
    int64_t read(uint8_t* out, size_t capacity) override;
    std::string problem() const override { return failed_ ? "the disk failed" : ""; }
    int64_t inputUsed() const override { return static_cast<int64_t>(position_); }

private:
    const Bytes& bytes_;
    size_t chunk_;
    int64_t failAfter_;
    size_t position_ = 0;
    bool failed_ = false;
};

struct DecodeOptions {
    uint64_t limit = UINT64_MAX;
    size_t readSize = 65536;       // asked of the filter a read
    size_t inputChunk = SIZE_MAX;  // given by the input a read
    int64_t failAfter = -1;
};

struct Decoded {
    int64_t status = 0;  // 0 ended, -1 damaged, -2 no filter made
    Bytes bytes;
    std::string problem;
    int64_t inputUsed = -1;
};

// Reads the filter to its end; checks that the end (or failure) is final.
Decoded decode(epsraster::FilterKind kind, const epsraster::FilterParameters& parameters,
               const Bytes& input, const DecodeOptions& options = DecodeOptions());

// Decodes `input` whole, a byte a read, from an input giving a byte a read, and in odd sizes
// from odd chunks; each must end with `expected`, and with `inputUsed` when it is not negative.
void expectDecodes(epsraster::FilterKind kind, const epsraster::FilterParameters& parameters,
                   const Bytes& input, const Bytes& expected, int64_t inputUsed);

// Decodes `input` in the same ways; each must fail with a problem containing `problem`.
void expectDamaged(epsraster::FilterKind kind, const epsraster::FilterParameters& parameters,
                   const Bytes& input, const std::string& problem);

// Reads a filter to its end into a buffer of its own, keeping no output: for the bombs.
struct Drained {
    int64_t status = 0;
    uint64_t count = 0;
    bool allZero = true;
};
Drained drain(epsraster::FilterKind kind, const epsraster::FilterParameters& parameters,
              const Bytes& input, uint64_t limit);

// Bytes a test picture holds: a gradient with a pattern, the same for a given seed.
Bytes pictureBytes(size_t count, uint32_t seed);

}  // namespace filter_tests
