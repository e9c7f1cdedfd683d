// Pictures drawn in strips (see strips.h).
#include "epsraster/strips.h"

#include <math.h>

#include <new>

#include "epsraster/image_sources.h"
#include "epsraster/placement.h"
#include "host/sizes.h"

namespace epsraster {

namespace {

// Producers compute each strip's offset in whole samples; a thousandth of a sample leaves room
// for offsets written as decimals and nothing for a real gap or overlap.
constexpr double kPlacementTolerance = 1e-3;
// Two strips' sample sizes on the page agree to this fraction of the larger side: the same
// transform, rounded.
constexpr double kScaleTolerance = 1e-6;

struct Point {
    double x = 0, y = 0;
};

// Where the sample-space point (u, v) of `call` lies on the page: through the inverse of its
// image matrix, then its transform. The matrix is invertible: placementOf has said so.
Point onPage(const ImageCall& call, double u, double v) {
    const Matrix& m = call.imageMatrix;
    const Matrix& t = call.transform;
    double det = m.a * m.d - m.b * m.c;
    double du = u - m.tx, dv = v - m.ty;
    double x = (m.d * du - m.c * dv) / det;
    double y = (-m.b * du + m.a * dv) / det;
    return Point{t.a * x + t.c * y + t.tx, t.b * x + t.d * y + t.ty};
}

// A call's samples on the page: the corner of its first sample, and the steps of one column
// and one row.
struct Frame {
    Point origin, column, row;
};

Frame frameOf(const ImageCall& call) {
    Point o = onPage(call, 0, 0), u = onPage(call, 1, 0), v = onPage(call, 0, 1);
    return Frame{o, Point{u.x - o.x, u.y - o.y}, Point{v.x - o.x, v.y - o.y}};
}

bool sameStep(const Point& a, const Point& b, double size) {
    return fabs(a.x - b.x) <= size * kScaleTolerance && fabs(a.y - b.y) <= size * kScaleTolerance;
}

bool sameColour(const ImageCall& a, const ImageCall& b) {
    return a.form == b.form && a.bitsPerComponent == b.bitsPerComponent && a.space == b.space &&
           a.base == b.base && a.highestIndex == b.highestIndex && a.lookup == b.lookup &&
           a.decode == b.decode && a.maskPaintsOnes == b.maskPaintsOnes &&
           a.padChannels == b.padChannels && a.lineInterleaved == b.lineInterleaved;
}

bool sameDataKind(const DataSource& a, const DataSource& b) {
    if (a.kind != b.kind || a.filtersEachCall != b.filtersEachCall ||
        a.filters.size() != b.filters.size())
        return false;
    for (size_t i = 0; i < a.filters.size(); ++i) {
        if (a.filters[i].first != b.filters[i].first) return false;
    }
    return true;
}

// What a strip must be on its own: a program's image with one data source, drawn upright or
// mirrored along the page's axes but not turned.
std::string checkStrip(const ImageCall& call) {
    bool program =
        call.form == ImageCall::Form::Image || call.form == ImageCall::Form::DictionaryImage ||
        call.form == ImageCall::Form::ColorImage || call.form == ImageCall::Form::ImageMask;
    if (!program || !call.strips.empty()) return "an image is not a program's image call";
    if (call.multipleSources || call.sources.size() != 1)
        return "an image has one data source a component";
    if (call.width <= 0 || call.height <= 0) return "an image has no samples";
    Placement placement;
    std::string problem = placementOf(call.transform, call.imageMatrix, placement);
    if (!problem.empty()) return problem;
    if (placement.turned) return "an image is turned a quarter";
    return {};
}

// Whether `call` is like `first` in everything but its height and data, and drawn with the
// same steps on the page.
std::string checkAlike(const ImageCall& first, const Frame& firstFrame, const ImageCall& call,
                       const Frame& frame) {
    if (call.width != first.width) return "its images differ in width";
    if (!sameColour(first, call)) return "its images differ in form, samples or colour";
    if (!sameDataKind(first.sources[0], call.sources[0]))
        return "its images read their data in different ways";
    const Point& u = firstFrame.column;
    const Point& v = firstFrame.row;
    double size = fmax(fmax(fabs(u.x), fabs(u.y)), fmax(fabs(v.x), fabs(v.y)));
    if (!sameStep(frame.column, u, size) || !sameStep(frame.row, v, size))
        return "its images are drawn at different scales or ways up";
    return {};
}

// Whether `frame` begins `rowsBefore` rows after the first strip's first row, in units of the
// first strip's samples: unturned, its columns step along x and its rows along y.
std::string checkFollows(const Frame& first, const Frame& frame, int64_t rowsBefore, int32_t rows) {
    double x = first.origin.x + static_cast<double>(rowsBefore) * first.row.x;
    double y = first.origin.y + static_cast<double>(rowsBefore) * first.row.y;
    double across = (frame.origin.x - x) / first.column.x;
    double along = (frame.origin.y - y) / first.row.y;
    if (!isfinite(across) || !isfinite(along)) return "its images are drawn with no area";
    if (fabs(across) > kPlacementTolerance) return "its images are not one under another";
    if (along > kPlacementTolerance) return "its images leave a gap between them";
    // Wholly before the first strip's first row: the strips go one way, their rows the other.
    if (along + static_cast<double>(rowsBefore) + rows <= kPlacementTolerance)
        return "its images are drawn against the order of their rows";
    if (along < -kPlacementTolerance) return "its images overlap";
    return {};
}

// The samples of the strips in turn.
class StripSequence final : public ByteSource {
public:
    StripSequence(const uint8_t* file, size_t end, const std::vector<Strip>& strips,
                  uint64_t rowBytes)
        : file_(file), end_(end), strips_(strips), rowBytes_(rowBytes) {}

