// Runs the built epsfilt command for end-to-end tests, and decodes what it writes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace cli_testing {

struct RunResult {
    int exitCode = -1;  // 128 + signal number when the command died of a signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> environment;  // "NAME=value" set for the command; "NAME=" unsets
    long fileSizeLimit = 0;                // RLIMIT_FSIZE in bytes for the command, 0 for none
    bool unprivileged = false;             // run as user "nobody" when the tests run as root
    std::string standardInput{};           // fed to the command through a pipe when not empty
    bool closedStandardOutput = false;     // standard output a pipe nobody reads (EPIPE)
    std::string workingFolder{};           // the command's current folder; empty for the tests'
    long addressSpaceLimit = 0;            // RLIMIT_AS in bytes for the command, 0 for none
    std::string standardOutputPath{};      // standard output opened here ("/dev/full") instead
};

RunResult runEpsfilt(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The environment that preloads `library` into the command (under a sanitizer too, whose
// runtime then does not come first, which is harmless for these small libraries).
std::vector<std::string> preloading(const std::string& library);

// Samples, interleaved by channel, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 grey, 3 RGB
    std::vector<uint8_t> samples;
    bool operator==(const Pixels& other) const {
        return width == other.width && height == other.height && channels == other.channels &&
               samples == other.samples;
    }
};

// PNG through libpng, in the file's own colour type (grey or RGB); empty on failure.
Pixels decodePng(const std::string& path);
// Binary PGM or PPM with maximum value 255; empty on failure.
Pixels decodePnm(const std::string& path);
// Binary PGM (channels 1) or PPM (channels 3) bytes holding `pixels`.
std::string encodePnm(const Pixels& pixels);

// Writes `bytes` to `path` and returns the path.
std::string writeFile(const std::string& path, const std::string& bytes);
// `count` bytes of noise from `seed`, so that no writer can compress them much.
std::vector<uint8_t> noise(size_t count, uint32_t seed);

// A binary EPS file: the 30-byte header, the PostScript section, then `tiff` as its preview.
std::string binaryEps(const std::string& postScript, const std::string& tiff);
// The same around a little PostScript that draws nothing.
std::string binaryEps(const std::string& tiff);

// A TIFF file of two pages, 8 x 4 and then 5 x 3, in grey; returns `path`.
std::string writeTwoPageTiff(const std::string& path);

// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::string& folder);

}  // namespace cli_testing
