// Decoding speed of hexadecimal samples, in MB/s of hex input:
// - KernelLoad: an 8000 x 8000 8-bit file in the writer's layout (lines of 120 digits, CR LF)
//   loaded through the kernel's application API and the built module, with the read chunk size
//   as the parameter (4 KiB to 4 MiB); includes the kernel's file reads and row copies;
// - DecodeInMemory: the decoder alone over 8000 x 8000 samples held in memory, in three layouts:
//   0 the writer's (120 upper-case digits and CR LF, each row ending its last line), 1 lines of 78
//   digits and LF running on across rows (rows end mid-line), 2 the same with 64 lower-case digits;
// - DecodeNarrowRows: the decoder alone over images 30, 100 and 1000 pixels wide.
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

// The file is made once per run, in the temporary folder.
const std::string& samplePath() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / "epsfilt-load-bench.eps").string();
        const std::string side = std::to_string(kSide);
        std::ofstream out(p, std::ios::binary);
        out << "%!PS-Adobe-3.0 EPSF-3.0\r\n/width " << side << " def\r\n/height " << side
            << " def\r\n/picstr width string def\r\n/dopic {\r\ngsave\r\nwidth height 8\r\n"
            << "[width 0 0 height neg 0 height]\r\n{currentfile picstr readhexstring pop}\r\n"
            << "image\r\ngrestore\r\n} def\r\ndopic\r\n"
            << sampleText() << "%%Trailer\r\nshowpage\r\n";
        return p;
    }();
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