    int64_t read(uint8_t* out, size_t capacity) override {
        if (ended_ != 1) return ended_;
        while (!current_) {
            if (next_ == strips_.size()) return ended_ = 0;
            if (!openNext()) return ended_ = -1;
        }
        size_t want = left_ < capacity ? static_cast<size_t>(left_) : capacity;
        int64_t got = current_->read(out, want);
        if (got <= 0) {
            // A strip that ends before its rows ends the picture there.
            if (got < 0) problem_ = current_->problem();
            return ended_ = got;
        }
        left_ -= static_cast<uint64_t>(got);
        if (left_ == 0) current_.reset();
        return got;
    }

    std::string problem() const override { return problem_; }

private:
    bool openNext() {
        const Strip& strip = strips_[next_++];
        uint64_t rows = strip.rows > 0 ? static_cast<uint64_t>(strip.rows) : 0;
        left_ = saturatingMultiply(rows, rowBytes_);
        if (left_ == 0) return true;
        current_ = openDataSource(file_, end_, strip.source, left_, problem_);
        return current_ != nullptr;
    }

    const uint8_t* file_;
    size_t end_;
    const std::vector<Strip>& strips_;
    uint64_t rowBytes_;
    size_t next_ = 0;
    std::unique_ptr<ByteSource> current_;
    uint64_t left_ = 0;
    int64_t ended_ = 1;  // 1 while data may follow, then 0 (end) or -1 (damaged)
    std::string problem_;
};

}  // namespace

uint64_t recordBytes(const ImageCall& call) {
    uint64_t bytes = sizeof(ImageCall) + call.lookup.size() + call.decode.size() * sizeof(double) +
                     call.formText.size();
    for (const DataSource& source : call.sources) {
        bytes += sizeof(DataSource) + source.literal.size() +
                 source.filters.size() * (sizeof(source.filters[0]) + 32);
        for (const auto& filter : source.filters) bytes += filter.second.eodString.size();
    }
    return bytes;
}

std::string mergeStrips(const std::vector<ImageCall>& calls, ImageCall& picture) {
    if (calls.size() < 2) return "it draws fewer than two images";
    if (calls.size() > kMaxStripCalls) return "it draws more images than the reader keeps";
    std::string problem = checkStrip(calls[0]);
    if (!problem.empty()) return problem;
    const ImageCall& first = calls[0];
    Frame firstFrame = frameOf(first);
    int64_t rows = 0;
    std::vector<Strip> strips;
    strips.reserve(calls.size());
    for (const ImageCall& call : calls) {
        problem = checkStrip(call);
        if (problem.empty()) problem = checkAlike(first, firstFrame, call, frameOf(call));
        if (problem.empty()) problem = checkFollows(firstFrame, frameOf(call), rows, call.height);
        if (!problem.empty()) return problem;
        rows += call.height;
        if (rows > INT32_MAX) return "its images are too tall together";
        strips.push_back(Strip{call.height, call.sources[0]});
    }
    ImageCall merged = first;
    merged.height = static_cast<int32_t>(rows);
    merged.strips = std::move(strips);
    picture = std::move(merged);
    return {};
}

std::unique_ptr<ByteSource> openStripSources(const uint8_t* file, size_t end,
                                             const std::vector<Strip>& strips, uint64_t rowBytes,
                                             std::string& problem) {
    std::unique_ptr<ByteSource> opened(new (std::nothrow)
                                           StripSequence(file, end, strips, rowBytes));
    if (!opened) problem = "out of memory";
    return opened;
}

}  // namespace epsraster
