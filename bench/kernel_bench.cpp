// The kernel stand-in's read path, in MB/s of file read from the page cache:
// - OneByteReads: krnRead of one byte at a time, as the line reader of fltInfo reads;
// - OneByteReadsWithStepBack: the same with a one-byte step back after every 40 bytes, as the
//   line reader's peek after a closing `def` does;
// - ChunkReads/N: krnRead of N bytes at a time, N from 4 KiB to 4 MiB, into one buffer;
// - LoadByChunk/N: a whole fltLoad of an 8-bit grey EPS file in the writer's layout through the
//   application API, with N as the load request's read chunk size. This is the figure the
//   kernel's default read chunk size is chosen by.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "pswrite/pswrite.h"

namespace {

std::string scratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

std::string filterPath() {
#ifdef _WIN32
    return std::string(EPSFILT_MODULE_DIR) + "/EPSFILT.DLL";
#else
    return std::string(EPSFILT_MODULE_DIR) + "/libepsfilt.so";
#endif
}

// A file of `size` bytes of varied text, made once per name.
const std::string& textFile(size_t size) {
    static std::string path;
    if (!path.empty()) return path;
    path = scratchPath("epsfilt-kernel-bench.txt");
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i % 41 == 40 ? '\n' : 'a' + i % 26);
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(size));
    return path;
}

const size_t kTextSize = 32 << 20;

void OneByteReads(benchmark::State& state) {
    const std::string& path = textFile(kTextSize);
    for (auto _ : state) {
        int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
        uint8_t byte = 0;
        uint32_t sum = 0;
        while (krnRead(handle, &byte, 1) == 1) sum += byte;
        benchmark::DoNotOptimize(sum);
        krnClose(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(kTextSize) * state.iterations());
}

void OneByteReadsWithStepBack(benchmark::State& state) {
    const std::string& path = textFile(kTextSize);
    for (auto _ : state) {
        int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
        uint8_t byte = 0;
        uint32_t sum = 0, count = 0;
        while (krnRead(handle, &byte, 1) == 1) {
            sum += byte;
            if (++count == 40) {
                krnRead(handle, &byte, 1);
                krnSeek(handle, -1, kSeekCurrent);
                count = 0;
            }
        }
        benchmark::DoNotOptimize(sum);
        krnClose(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(kTextSize) * state.iterations());
}

void ChunkReads(benchmark::State& state) {
    const std::string& path = textFile(kTextSize);
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
        while (krnRead(handle, buffer.data(), static_cast<uint32_t>(buffer.size())) > 0) {
            benchmark::DoNotOptimize(buffer.data());
        }
        krnClose(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(kTextSize) * state.iterations());
}

// The writer's own layout of a size x size grey picture, made by the filter's save.
const std::string& greyEps(int32_t size) {
    static std::string path;
    if (!path.empty()) return path;
    path = scratchPath("epsfilt-kernel-bench.eps");
    krn::Filter filter(filterPath());
    krn::Bitmap bitmap(size, size, 8);
    for (int32_t y = 0; y < size; ++y) {
        uint8_t* row = bitmap.row(y);
        for (int32_t x = 0; x < size; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
    if (!filter || filter.save(path, bitmap) != fltSuccess) path.clear();
    return path;
}

void LoadByChunk(benchmark::State& state) {
    const int32_t size = 8000;
    const std::string& path = greyEps(size);
    krn::Filter filter(filterPath());
    if (path.empty() || !filter) {
        state.SkipWithError("no filter module or no input file");
        return;
    }
    KrnLoadOptions options{static_cast<int32_t>(state.range(0)), nullptr, nullptr};
    for (auto _ : state) {
        BitmapDescriptor bitmap{};
        if (krnAppLoad(filter.get(), path.c_str(), &options, &bitmap) != fltSuccess) {
            state.SkipWithError("load failed");
            krnAppReleaseBitmap(&bitmap);
            return;
        }
        krnAppReleaseBitmap(&bitmap);
    }
    state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(path)) *
                            state.iterations());
}

}  // namespace

BENCHMARK(OneByteReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneByteReadsWithStepBack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ChunkReads)->RangeMultiplier(4)->Range(4 << 10, 4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadByChunk)->RangeMultiplier(4)->Range(4 << 10, 4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
