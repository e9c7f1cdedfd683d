// The filters by kind and by name: checks a filter's parameters and builds it, with its
// predictor when it has one.
#include "epsraster/filters.h"

#include "epsraster/filter_base.h"

namespace epsraster {
namespace {

// One row serves both lookups: names to a kind, and a kind to its display name.
struct FilterName {
    const char* full;
    const char* abbreviated;  // null when inline images have no short name for it
    FilterKind kind;
    const char* display;
};

const FilterName kFilterNames[] = {
    {"ASCIIHexDecode", "AHx", FilterKind::AsciiHex, "ASCIIHex"},
    {"ASCII85Decode", "A85", FilterKind::Ascii85, "ASCII85"},
    {"RunLengthDecode", "RL", FilterKind::RunLength, "RunLength"},
    {"LZWDecode", "LZW", FilterKind::Lzw, "LZW"},
    {"FlateDecode", "Fl", FilterKind::Flate, "Flate"},
    {"DCTDecode", "DCT", FilterKind::Dct, "DCT"},
    {"SubFileDecode", nullptr, FilterKind::SubFile, "SubFile"},
};

// The decoder of LZW or Flate data under its predictor, when the parameters name one.
std::unique_ptr<ByteSource> makePredicted(FilterKind kind, const FilterParameters& parameters,
                                          std::unique_ptr<ByteSource> input, uint64_t limit,
                                          std::string& problem) {
    PredictorShape shape;
    shape.predictor = parameters.predictor;
    shape.colors = parameters.colors;
    shape.bitsPerComponent = parameters.bitsPerComponent;
    shape.columns = parameters.columns;
    // The shape is checked before `predictorInputLimit` computes with it and before any decoder is
    // built.
    problem = checkPredictorShape(shape);
    if (!problem.empty()) return nullptr;
    // `limit` counts the bytes after the predictor. The decoder below it needs a limit of its own,
    // since its output is the predictor's input: PNG rows, for one, carry an extra byte each that
    // names their predictor.
    uint64_t decodedLimit = shape.predictor == 1 ? limit : predictorInputLimit(shape, limit);
    std::unique_ptr<ByteSource> decoder;
    if (kind == FilterKind::Lzw) {
        decoder = makeLzwFilter(std::move(input), decodedLimit, parameters.earlyChange);
        // `makeLzwFilter` reports failure by null alone, so the reason is written here;
        // `makeFlateFilter` is handed `problem` itself.
        if (decoder == nullptr) problem = "out of memory for the LZW decoder";
    } else {
        decoder = makeFlateFilter(std::move(input), decodedLimit, problem);
    }
    // A failed decoder leaves as null with its `problem`; predictor 1 changes nothing, so the bare
    // decoder is the whole filter.
    if (decoder == nullptr || shape.predictor == 1) return decoder;
    return makePredictorFilter(std::move(decoder), shape, limit, problem);
}

}  // namespace

// `input` is held by value, so the caller has given it up even when the result is null.
std::unique_ptr<ByteSource> makeFilter(FilterKind kind, const FilterParameters& parameters,
                                       std::unique_ptr<ByteSource> input, uint64_t outputLimit,
                                       std::string& problem) {
    // The caller may reuse one string over several calls, so an old reason must not outlive a
    // success.
    problem.clear();
    if (input == nullptr) {
        problem = "a filter has no input";
        return nullptr;
    }
    std::unique_ptr<ByteSource> filter;
    // The kinds that `break` have makers that take no `problem`, and share the null check after
    // the switch. The others return straight away, with their reason already set.
    switch (kind) {
        case FilterKind::AsciiHex:
            filter = makeAsciiHexFilter(std::move(input), outputLimit);
            break;
        case FilterKind::Ascii85: filter = makeAscii85Filter(std::move(input), outputLimit); break;
        case FilterKind::RunLength:
            filter = makeRunLengthFilter(std::move(input), outputLimit);
            break;
        case FilterKind::Lzw:
            // Checked here because `makePredicted` looks only at the predictor's four values
            // before passing this one on. The check is in the LZW case alone, so an odd value does
            // not stop a Flate filter, which has no use for it.
            if (parameters.earlyChange != 0 && parameters.earlyChange != 1) {
                problem = "LZWDecode's EarlyChange of " + std::to_string(parameters.earlyChange) +
                          " is neither 0 nor 1";
                return nullptr;
            }
            return makePredicted(kind, parameters, std::move(input), outputLimit, problem);
        case FilterKind::Flate:
            return makePredicted(kind, parameters, std::move(input), outputLimit, problem);
        case FilterKind::Dct: return makeDctFilter(std::move(input), outputLimit, problem);
        case FilterKind::SubFile:
            return makeSubFileFilter(std::move(input), outputLimit, parameters.eodCount,
                                     parameters.eodString, problem);
    }
    if (filter == nullptr) {
        problem = std::string("out of memory for the ") + filterDisplayName(kind) + " decoder";
    }
    return filter;
}

// The match is exact, case included, and `kind` is left as it was when the result is false. The
// null test must come before the second comparison, as a std::string cannot be compared with a
// null pointer.
bool filterKindFromName(const std::string& name, FilterKind& kind) {
    for (const FilterName& entry : kFilterNames) {
        if (name == entry.full || (entry.abbreviated != nullptr && name == entry.abbreviated)) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

// The result points to a string literal, so it stays valid and must not be freed. A kind with no
// row gives "unknown", never null.
const char* filterDisplayName(FilterKind kind) {
    for (const FilterName& entry : kFilterNames) {
        if (entry.kind == kind) return entry.display;
    }
    return "unknown";
}

}  // namespace epsraster
