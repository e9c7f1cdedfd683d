// The command's raster reader on an RGB picture of 1000, 2000 and 4000 pixels a side, in three
// forms: hexadecimal read by a readhexstring procedure, ASCII85 over Flate, and ASCII85 over DCT
// (JPEG), against Ghostscript rendering the same file at one device pixel a sample, and the
// libraries' own floors: zlib's (and libdeflate's, when the build has it) inflate and libjpeg's
// decoding of the same data, from memory into a buffer. The files
// are made once, in a private temporary folder, before the first benchmark. The goal is ten
// times Ghostscript's speed or better, and time linear in the file's size (the complexity line
// fits N, the file's bytes).
//
//   build/bench/bin/raster_bench --benchmark_filter=4000
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <jpeglib.h>
#if RASTER_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "epsraster/epsraster.h"
#include "epsraster/filters.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Form { kHex, kAscii85Flate, kAscii85Dct };
const char* const kFormNames[] = {"hex", "ASCII85+Flate", "ASCII85+DCT"};

// A photograph's worth of work for the codecs: smooth gradients with noise in them.
Bytes pictureSamples(int side) {
    Bytes samples(static_cast<size_t>(side) * side * 3);
    uint32_t state = 12345;
    size_t at = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            state = state * 1103515245u + 12345u;
            int noise = static_cast<int>(state >> 28) - 8;
            samples[at++] = static_cast<uint8_t>((x * 255 / side + noise) & 255);
            samples[at++] = static_cast<uint8_t>((y * 255 / side + noise) & 255);
            samples[at++] = static_cast<uint8_t>(((x + y) * 127 / side + noise) & 255);
        }
    }
    return samples;
}

std::string hexLines(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2 + bytes.size() / 36 + 2);
    for (size_t at = 0; at < bytes.size(); ++at) {
        text += digits[bytes[at] >> 4];
        text += digits[bytes[at] & 15];
        if (at % 36 == 35) text += '\n';
    }
    return text + "\n";
}

std::string ascii85Lines(const Bytes& bytes) {
    std::string text;
    text.reserve(bytes.size() * 5 / 4 + bytes.size() / 60 + 8);
    size_t column = 0;
    for (size_t at = 0; at < bytes.size(); at += 4) {
        size_t count = bytes.size() - at < 4 ? bytes.size() - at : 4;
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | (i < count ? bytes[at + i] : 0);
        if (count == 4 && value == 0) {
            text += 'z';
            ++column;
        } else {
            char group[5];
            for (int i = 4; i >= 0; --i, value /= 85)
                group[i] = static_cast<char>('!' + value % 85);
            text.append(group, count + 1);
            column += count + 1;
        }
        if (column >= 75) {
            text += '\n';
            column = 0;
        }
    }
    return text + "~>\n";
}

Bytes deflated(const Bytes& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Bytes out(size);
    compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6);
    out.resize(size);
    return out;
}

Bytes jpegOf(const Bytes& samples, int side) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = static_cast<JDIMENSION>(side);
    info.image_height = static_cast<JDIMENSION>(side);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() +
                                            static_cast<size_t>(info.next_scanline) * side * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes jpeg(memory, memory + size);
    free(memory);
    return jpeg;
}

struct Input {
    std::string path;
    int64_t fileBytes = 0;
    size_t dataAt = 0;  // where the image's data start in the file
    std::string text;
    Bytes payload;  // the Flate or DCT data before ASCII85
};

// The private folder of the files, made on first use and removed by main.
std::string& folder() {
    static std::string made;
    if (made.empty()) {
        char pattern[] = "/tmp/raster_bench.XXXXXX";
        const char* name = mkdtemp(pattern);
        if (name != nullptr) made = name;
    }
    return made;
}

