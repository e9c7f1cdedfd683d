// The placement of an image from its matrices (see placement.h).
#include "epsraster/placement.h"

#include <math.h>

namespace epsraster {

namespace {

// A matrix's linear part as columns: (u, v) goes to (xu * u + xv * v, yu * u + yv * v).
struct Linear {
    double xu, xv, yu, yv;
};

bool isFinite(const Matrix& m) {
    return isfinite(m.a) && isfinite(m.b) && isfinite(m.c) && isfinite(m.d);
}

// A coefficient this much smaller than the largest is taken for the zero that rounding missed:
// `90 rotate` leaves cosines of about 1e-16, and no real placement skews by a millionth.
constexpr double kAxisTolerance = 1e-6;

}  // namespace

std::string placementOf(const Matrix& transform, const Matrix& imageMatrix, Placement& placement) {
    if (!isFinite(transform) || !isFinite(imageMatrix)) {
        return "its image is placed by a matrix that is not a number";
    }
    const Matrix& m = imageMatrix;
    double det = m.a * m.d - m.b * m.c;
    if (det == 0 || !isfinite(det)) return "its image matrix cannot be inverted";
    // Sample space to user space: the inverse of the image matrix.
    Linear inverse{m.d / det, -m.c / det, -m.b / det, m.a / det};
    // Then user space to the page: x' = a x + c y, y' = b x + d y.
    const Matrix& t = transform;
    Linear k{t.a * inverse.xu + t.c * inverse.yu, t.a * inverse.xv + t.c * inverse.yv,
             t.b * inverse.xu + t.d * inverse.yu, t.b * inverse.xv + t.d * inverse.yv};
    double largest = fmax(fmax(fabs(k.xu), fabs(k.xv)), fmax(fabs(k.yu), fabs(k.yv)));
    if (!(largest > 0) || !isfinite(largest)) return "its image is drawn with no area";
    auto zero = [&](double v) { return fabs(v) <= largest * kAxisTolerance; };
    Placement p;
    if (zero(k.xv) && zero(k.yu) && !zero(k.xu) && !zero(k.yv)) {
        // Columns along x, rows along y. The page's y grows upwards, so rows whose v grows up
        // the page are drawn bottom first.
        p.mirrorX = k.xu < 0;
        p.mirrorY = k.yv > 0;
    } else if (zero(k.xu) && zero(k.yv) && !zero(k.xv) && !zero(k.yu)) {
        // A quarter turn: stored rows run along x, stored columns along y.
        p.turned = true;
        p.mirrorX = k.xv < 0;
        p.mirrorY = k.yu > 0;
    } else if ((zero(k.xu) || zero(k.yv)) && (zero(k.xv) || zero(k.yu))) {
        return "its image is drawn with no area";
    } else {
        return "its image is drawn skewed or rotated off the page's axes";
    }
    placement = p;
    return {};
}

}  // namespace epsraster
