// Recognition speed of fltInfo in MB/s of PostScript text, on a large file that draws only
// vector graphics: 400 definitions, then many short drawing lines, and no image operator, so
// that every line is read and searched; and on an adversarial drawing whose lines each name
// the head of a long chain of padded definitions leading nowhere, which costs its size only
// when what a fruitless search learnt is kept for every definition it passed. Through the
// kernel's application API and the built module. The name flood is a file of names chosen to
// share one run of an unkeyed FNV-1a index and one passed-name bit with a padding token: it
// costs what a file of plain names of the same shape costs only while the index's hash is
// keyed, which the two forms side by side show.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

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

// `definitions` chained definitions (each names the next, the last names nothing), each padded
// with `pads` tokens that name nothing, then `lines` lines naming the head of the chain. When
// `growing`, the chain is defined from its end and each definition is followed by a line
// naming it: every such line walks the whole chain so far, since each definition added may
// change where it leads; that is the most the search can be made to walk again.
std::string chainedDrawing(int32_t definitions, int32_t pads, int32_t lines, bool growing) {
    std::ostringstream out;
    out << "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 612 792\r\n";
    for (int32_t n = 0; n < definitions; ++n) {
        const int32_t i = growing ? definitions - 1 - n : n;
        out << "/c" << i << ' ';
        if (i + 1 < definitions) {
            out << 'c' << i + 1;
        } else {
            out << "nothing";
        }
        for (int32_t k = 0; k < pads; ++k) out << " p" << k % 10;
        out << " def\r\n";
        if (growing) out << 'c' << i << "\r\n";
    }
    for (int32_t i = 0; i < lines; ++i) out << "c0\r\n";
    out << "showpage\r\n";
    return out.str();
}

uint32_t unkeyedNameHash(const char* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
    return hash;
}

// `count` names of `prefix` and eight digits; unless `plain`, only those whose unkeyed hash
// agrees with "bd"'s in its low 13 bits (some 8192 tries each).
std::vector<std::string> floodNames(char prefix, int32_t count, bool plain) {
    const uint32_t wanted = unkeyedNameHash("bd", 2) & 8191u;
    std::vector<std::string> names;
    char name[16];
    for (uint32_t n = 0; static_cast<int32_t>(names.size()) < count && n < 99999999u; ++n) {
        snprintf(name, sizeof name, "%c%08u", prefix, n);
        if (plain || (unkeyedNameHash(name, 9) & 8191u) == wanted) names.emplace_back(name);
    }
    return names;
}

// "/bc 1 def", then `links` chained definitions each padded with 1650 "bd", then `rounds`
// pairs of a new definition and a line naming the chain's head.
std::string nameFlood(int32_t links, int32_t rounds, bool plain) {
    const std::vector<std::string> chain = floodNames('A', links, plain);
    const std::vector<std::string> fresh = floodNames('T', rounds, plain);
    std::ostringstream out;
    out << "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 612 792\r\n/bc 1 def\r\n";
    for (size_t i = 0; i < chain.size(); ++i) {
        out << '/' << chain[i] << ' ' << (i + 1 < chain.size() ? chain[i + 1] : "nothing");
        for (int32_t k = 0; k < 1650; ++k) out << " bd";
        out << " def\r\n";
    }
    for (const std::string& name : fresh) out << '/' << name << " 1 def\r\n" << chain[0] << "\r\n";
    out << "showpage\r\n";
    return out.str();
}

void describeFileRepeatedly(benchmark::State& state, const std::string& text) {
    krn::Filter filter(filterModulePath());
    if (!filter) {
        state.SkipWithError("no filter module");
        return;
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("epsfilt-info-bench-" + std::to_string(getpid()) + ".eps"))
                                 .string();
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

void DescribeDrawing(benchmark::State& state) {
    describeFileRepeatedly(state, drawingFile(static_cast<int32_t>(state.range(0))));
}
// 2000000 lines make some 92 MB, the size the speed goal is set for; the three sizes show
// whether the time grows with the file and nothing else.
BENCHMARK(DescribeDrawing)->Arg(10000)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond);

void DescribeAdversarialDrawing(benchmark::State& state) {
    describeFileRepeatedly(
        state,
        chainedDrawing(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                       static_cast<int32_t>(state.range(2)), state.range(3) != 0));
}
// 498 definitions of 1600 padding tokens and 100000 lines (some 2.8 MB) took the search a
// quarter of an hour when each line walked the chain again; ten times the lines show the time
// grows with the size alone; the growing chain is the bound the table's growth allows.
BENCHMARK(DescribeAdversarialDrawing)
    ->Args({498, 1600, 100000, 0})
    ->Args({498, 1600, 1000000, 0})
    ->Args({498, 1600, 100000, 1})
    ->Unit(benchmark::kMillisecond);

void DescribeNameFlood(benchmark::State& state) {
    describeFileRepeatedly(
        state, nameFlood(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                         state.range(2) != 0));
}
// 180 links and 300 rounds make some 0.9 MB, which took 15 s with the unkeyed index; half of
// each shows the time grows with the size alone; the plain names are the measure.
BENCHMARK(DescribeNameFlood)
    ->Args({90, 150, 0})
    ->Args({180, 300, 0})
    ->Args({180, 300, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
