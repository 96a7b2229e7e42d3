// Shadings (sh and shading patterns) and tiling patterns.
#include <algorithm>
#include <cmath>

#include "colour.hpp"
#include "filters.hpp"
#include "paint.hpp"

namespace zoror {

void paint_shading(Painter&, const Object&, const Matrix&, const CoverageMask*, double, bool) {}

void paint_pattern(Painter&, const Object&, const CoverageMask&, double) {}

void Painter::shade(std::string_view) {}

}  // namespace zoror
