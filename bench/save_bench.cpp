// Writing speed of fltSave in MB/s of output:
// - KernelSave: the whole save through the kernel's application API and the built module,
//   including the kernel's own work (the grey rows its getSaveRow makes from the bitmap);
// - WriterOnly: the writer with a kernel that hands out ready rows, so that the figure is the
//   writer's formatting plus the cost of the file writes;
// - WriterToSink: the same with a write routine that takes the text and drops it, so that the
//   figure is the writer's own work in the process;
// - FormatHexRow: the digit formatting alone, in memory;
// - KernelWriteOnly: the same number of bytes as a save's file, from a ready buffer in writes
//   of the writer's size through the kernel, so that the figure is what this machine's file
//   system and the kernel's writes allow at best.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.hpp"
#include "module_path.h"
#include "pswrite/pswrite.h"

namespace {

std::string outputPath() {
    return (std::filesystem::temp_directory_path() / "epsfilt-save-bench.eps").string();
}

void fillPattern(uint8_t* row, int32_t width, int32_t y) {
    for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
}

// Each save goes to a new file, as a real save does. Saving over the previous iteration's file
// would time the file system's truncation of it, and the wait for its pages still on their way
// to the disk, which no single save pays. The previous file goes with the clock stopped.
class FreshOutputs {
public:
    explicit FreshOutputs(benchmark::State& state) : state_(state) {}
    FreshOutputs(const FreshOutputs&) = delete;
    FreshOutputs& operator=(const FreshOutputs&) = delete;
    ~FreshOutputs() {
        if (!last_.empty()) std::filesystem::remove(last_);
    }

    // Call inside the timed loop.
    const std::string& next() {
        if (!last_.empty()) {
            state_.PauseTiming();
            std::filesystem::remove(last_);
            state_.ResumeTiming();
        }
        last_ = outputPath() + "." + std::to_string(count_++);
        return last_;
    }

