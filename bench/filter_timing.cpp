// fltLoad and fltSave through the kernel and the built filter module, and the decoder's and the
// formatter's forms in memory, timed as medians of several runs with the standard clock: for
// builds without Google Benchmark, the 32-bit Windows build under Wine above all.
//
//   filter_timing [SIDE] [RUNS]      (default 8000 x 8000 grey, 7 runs)
//
// The EPS file the loads read is the filter's own save of a SIDE x SIDE picture; each timed save
// goes to a new file (the one before is removed with the clock stopped). The in-memory figures
// decode the file's sample text, and format the picture's rows, with each form this processor
// has. Figures are MB/s of EPS text (10^6 bytes a second).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "module_path.h"
#include "psread/hexdecode.h"
#include "pswrite/pswrite.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void report(const char* what, const std::vector<double>& seconds, double bytes) {
    const double m = median(seconds);
    printf("%-34s median %8.2f ms  %7.0f MB/s  (%zu runs)\n", what, m * 1e3,
           m > 0 ? bytes / m / 1e6 : 0.0, seconds.size());
}

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

void fillPicture(krn::Bitmap& bitmap) {
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        uint8_t* row = bitmap.row(y);
        for (int32_t x = 0; x < bitmap.width(); ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
}

// The sample text of an EPS file the filter wrote: from the line after "dopic" (the line that
// draws the picture) to "%%".
std::string sampleText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = text.find("\ndopic");
    start = start == std::string::npos ? 0 : text.find('\n', start + 1) + 1;
    size_t end = text.find("%%", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void timeDecoders(const std::string& text, int32_t side, int runs) {
    const struct {
        HexDecoder form;
        const char* name;
    } forms[] = {{HexDecoder::Portable, "decode in memory, portable"},
                 {HexDecoder::Sse2, "decode in memory, SSE2"},
                 {HexDecoder::Avx2, "decode in memory, AVX2"}};
    std::vector<uint8_t> row(static_cast<size_t>(side));
    const auto* input = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<uint32_t>(text.size());
    for (const auto& f : forms) {
        if (!hexDecoderAvailable(f.form)) {
            printf("%-34s not available here\n", f.name);
            continue;
        }
        std::vector<double> seconds;
        for (int r = 0; r < runs; ++r) {
            const Clock::time_point start = Clock::now();
            uint32_t position = 0;
            for (int32_t y = 0; y < side; ++y) {
                uint32_t digits = 0;
                position +=
                    decodeHexDigitsWith(f.form, input + position, length - position, row.data(),
                                        2 * static_cast<uint32_t>(side), &digits);
            }
            seconds.push_back(secondsSince(start));
            if (row[1] != static_cast<uint8_t>(7 + (side - 1) * 13)) {
                printf("%s: wrong bytes\n", f.name);
                return;
            }
        }
        report(f.name, seconds, static_cast<double>(text.size()));
    }
}

void timeFormatters(const krn::Bitmap& bitmap, int runs) {
    const struct {
        HexFormatter form;
        const char* name;
    } forms[] = {{HexFormatter::Portable, "format in memory, portable"},
                 {HexFormatter::Ssse3, "format in memory, SSSE3"},
                 {HexFormatter::Avx2, "format in memory, AVX2"}};
    const auto width = static_cast<uint32_t>(bitmap.width());
    std::vector<char> text(static_cast<size_t>(hexRowTextSize(width)));
    for (const auto& f : forms) {
        if (!hexFormatterAvailable(f.form)) {
            printf("%-34s not available here\n", f.name);
            continue;
        }
        std::vector<double> seconds;
        for (int r = 0; r < runs; ++r) {
            const Clock::time_point start = Clock::now();
            for (int32_t y = 0; y < bitmap.height(); ++y) {
                formatHexRowWith(f.form, bitmap.row(y), width, text.data());
            }
            seconds.push_back(secondsSince(start));
        }
        report(f.name, seconds, static_cast<double>(text.size()) * bitmap.height());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t side = argc > 1 ? atoi(argv[1]) : 8000;
    const int runs = argc > 2 ? atoi(argv[2]) : 7;
    if (side < 1 || side > 30000 || runs < 1) {
        fprintf(stderr, "usage: filter_timing [SIDE] [RUNS]\n");
        return 2;
    }
#ifdef _WIN32
    // Found beside the program, wherever the build folder is seen from (Wine's drives).
    const std::string module = "EPSFILT.DLL";
#else
    const std::string module = filterModulePath();
#endif
    krn::Filter filter(module);
    krn::Bitmap picture(side, side, 8);
    if (!filter || !picture.hasStorage()) {
        fprintf(stderr, "filter_timing: no filter module at %s, or no memory\n", module.c_str());
        return 1;
    }
    fillPicture(picture);
    const std::string input = scratch("epsfilt-timing.eps");
    if (filter.save(input, picture) != fltSuccess) {
        fprintf(stderr, "filter_timing: cannot save %s\n", input.c_str());
        return 1;
    }
    const auto epsBytes = static_cast<double>(std::filesystem::file_size(input));
    printf("%d x %d grey, %.1f MB of EPS\n", side, side, epsBytes / 1e6);

    std::vector<double> loads;
    for (int r = 0; r < runs; ++r) {
        krn::Bitmap bitmap;
        const Clock::time_point start = Clock::now();
        const krn::Status status = filter.load(input, bitmap);
        loads.push_back(secondsSince(start));
        if (status != fltSuccess || bitmap.row(side - 1)[0] != picture.row(side - 1)[0]) {
            fprintf(stderr, "filter_timing: the load failed (%s)\n", status.text());
            return 1;
        }
    }
    report("fltLoad through the kernel", loads, epsBytes);

    std::vector<double> saves;
    for (int r = 0; r < runs; ++r) {
        const std::string output = scratch("epsfilt-timing-save.eps");
        std::filesystem::remove(output);
        const Clock::time_point start = Clock::now();
        const krn::Status status = filter.save(output, picture);
        saves.push_back(secondsSince(start));
        if (status != fltSuccess) {
            fprintf(stderr, "filter_timing: the save failed (%s)\n", status.text());
            return 1;
        }
    }
    std::filesystem::remove(scratch("epsfilt-timing-save.eps"));
    report("fltSave to a new file", saves, epsBytes);

    timeDecoders(sampleText(input), side, runs);
    timeFormatters(picture, runs);
    std::filesystem::remove(input);
    return 0;
}
