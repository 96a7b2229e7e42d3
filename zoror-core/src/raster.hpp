// The painting core everything on a page goes through: paths filled under a
// fill rule, with a constant alpha, inside an optional clip.
#pragma once

#include <span>

#include "render.hpp"

namespace zoror {

enum class FillRule { nonzero, even_odd };

// What one fill paints: an opaque colour (its alpha byte is ignored) laid
// over the canvas with `alpha` (0..1), only where `clip` (null: everywhere)
// lets it through.
struct FillStyle {
    Colour colour = opaque_black;
    double alpha = 1;
    FillRule rule = FillRule::nonzero;
    const CoverageMask* clip = nullptr;
};

// Fills `path` (user or glyph coordinates) mapped through `to_device`
// (those coordinates to device pixels, rows from the top).
void fill_path(Canvas& canvas, std::span<const PathSegment> path, const Matrix& to_device,
               const FillStyle& style);

}  // namespace zoror