    // After the loop: the bytes per second and the size of one file.
    void report() {
        if (last_.empty()) return;
        auto size = static_cast<int64_t>(std::filesystem::file_size(last_));
        state_.SetBytesProcessed(size * static_cast<int64_t>(state_.iterations()));
        state_.counters["file_MB"] = static_cast<double>(size) / 1e6;
    }

private:
    benchmark::State& state_;
    std::string last_;
    int64_t count_ = 0;
};

void KernelSave(benchmark::State& state) {
    auto size = static_cast<int32_t>(state.range(0));
    krn::Filter filter(filterModulePath());
    krn::Bitmap bitmap(size, size, 8);
    if (!filter || !bitmap.hasStorage()) {
        state.SkipWithError("no filter module or no bitmap");
        return;
    }
    for (int32_t y = 0; y < size; ++y) fillPattern(bitmap.row(y), size, y);
    FreshOutputs outputs(state);
    for (auto _ : state) {
        if (filter.save(outputs.next(), bitmap) != fltSuccess) {
            state.SkipWithError("save failed");
            return;
        }
    }
    outputs.report();
}

// A kernel whose working copy is the source itself and whose rows are ready in memory.
struct ReadyRows {
    BitmapDescriptor source;
    BitmapDescriptor working;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> rowBuffer;
};
ReadyRows* ready = nullptr;

int32_t EPS_CALL readyPrepare(BitmapDescriptor*, BitmapDescriptor** working, int32_t, uint32_t*,
                              uint8_t** rowBuffer, int32_t, int32_t, int32_t, void**) {
    *working = &ready->working;
    *rowBuffer = ready->rowBuffer.data();
    return fltSuccess;
}

int32_t EPS_CALL readyFinish(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, void**) {
    return fltSuccess;
}

// Copies the row, as a kernel's getSaveRow does.
int32_t EPS_CALL readyRow(BitmapDescriptor*, BitmapDescriptor* working, uint8_t* rowBuffer,
                          int32_t row, int32_t, uint32_t, int32_t, int32_t) {
    size_t width = static_cast<size_t>(working->width);
    memcpy(rowBuffer, ready->rows.data() + static_cast<size_t>(row) * width, width);
    return fltSuccess;
}

int64_t sunkBytes = 0;

int32_t EPS_CALL sinkWrite(int32_t, const void*, uint32_t count) {
    sunkBytes += count;
    return static_cast<int32_t>(count);
}

// Saves the ready rows `size` x `size`; returns the bytes of output of one save.
// `path` names the file of every save, or is null for a new file each time.
int64_t saveReadyRows(benchmark::State& state, int32_t size, const char* path,
                      FreshOutputs* outputs) {
    ReadyRows rows;
    memset(&rows.source, 0, sizeof rows.source);
    rows.source.width = rows.source.height = size;
    rows.working = rows.source;
    rows.rows.resize(static_cast<size_t>(size) * static_cast<size_t>(size));
    rows.rowBuffer.resize(static_cast<size_t>(size));
    for (int32_t y = 0; y < size; ++y) {
        fillPattern(rows.rows.data() + static_cast<size_t>(y) * static_cast<size_t>(size), size, y);
    }
    ready = &rows;
    int64_t before = sunkBytes;
    int64_t saves = 0;
    for (auto _ : state) {
        SaveRequest request;
        memset(&request, 0, sizeof request);
        request.fileName = path != nullptr ? path : outputs->next().c_str();
        request.bitmap = &rows.source;
        request.bitsPerPixel = 8;
        request.prepareSave = readyPrepare;
        request.finishSave = readyFinish;
        request.getSaveRow = readyRow;
        if (saveEpsFile(&request) != fltSuccess) {
            state.SkipWithError("save failed");
            break;
        }
        ++saves;
    }
    ready = nullptr;
    return saves > 0 ? (sunkBytes - before) / saves : 0;
}

void WriterOnly(benchmark::State& state) {
    FreshOutputs outputs(state);
    saveReadyRows(state, static_cast<int32_t>(state.range(0)), nullptr, &outputs);
    outputs.report();
}

void WriterToSink(benchmark::State& state) {
    std::string path = outputPath();
    WriteRoutine write = sinkWrite;
    krnExchangeIo(nullptr, nullptr, &write, nullptr, nullptr);
    int64_t size =
        saveReadyRows(state, static_cast<int32_t>(state.range(0)), path.c_str(), nullptr);
    write = nullptr;
    krnExchangeIo(nullptr, nullptr, &write, nullptr, nullptr);
    state.SetBytesProcessed(size * static_cast<int64_t>(state.iterations()));
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
    std::filesystem::remove(path);
}

void FormatHexRow(benchmark::State& state) {
    auto width = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> row(width);
    fillPattern(row.data(), static_cast<int32_t>(width), 1);
    std::vector<char> text(hexRowTextSize(width));
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatHexRow(row.data(), width, text.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) *
                            static_cast<int64_t>(state.iterations()));
}

void KernelWriteOnly(benchmark::State& state) {
    auto size = static_cast<int64_t>(state.range(0));
    // the size of the writer's file for a size x size bitmap
    const int64_t total = static_cast<int64_t>(hexRowTextSize(static_cast<uint32_t>(size))) * size;
    std::vector<char> text(kOutputBufferSize, 'A');
    FreshOutputs outputs(state);
    for (auto _ : state) {
        int32_t handle = krnOpen(outputs.next().c_str(), kOpenCreateFlags, kOpenCreatePermission);
        if (handle < 0) {
            state.SkipWithError("cannot create the file");
            return;
        }
        for (int64_t done = 0; done < total;) {
            auto count = static_cast<uint32_t>(std::min<int64_t>(total - done, kOutputBufferSize));
            if (krnWrite(handle, text.data(), count) != static_cast<int32_t>(count)) {
                state.SkipWithError("write failed");
                krnClose(handle);
                return;
            }
            done += count;
        }
        krnClose(handle);
    }
    outputs.report();
}

}  // namespace

BENCHMARK(KernelSave)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriterOnly)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriterToSink)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FormatHexRow)->Arg(8000);
BENCHMARK(KernelWriteOnly)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
