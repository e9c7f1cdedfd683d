// The header of a binary EPS file: 30 bytes that begin with the magic below, then 32-bit
// little-endian offsets and lengths of the PostScript section, a Windows metafile and a TIFF
// preview within the file, and a checksum (0xFFFF for none). The filter's dispatch, its preview
// loader, the command's input sniffing and the tests that build such files all take the magic
// and the field positions from here.
#pragma once

#include <stddef.h>
#include <string.h>

// The first four bytes of every binary EPS file, as they stand in the file (the little-endian
// number 0xC6D3D0C5).
inline constexpr char kBinaryEpsMagic[5] = "\xC5\xD0\xD3\xC6";
inline constexpr size_t kBinaryEpsMagicBytes = 4;

enum : size_t {
    kBinaryEpsHeaderBytes = 30,
    kBinaryEpsPostScriptOffsetAt = 4,
    kBinaryEpsPostScriptLengthAt = 8,
    kBinaryEpsMetafileOffsetAt = 12,
    kBinaryEpsMetafileLengthAt = 16,
    kBinaryEpsTiffOffsetAt = 20,
    kBinaryEpsTiffLengthAt = 24,
    kBinaryEpsChecksumAt = 28,
};

// Whether the `count` bytes at `bytes` begin with the magic.
inline bool beginsBinaryEps(const void* bytes, size_t count) {
    return count >= kBinaryEpsMagicBytes &&
           memcmp(bytes, kBinaryEpsMagic, kBinaryEpsMagicBytes) == 0;
}
