// DCTDecode through libjpeg: the JPEG is read from the filter's input by a source manager of
// its own, and its samples are given as stored, interleaved, 8 bits each (grey, RGB after the
// JPEG's own colour transform, or CMYK not inverted, as PostScript gives them). Progressive
// JPEGs, which libjpeg holds whole in memory, and frames holding more samples than the output
// limit are refused before any scan is decoded. libjpeg reports errors by a long jump, which
// stays inside the plain functions below: they hold nothing that needs destroying.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <new>
#include <string>

#include "epsraster/filter_base.h"

namespace epsraster {
namespace {

const JOCTET kEndOfImage[2] = {0xff, JPEG_EOI};
constexpr uint8_t kStartOfImage = 0xD8, kStartOfScan = 0xDA, kTemporary = 0x01;

struct DctState {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jmp_buf jump;
    InputReader* input;
    bool inputEnded;  // the input ended before the JPEG did: an end of image was made up
    bool inputFailed;
    char message[JMSG_LENGTH_MAX];
};

DctState& stateOf(j_common_ptr info) { return *static_cast<DctState*>(info->client_data); }

void onError(j_common_ptr info) {
    DctState& state = stateOf(info);
    (*info->err->format_message)(info, state.message);
    longjmp(state.jump, 1);
}

// Warnings that mean samples were lost end the decoding as damage; the others pass. The ones
// that follow a made-up end of image only repeat that the data ended.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    DctState& state = stateOf(info);
    if (state.inputEnded) return;
    switch (info->err->msg_code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION: onError(info); break;
        default: break;
    }
}

void noOutput(j_common_ptr) {}

void startSource(j_decompress_ptr) {}

boolean fillSource(j_decompress_ptr info) {
    DctState& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    InputReader& input = *state.input;
    if (!state.inputEnded && input.refill()) {
        state.source.next_input_byte = input.data();
        state.source.bytes_in_buffer = input.available();
        input.consume(input.available());  // counted back by what libjpeg leaves
        return TRUE;
    }
    state.inputFailed = input.failed();
    state.inputEnded = true;
    state.source.next_input_byte = kEndOfImage;
    state.source.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skipSource(j_decompress_ptr info, long count) {
    DctState& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    if (count <= 0) return;
    size_t left = static_cast<size_t>(count);
    while (left > state.source.bytes_in_buffer) {
        left -= state.source.bytes_in_buffer;
        state.source.bytes_in_buffer = 0;
        fillSource(info);
        if (state.inputEnded) return;
    }
    state.source.next_input_byte += left;
    state.source.bytes_in_buffer -= left;
}

void endSource(j_decompress_ptr) {}

// Each returns false when libjpeg reported an error, with state.message saying which.
bool createDecompress(DctState& state) {
    if (setjmp(state.jump)) return false;
    jpeg_create_decompress(&state.info);
    state.info.src = &state.source;
    return true;
}

enum class HeaderOutcome { Read, Refused, Damaged };

HeaderOutcome refusedFrame(DctState& state, const JpegFrame& frame, uint64_t limit) {
    std::string problem = jpegFrameProblem(frame, limit);
    if (problem.empty()) return HeaderOutcome::Read;
    snprintf(state.message, sizeof state.message, "%s", problem.c_str());
    return HeaderOutcome::Refused;
}

HeaderOutcome readHeader(DctState& state, uint64_t limit) {
    if (setjmp(state.jump)) {
        if (state.errors.msg_code != JERR_BAD_PRECISION) return HeaderOutcome::Damaged;
        JpegFrame frame;
        frame.precision = state.errors.msg_parm.i[0];
        return refusedFrame(state, frame, limit);
    }
    jpeg_read_header(&state.info, TRUE);
    jpeg_decompress_struct& info = state.info;
    JpegFrame frame;
    frame.width = info.image_width;
    frame.height = info.image_height;
    frame.components = info.num_components;
    frame.precision = info.data_precision;
    frame.progressive = info.progressive_mode != 0;
    HeaderOutcome outcome = refusedFrame(state, frame, limit);
    if (outcome != HeaderOutcome::Read) return outcome;
    int components = info.num_components;
    info.out_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_start_decompress(&state.info);
    return HeaderOutcome::Read;
}

// Decodes up to `rows` rows into `out`; `decoded` counts those that came whole from the data.
bool readRows(DctState& state, uint8_t* out, size_t rowBytes, JDIMENSION rows,
              JDIMENSION& decoded) {
    decoded = 0;
    if (setjmp(state.jump)) return false;
    while (decoded < rows && state.info.output_scanline < state.info.output_height) {
        JSAMPROW row = out + static_cast<size_t>(decoded) * rowBytes;
        if (jpeg_read_scanlines(&state.info, &row, 1) != 1) break;
        if (state.inputEnded) break;  // the row may hold made-up samples
        ++decoded;
    }
    return true;
}

bool finishDecompress(DctState& state) {
    if (setjmp(state.jump)) return false;
    jpeg_finish_decompress(&state.info);
    return true;
}

class DctFilter final : public Filter {
public:
    using Filter::Filter;

    ~DctFilter() override {
        if (created_) jpeg_destroy_decompress(&state_.info);
        delete[] row_;
    }

    bool start(std::string& problem) {
        memset(&state_, 0, sizeof state_);
        state_.info.err = jpeg_std_error(&state_.errors);
        state_.errors.error_exit = onError;
        state_.errors.emit_message = onMessage;
        state_.errors.output_message = noOutput;
        state_.info.client_data = &state_;
        state_.input = &input_;
        state_.source.init_source = startSource;
        state_.source.fill_input_buffer = fillSource;
        state_.source.skip_input_data = skipSource;
        state_.source.resync_to_restart = jpeg_resync_to_restart;
        state_.source.term_source = endSource;
        created_ = true;
        if (!createDecompress(state_)) {
            problem = std::string("the DCT decoder cannot start: ") + state_.message;
            return false;
        }
        return true;
    }

    int64_t inputUsed() const override {
        if (!ended()) return -1;
        int64_t left = state_.inputEnded ? 0 : static_cast<int64_t>(state_.source.bytes_in_buffer);
        return input_.consumed() - left;
    }

private:
    int64_t damaged() {
        if (state_.inputFailed) return fail(input_.inputProblem());
        if (state_.errors.msg_code == JERR_OUT_OF_MEMORY) {
            return fail("out of memory for the DCT decoder");
        }
        return fail(std::string("the DCT data are damaged (") + state_.message + ")");
    }

    bool begin() {
        begun_ = true;
        HeaderOutcome outcome = readHeader(state_, outputLimit());
        if (outcome == HeaderOutcome::Refused) {
            fail(state_.message);
            return false;
        }
        if (outcome == HeaderOutcome::Damaged) {
            damaged();
            return false;
        }
        rowBytes_ = static_cast<size_t>(state_.info.output_width) *
                    static_cast<size_t>(state_.info.output_components);
        row_ = new (std::nothrow) uint8_t[rowBytes_ == 0 ? 1 : rowBytes_];
        if (row_ == nullptr) {
            fail("out of memory for a row of the DCT data");
            return false;
        }
        return true;
    }

    int64_t produce(uint8_t* out, size_t capacity) override {
        if (!begun_ && !begin()) return -1;
        if (rowAt_ < rowFilled_) {
            size_t count = rowFilled_ - rowAt_ < capacity ? rowFilled_ - rowAt_ : capacity;
            memcpy(out, row_ + rowAt_, count);
            rowAt_ += count;
            return static_cast<int64_t>(count);
        }
        if (dataEnded_) return state_.inputFailed ? damaged() : 0;
        if (state_.info.output_scanline >= state_.info.output_height) {
            dataEnded_ = true;
            if (!finishDecompress(state_)) return damaged();
            return state_.inputFailed ? damaged() : 0;
        }
        JDIMENSION decoded = 0;
        size_t given = 0;
        if (capacity >= rowBytes_) {
            size_t rows = capacity / rowBytes_;
            if (rows > 1024) rows = 1024;
            if (!readRows(state_, out, rowBytes_, static_cast<JDIMENSION>(rows), decoded)) {
                return damaged();
            }
            given = static_cast<size_t>(decoded) * rowBytes_;
        } else {
            if (!readRows(state_, row_, rowBytes_, 1, decoded)) return damaged();
            if (decoded == 1) {
                memcpy(out, row_, capacity);
                rowAt_ = capacity;
                rowFilled_ = rowBytes_;
                given = capacity;
            }
        }
        if (state_.inputEnded) {
            dataEnded_ = true;  // the rows after the end of the data are not given
            if (state_.inputFailed && given == 0) return damaged();
        }
        return static_cast<int64_t>(given);
    }

    void finishAtLimit() override {
        if (begun_ && !dataEnded_ && rowAt_ >= rowFilled_ &&
            state_.info.output_scanline >= state_.info.output_height) {
            dataEnded_ = true;
            finishDecompress(state_);  // takes the end of image
        }
    }

    DctState state_;
    bool created_ = false;
    bool begun_ = false;
    bool dataEnded_ = false;
    uint8_t* row_ = nullptr;
    size_t rowBytes_ = 0;
    size_t rowAt_ = 0;
    size_t rowFilled_ = 0;
};

// The frame headers libjpeg decodes: baseline, extended and progressive, Huffman or arithmetic
// coded. It refuses the others (lossless, hierarchical) with its own reason.
bool isFrameMarker(uint8_t marker) {
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}

// Other frame headers end the look: what libjpeg says of them is for the decoding to tell.
bool isOtherFrameMarker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
           !isFrameMarker(marker);
}

uint32_t big16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

}  // namespace

