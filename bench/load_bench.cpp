// Decoding speed of hexadecimal samples, in MB/s of hex input:
// - KernelLoad: an 8000 x 8000 8-bit file in the writer's layout (lines of 120 digits, CR LF)
//   loaded through the kernel's application API and the built module, with the read chunk size
//   as the parameter (4 KiB to 4 MiB); includes the kernel's file reads and row copies;
// - DecodeInMemory: the decoder alone over 8000 x 8000 samples held in memory, in three layouts:
//   0 the writer's (120 upper-case digits and CR LF, each row ending its last line), 1 lines of 78
//   digits and LF running on across rows (rows end mid-line), 2 the same with 64 lower-case digits;
// - DecodeNarrowRows: the decoder alone over images 30, 100 and 1000 pixels wide;
// - KernelLoadShape: the 8000 x 8000 load against a 64 x 1000000 one of the same bytes (what
//   each row costs: delivery, page bookkeeping), at the default chunk size;
// - KernelLoadFollowed: the 8000 x 8000 load with a progress routine that reads each row as it
//   is reported, as the command's PNM writer does.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/status.h"
#include "kernel/app.hpp"
#include "module_path.h"
#include "psread/hexdecode.h"

namespace {

enum : int32_t { kSide = 8000 };

struct Layout {
    size_t lineDigits;
    const char* lineEnd;
    bool lowerCase;
    bool rowsEndTheirLine;
};

const Layout kLayouts[] = {
    {120, "\r\n", false, true}, {78, "\n", false, false}, {64, "\n", true, false}};

std::string hexRows(int32_t width, int32_t height, const Layout& layout) {
    const char* digits = layout.lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    text.reserve(
        static_cast<size_t>(width) * height * 2 * (layout.lineDigits + 2) / layout.lineDigits + 16);
    std::string line;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const auto byte = static_cast<uint8_t>(x * 7 + y * 13);
            line += digits[byte >> 4];
            line += digits[byte & 15];
            if (line.size() == layout.lineDigits) {
                text += line;
                text += layout.lineEnd;
                line.clear();
            }
        }
        if (layout.rowsEndTheirLine || y == height - 1) {
            text += line;
            text += layout.lineEnd;
            line.clear();
        }
    }
    return text;
}

const std::string& layoutText(size_t layout) {
    static std::string texts[3];
    if (texts[layout].empty()) texts[layout] = hexRows(kSide, kSide, kLayouts[layout]);
    return texts[layout];
}

const std::string& sampleText() { return layoutText(0); }

std::string writeSample(const std::string& name, int32_t width, int32_t height,
                        const std::string& text) {
    const std::string p = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream out(p, std::ios::binary);
    out << "%!PS-Adobe-3.0 EPSF-3.0\r\n/width " << width << " def\r\n/height " << height
        << " def\r\n/picstr width string def\r\n/dopic {\r\ngsave\r\nwidth height 8\r\n"
        << "[width 0 0 height neg 0 height]\r\n{currentfile picstr readhexstring pop}\r\n"
        << "image\r\ngrestore\r\n} def\r\ndopic\r\n"
        << text << "%%Trailer\r\nshowpage\r\n";
    return p;
}

// The files are made once per run, in the temporary folder.
const std::string& samplePath() {
    static const std::string path =
        writeSample("epsfilt-load-bench.eps", kSide, kSide, sampleText());
    return path;
}

// 64 pixels wide, as many pixels as samplePath's.
enum : int32_t { kNarrowWidth = 64, kNarrowHeight = kSide * kSide / kNarrowWidth };

const std::string& narrowPath() {
    static const std::string path =
        writeSample("epsfilt-load-bench-narrow.eps", kNarrowWidth, kNarrowHeight,
                    hexRows(kNarrowWidth, kNarrowHeight, kLayouts[0]));
    return path;
}

void KernelLoad(benchmark::State& state) {
    krn::Filter filter(filterModulePath());
    if (!filter) {
        state.SkipWithError("no filter module");
        return;
    }
    const std::string& path = samplePath();
    KrnLoadOptions options = {static_cast<int32_t>(state.range(0)), nullptr, nullptr};
    for (auto _ : state) {
        krn::Bitmap bitmap;
        if (filter.load(path, bitmap, &options) != fltSuccess) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap.row(kSide - 1)[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(sampleText().size()) * state.iterations());
}
BENCHMARK(KernelLoad)->RangeMultiplier(4)->Range(4 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

// Range 0: 8000 x 8000; 1: 64 x 1000000. Bytes are those of the file.
void KernelLoadShape(benchmark::State& state) {
    krn::Filter filter(filterModulePath());
    if (!filter) {
        state.SkipWithError("no filter module");
        return;
    }
    const std::string& path = state.range(0) == 0 ? samplePath() : narrowPath();
    for (auto _ : state) {
        krn::Bitmap bitmap;
        if (filter.load(path, bitmap) != fltSuccess) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap.row(bitmap.height() - 1)[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(path)) *
                            state.iterations());
}
BENCHMARK(KernelLoadShape)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Reads each row as it is reported (sums a word of every 64 bytes of it).
struct Follower {
    krn::Bitmap* bitmap;
    int32_t rowsRead;
    uint64_t sum;
};

void followRows(void* context, int32_t rowsDone, int32_t) {
    auto* follower = static_cast<Follower*>(context);
    for (; follower->rowsRead < rowsDone; ++follower->rowsRead) {
        const uint8_t* row = follower->bitmap->row(follower->rowsRead);
        for (int32_t x = 0; x < follower->bitmap->width(); x += 64) follower->sum += row[x];
    }
}

void KernelLoadFollowed(benchmark::State& state) {
    krn::Filter filter(filterModulePath());
    if (!filter) {
        state.SkipWithError("no filter module");
        return;
    }
    const std::string& path = samplePath();
    for (auto _ : state) {
        krn::Bitmap bitmap;
        Follower follower = {&bitmap, 0, 0};
        KrnLoadOptions options = {0, followRows, &follower};
        if (filter.load(path, bitmap, &options) != fltSuccess) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(follower.sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(sampleText().size()) * state.iterations());
}
BENCHMARK(KernelLoadFollowed)->Unit(benchmark::kMillisecond);

// Decodes `height` rows of `width` bytes from the text, each into the same row buffer.
void decodeRows(const std::string& text, int32_t width, int32_t height, std::vector<uint8_t>& row) {
    const auto* input = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<uint32_t>(text.size());
    uint32_t position = 0;
    for (int32_t y = 0; y < height; ++y) {
        uint32_t digits = 0;
        position += decodeHexDigits(input + position, length - position, row.data(),
                                    2 * static_cast<uint32_t>(width), &digits);
    }
    benchmark::DoNotOptimize(row.data());
}

void DecodeInMemory(benchmark::State& state) {
    const std::string& text = layoutText(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> row(kSide);
    for (auto _ : state) decodeRows(text, kSide, kSide, row);
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(DecodeInMemory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Narrow images in the writer's layout, about 16 MB of text each: the row's last digits weigh
// more the shorter the row.
void DecodeNarrowRows(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const int32_t height = (8 << 20) / width;
    const std::string text = hexRows(width, height, kLayouts[0]);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (auto _ : state) decodeRows(text, width, height, row);
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(DecodeNarrowRows)->Arg(30)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
