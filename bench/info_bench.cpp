// Recognition speed of fltInfo in MB/s of PostScript text, on a large file that draws only
// vector graphics: 400 definitions, then many short drawing lines, and no image operator, so
// that every line is read and searched. Through the kernel's application API and the built
// module.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/status.h"
#include "kernel/app.hpp"
#include "module_path.h"

namespace {

enum : int32_t { kDefinitions = 400 };

std::string drawingFile(int32_t lines) {
    std::ostringstream out;
    out << "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 612 792\r\n";
    for (int32_t i = 0; i < kDefinitions; ++i) out << "/p" << i << " {" << i << " 2 mul} def\r\n";
    for (int32_t i = 0; i < lines; ++i) {
        out << (i % 97) << ' ' << (i % 89) << " moveto " << (i % 83) << ' ' << (i % 79)
            << " lineto p" << (i % kDefinitions) << " setgray stroke\r\n";
    }
    out << "showpage\r\n";
    return out.str();
}

void DescribeDrawing(benchmark::State& state) {
    krn::Filter filter(filterModulePath());
    if (!filter) {
        state.SkipWithError("no filter module");
        return;
    }
    const std::string text = drawingFile(static_cast<int32_t>(state.range(0)));
    const std::string path =
        (std::filesystem::temp_directory_path() / "epsfilt-info-bench.eps").string();
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        FileDescription description;
        if (filter.describe(path, description) != fltNotRecognized) {
            state.SkipWithError("unexpected result");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
    std::filesystem::remove(path);
}
// 2000000 lines make some 92 MB, the size the speed goal is set for; the three sizes show
// whether the time grows with the file and nothing else.
BENCHMARK(DescribeDrawing)->Arg(10000)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