bool findJpegFrame(const uint8_t* bytes, size_t size, JpegFrame& frame) {
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != kStartOfImage) return false;
    size_t at = 2;
    // Each turn passes over two bytes at least.
    while (at < size && bytes[at] == 0xFF) {
        while (at < size && bytes[at] == 0xFF) ++at;  // fill bytes
        if (at >= size) return false;
        uint8_t marker = bytes[at++];
        if (marker == kTemporary || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7)) continue;
        if (marker == kStartOfImage || marker == JPEG_EOI || marker == kStartOfScan ||
            isOtherFrameMarker(marker))
            return false;
        if (size - at < 2) return false;
        size_t length = big16(bytes + at);
        if (length < 2) return false;
        if (isFrameMarker(marker)) {
            if (length < 8 || size - at < 8 || length != 8 + 3 * size_t{bytes[at + 7]})
                return false;
            frame.precision = bytes[at + 2];
            frame.height = big16(bytes + at + 3);
            frame.width = big16(bytes + at + 5);
            frame.components = bytes[at + 7];
            frame.progressive = marker == 0xC2 || marker == 0xCA;
            return frame.width > 0 && frame.height > 0 && frame.width <= JPEG_MAX_DIMENSION &&
                   frame.height <= JPEG_MAX_DIMENSION && frame.components > 0 &&
                   frame.components <= MAX_COMPONENTS;
        }
        if (size - at < length) return false;
        at += length;
    }
    return false;
}

std::string jpegFrameProblem(const JpegFrame& frame, uint64_t limit) {
    if (frame.precision != 8)
        return "the JPEG data hold " + std::to_string(frame.precision) +
               "-bit samples, which DCTDecode does not give";
    if (frame.progressive) return "progressive JPEG data are not read";
    int32_t components = frame.components;
    if (components != 1 && components != 3 && components != 4)
        return "JPEG data of " + std::to_string(components) +
               " components are not an image's colours";
    uint64_t samples = uint64_t{frame.width} * frame.height * static_cast<uint64_t>(components);
    if (samples > limit)
        return "the JPEG data (" + std::to_string(frame.width) + " x " +
               std::to_string(frame.height) + ", " + std::to_string(components) +
               " components) hold more samples than the image";
    return {};
}

std::unique_ptr<ByteSource> makeDctFilter(std::unique_ptr<ByteSource> input, uint64_t limit,
                                          std::string& problem) {
    std::unique_ptr<DctFilter> filter(new (std::nothrow) DctFilter(std::move(input), limit));
    if (filter == nullptr) {
        problem = "out of memory for the DCT decoder";
        return nullptr;
    }
    if (!filter->start(problem)) return nullptr;
    return filter;
}

}  // namespace epsraster