Input makeInput(Form form, int side) {
    Bytes samples = pictureSamples(side);
    std::string w = std::to_string(side);
    std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + w + " " + w +
                       "\n%%EndComments\n" + w + " " + w + " scale\n";
    std::string data;
    Bytes payload;
    if (form == kHex) {
        head += "/picstr " + std::to_string(side * 3) + " string def\n" + w + " " + w + " 8 [" + w +
                " 0 0 -" + w + " 0 " + w +
                "]\n{ currentfile picstr readhexstring pop } false 3 colorimage\n";
        data = hexLines(samples);
    } else {
        std::string filter = form == kAscii85Flate ? "/FlateDecode" : "/DCTDecode";
        head += "/DeviceRGB setcolorspace\n<< /ImageType 1 /Width " + w + " /Height " + w +
                " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [" + w + " 0 0 -" + w +
                " 0 " + w + "]\n/DataSource currentfile /ASCII85Decode filter " + filter +
                " filter >> image\n";
        payload = form == kAscii85Flate ? deflated(samples) : jpegOf(samples, side);
        data = ascii85Lines(payload);
    }
    Input input;
    input.payload = std::move(payload);
    input.text = head + data + "showpage\n%%EOF\n";
    input.dataAt = head.size();
    input.path = folder() + "/" + w + "-" + std::to_string(form) + ".eps";
    FILE* file = fopen(input.path.c_str(), "wb");
    if (file != nullptr) {
        fwrite(input.text.data(), 1, input.text.size(), file);
        fclose(file);
    }
    input.fileBytes = static_cast<int64_t>(input.text.size());
    return input;
}

const Input& inputFor(Form form, int side) {
    static std::map<std::pair<int, int>, Input> inputs;
    auto key = std::make_pair(static_cast<int>(form), side);
    auto found = inputs.find(key);
    if (found == inputs.end()) found = inputs.emplace(key, makeInput(form, side)).first;
    return found->second;
}

// The image's data through the form's filters alone, as the reader's decoder pulls them.
void BM_Filters(benchmark::State& state, Form form) {
    int side = static_cast<int>(state.range(0));
    const Input& input = inputFor(form, side);
    const uint64_t samples = static_cast<uint64_t>(side) * side * 3;
    Bytes buffer(1 << 16);
    for (auto _ : state) {
        std::string problem;
        auto source = epsraster::makeMemorySource(
            reinterpret_cast<const uint8_t*>(input.text.data()) + input.dataAt,
            input.text.size() - input.dataAt);
        epsraster::FilterKind first =
            form == kHex ? epsraster::FilterKind::AsciiHex : epsraster::FilterKind::Ascii85;
        uint64_t firstLimit = form == kHex ? samples : UINT64_MAX;
        auto chain = epsraster::makeFilter(first, epsraster::FilterParameters(), std::move(source),
                                           firstLimit, problem);
        if (form != kHex) {
            chain = epsraster::makeFilter(
                form == kAscii85Flate ? epsraster::FilterKind::Flate : epsraster::FilterKind::Dct,
                epsraster::FilterParameters(), std::move(chain), samples, problem);
        }
        uint64_t total = 0;
        int64_t count;
        while (chain != nullptr && (count = chain->read(buffer.data(), buffer.size())) > 0) {
            total += static_cast<uint64_t>(count);
        }
        if (total != samples) state.SkipWithError("the data did not decode whole");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * input.fileBytes);
    state.SetComplexityN(input.fileBytes);
}

// The whole reader: the file read, its text evaluated, its image decoded into the picture.
void BM_Reader(benchmark::State& state, Form form) {
    int side = static_cast<int>(state.range(0));
    const Input& input = inputFor(form, side);
    for (auto _ : state) {
        epsraster::Description description;
        epsraster::Picture picture;
        std::string problem =
            epsraster::readRasterFile(input.path, epsraster::Limits(), description, picture);
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            break;
        }
        benchmark::DoNotOptimize(picture.samples.data());
    }
    state.SetBytesProcessed(state.iterations() * input.fileBytes);
    state.SetComplexityN(input.fileBytes);
}

// The library's own floor: zlib inflating the Flate data (before ASCII85) into a buffer of the
// image's size in one call, or libjpeg decoding the JPEG from memory, a row at a time, into one.
// What a reader of these data cannot go below with the library.
void BM_ZlibFloor(benchmark::State& state) {
    int side = static_cast<int>(state.range(0));
    const Input& input = inputFor(kAscii85Flate, side);
    Bytes out(static_cast<size_t>(side) * side * 3);
    for (auto _ : state) {
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) {
            state.SkipWithError("zlib cannot start");
            break;
        }
        stream.next_in = const_cast<Bytef*>(input.payload.data());
        stream.avail_in = static_cast<uInt>(input.payload.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        int status = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (status != Z_STREAM_END) state.SkipWithError("the Flate data did not inflate whole");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * input.fileBytes);
    state.SetComplexityN(input.fileBytes);
}

