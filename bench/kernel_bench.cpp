// The kernel stand-in's read path, in MB/s of file read from the page cache:
// - OneByteReads: krnRead of one byte at a time, as the line reader of fltInfo reads;
// - OneByteReadsWithStepBack: the same with a one-byte step back after every 40 bytes, as the
//   line reader's peek after a closing `def` does;
// - ChunkReads/N: krnRead of N bytes at a time, N from 4 KiB to 4 MiB, into one buffer.
// The whole load by read chunk size is load_bench's KernelLoad.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/kernel_services.h"

namespace {

std::string scratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// A file of `size` bytes of text lines, made once per run.
const std::string& textFile(size_t size) {
    static std::string path;
    if (!path.empty()) return path;
    path = scratchPath("epsfilt-kernel-bench.txt");
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(i % 41 == 40 ? '\n' : 'a' + i % 26);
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

}  // namespace

BENCHMARK(OneByteReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneByteReadsWithStepBack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ChunkReads)
    ->RangeMultiplier(4)
    ->Range(4 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
