// How an image stands on the page. PostScript maps the image's samples to the page through the
// inverse of its image matrix and then the transform in force; the product decides whether the
// stored rows are drawn top first or bottom first, mirrored, or turned a quarter. Only the eight
// placements along the axes give a picture of one pixel a sample; any other is refused.
#pragma once

#include <string>

#include "epsraster/epsraster.h"

namespace epsraster {

// Empty and `placement` set, or the reason the image cannot be placed: an image matrix that
// cannot be inverted, a placement with no area, or one that is skewed or rotated off the axes.
std::string placementOf(const Matrix& transform, const Matrix& imageMatrix, Placement& placement);

}  // namespace epsraster
