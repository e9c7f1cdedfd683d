// Bytes read forward only, in chunks: the file from where an image's data start, a string of
// the file, or a decoding filter over another source. The raster reader chains sources the way
// a file's `filter` calls chain them, the one nearest the file first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

namespace epsraster {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills `out` with up to `capacity` bytes (capacity > 0). Returns the count given, 0 at the
    // end of the data, or -1 when the data are damaged; problem() then says how, in words a user
    // reads ("the Flate data are damaged"). After 0 or -1 every later call returns the same.
    virtual int64_t read(uint8_t* out, size_t capacity) = 0;
    virtual std::string problem() const = 0;
    // Once read() has returned 0: how many bytes of its own input the data took, the end marker
    // included, so that a reader knows where the file's text resumes after them; -1 when the
    // source cannot tell. A memory source gives the bytes it gave.
    virtual int64_t inputUsed() const { return -1; }
    // For a source whose bytes lie in memory already: the rest of them, taken at once (the
    // source is then at its end), so that a reader can use them in place. False, taking
    // nothing, for a source that makes its bytes as it is read.
    virtual bool takeInPlace(const uint8_t*& bytes, size_t& size) {
        (void)bytes;
        (void)size;
        return false;
    }
};

// `size` bytes at `bytes`, which must outlive the source (nothing is copied).
std::unique_ptr<ByteSource> makeMemorySource(const uint8_t* bytes, size_t size);

}  // namespace epsraster