#if RASTER_BENCH_LIBDEFLATE
// The same with libdeflate, which inflates a whole buffer at once (not a stream).
void BM_LibdeflateFloor(benchmark::State& state) {
    int side = static_cast<int>(state.range(0));
    const Input& input = inputFor(kAscii85Flate, side);
    Bytes out(static_cast<size_t>(side) * side * 3);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t given = 0;
        if (decompressor == nullptr ||
            libdeflate_zlib_decompress(decompressor, input.payload.data(), input.payload.size(),
                                       out.data(), out.size(), &given) != LIBDEFLATE_SUCCESS ||
            given != out.size()) {
            state.SkipWithError("libdeflate did not inflate the data whole");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
    state.SetBytesProcessed(state.iterations() * input.fileBytes);
    state.SetComplexityN(input.fileBytes);
}
#endif

void BM_JpegFloor(benchmark::State& state) {
    int side = static_cast<int>(state.range(0));
    const Input& input = inputFor(kAscii85Dct, side);
    const size_t rowBytes = static_cast<size_t>(side) * 3;
    Bytes out(rowBytes * static_cast<size_t>(side));
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, input.payload.data(), static_cast<unsigned long>(input.payload.size()));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out.data() + static_cast<size_t>(info.output_scanline) * rowBytes;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * input.fileBytes);
    state.SetComplexityN(input.fileBytes);
}

// Ghostscript rendering the same file at one device pixel a sample, its picture thrown away.
void BM_Ghostscript(benchmark::State& state, Form form) {
    int side = static_cast<int>(state.range(0));
    const Input& input = inputFor(form, side);
    std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g" +
                          std::to_string(side) + "x" + std::to_string(side) +
                          " -sOutputFile=/dev/null '" + input.path + "' > /dev/null 2>&1";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("Ghostscript failed (is it installed?)");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * input.fileBytes);
    state.SetComplexityN(input.fileBytes);
}

}  // namespace

// Each form is a family of its own, so that the complexity line fits one form's sizes.
int main(int argc, char** argv) {
    for (Form form : {kHex, kAscii85Flate, kAscii85Dct}) {
        std::string name = kFormNames[form];
        benchmark::RegisterBenchmark(("Filters/" + name).c_str(), BM_Filters, form)
            ->Arg(1000)
            ->Arg(2000)
            ->Arg(4000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Complexity(benchmark::oN);
        benchmark::RegisterBenchmark(("Reader/" + name).c_str(), BM_Reader, form)
            ->Arg(1000)
            ->Arg(2000)
            ->Arg(4000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Complexity(benchmark::oN);
        benchmark::RegisterBenchmark(("Ghostscript/" + name).c_str(), BM_Ghostscript, form)
            ->Arg(1000)
            ->Arg(2000)
            ->Arg(4000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2)
            ->Complexity(benchmark::oN);
    }
    // The libraries' floors, the two encoded forms' data decoded alone.
    std::vector<std::pair<const char*, void (*)(benchmark::State&)>> floors = {
        {"Floor/ASCII85+Flate/zlib", BM_ZlibFloor},
#if RASTER_BENCH_LIBDEFLATE
        {"Floor/ASCII85+Flate/libdeflate", BM_LibdeflateFloor},
#endif
        {"Floor/ASCII85+DCT/libjpeg", BM_JpegFloor},
    };
    for (const auto& floor : floors) {
        benchmark::RegisterBenchmark(floor.first, floor.second)
            ->Arg(1000)
            ->Arg(2000)
            ->Arg(4000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Complexity(benchmark::oN);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (getenv("RASTER_BENCH_KEEP") != nullptr) return 0;  // the files stay, for a look
    if (!folder().empty()) {
        std::string command = "rm -rf '" + folder() + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", folder().c_str());
    }
    return 0;
}
