// The built-in glyph set: 95 geometric glyphs for printable ASCII, each made
// of a few filled shapes, drawn for every font of six familiar families.
// No font program is ever read.
#pragma once

#include <array>
#include <string_view>

#include <vector>

#include "geometry/geometry.hpp"
#include "syntax/object.hpp"

namespace zoror {

// Glyph units: 1000 per unit of text space, baseline at y = 0.
struct Glyph {
    double advance = 0;
    std::vector<Path> contours;  // each flattened and filled on its own
    // Bounds of every segment point and control point, so of the whole
    // outline; empty glyphs keep min > max.
    Point min{1, 1};
    Point max{0, 0};
};

// Index 0 to 94 for the codes 32 to 126.
struct GlyphSet {
    std::array<Glyph, 95> glyphs;
};

// The one glyph set, built on first use and never changed.
const GlyphSet& glyph_set();

// Whether a font name (BaseFont, or the resource name) is of a family the
// glyph set stands in for: Helvetica, Arial, Times, Courier, Symbol, ZapfDingbats.
bool glyph_set_family(std::string_view name);

// The shapes glyphs are built from, one contour each, in glyph units; angles
// in degrees, counter-clockwise from the x axis.
Path bar(double x0, double y0, double x1, double y1, double width);
Path box(double x0, double y0, double x1, double y1);
// Cubic pieces of at most 90 degrees; nothing when r <= 0 or the sweep is 0.
void append_arc(Path& path, double cx, double cy, double r, double a0, double a1);
Path band(double cx, double cy, double outer, double inner, double a0, double a1);
Path disc(double cx, double cy, double r);
// Two circles in one contour: an annulus under the even-odd fill.
Path ring(double cx, double cy, double outer, double inner);

}  // namespace zoror
