// Strokes as outlines: a stroked path becomes polygons (segment bodies,
// joins, caps), all wound the same way, for the nonzero fill.
#pragma once

#include <span>
#include <vector>

#include "graphics/raster.hpp"

namespace zoror {

struct StrokeStyle {
    double width = 1;
    int cap = 0;   // 0 butt, 1 round, 2 square
    int join = 0;  // 0 miter, 1 round, 2 bevel
    double miter_limit = 10;
    std::vector<double> dash;  // on, off, ... lengths; empty for solid
    double dash_phase = 0;
};

// The pieces of `lines` the dash pattern leaves on, each open; the lines
// themselves when the pattern is empty, all zero, has a negative length or
// would cut them into more than max_dash_pieces pieces.
std::vector<Subpath> dash_subpaths(std::span<const Subpath> lines, std::span<const double> dash,
                                   double phase);
inline constexpr std::size_t max_dash_pieces = 100000;

// The outline of the stroke of `lines` (dashed first) in their own space;
// round parts are flattened within `tolerance`.
Path stroke_outline(std::span<const Subpath> lines, const StrokeStyle& style, double tolerance);

}  // namespace zoror
