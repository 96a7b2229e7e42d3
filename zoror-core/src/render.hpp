// The page rasterizer: executes a page's operation lists against a graphics
// state into an RGBA canvas. Paths are flattened to polygons and filled with
// a non-antialiased even-odd scanline filler; strokes are one filled
// quadrilateral per segment; text goes through the built-in glyph set.
//
// Text drawing lives in glyphs.hpp, which declares, against the types here:
//   // The glyph set when the Tf name maps to a known family, else null.
//   // `resources` is the page's resolved Resources dictionary (null if none).
//   const GlyphSet* select_font(const Dictionary* resources, Document& doc,
//                               std::string_view name);
//   // Draws `bytes` with state.font (nothing when null) and advances
//   // state.text_matrix.
//   void draw_string(Canvas& canvas, GraphicsState& state, double scale,
//                    ByteView bytes);
// `GlyphSet` is defined there as a struct.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "canvas.hpp"
#include "document.hpp"

namespace zoror {

struct GlyphSet;
struct Font;

// Packed RGBA: red in the lowest byte, alpha in the highest (memory order R, G, B, A).
using Colour = std::uint32_t;
inline constexpr Colour opaque_black = 0xFF000000u;

struct Point {
    double x = 0;
    double y = 0;
};

// Path segments in user-space (or glyph-unit) coordinates.
struct MoveTo {
    Point p;
};
struct LineTo {
    Point p;
};
struct CurveTo {
    Point c1, c2, end;
};
struct ClosePath {};
using PathSegment = std::variant<MoveTo, LineTo, CurveTo, ClosePath>;
using Path = std::vector<PathSegment>;

// A list of points; as a polygon (device pixels) its edges are the
// consecutive pairs, with no implicit closing edge.
using Polyline = std::vector<Point>;

// Copied whole by q and Q. The path is not part of it.
struct GraphicsState {
    Matrix ctm;
    double line_width = 1;
    Matrix text_matrix;       // Tm
    Matrix text_line_matrix;  // Tlm
    double font_size = 12;
    double leading = 0;
    double horizontal_scaling = 100;  // percent
    double char_spacing = 0;
    double word_spacing = 0;
    double text_rise = 0;
    const GlyphSet* font = nullptr;  // the built-in glyph set, or null for none
    const Font* pdf_font = nullptr;  // the Tf font as loaded by the font unit
    std::int32_t render_mode = 0;    // Tr
    std::string font_name;           // the resource name given to Tf
    Colour fill = opaque_black;
    Colour stroke = opaque_black;
};

// The page at `scale` pixels per PDF unit, every content stream drawn.
// The canvas is ceil(max(w·s, 1)) × ceil(max(h·s, 1)) from the MediaBox
// extent; when that exceeds max_canvas_pixels the scale is lowered until it
// fits. An out-of-range page index gives a 1 × 1 white canvas.
Canvas render_page(Document& doc, std::size_t page_index, double scale);

// Pixel budget of one rendered page: 64 Mi pixels (256 MiB of RGBA, plus
// a few copies of that while its PNG is assembled) keeps a render well inside the 4 GiB of
// the WebAssembly module, and an A0 page at 200 % (4768 × 6740) fits whole.
inline constexpr std::uint64_t max_canvas_pixels = std::uint64_t(64) << 20;

struct CanvasSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    double scale = 0;  // the scale actually used (lowered when capped)
};
// Canvas dimensions for a page of width × height units at `scale`, capped.
CanvasSize canvas_size(double width, double height, double scale);

// (x, y) through `m`.
inline Point transform(const Matrix& m, Point p) {
    return Point{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}
// A user-space point through the CTM, then to pixels: X = x'·s, Y = H − y'·s.
inline Point to_device(const Matrix& ctm, double scale, double canvas_height, Point p) {
    const Point user = transform(ctm, p);
    return Point{user.x * scale, canvas_height - user.y * scale};
}

// Every emitted polyline is closed (its first point repeated when needed);
// a move does not start a new polyline. Curves are subdivided until flat
// within `tolerance`, at most max_curve_depth halvings deep.
std::vector<Polyline> flatten_path(std::span<const PathSegment> path, double tolerance);

// 12 halvings (4096 pieces) leave a curve within half a pixel unless it
// bows out by millions of pixels; the bound is what ends curves through
// huge or non-finite coordinates, which never meet the tolerance.
inline constexpr int max_curve_depth = 12;

// Paints the union of `polygons` (device pixels) by the even-odd rule:
// on row j the sample line y = j + 0.5; pixel i is painted when
// ceil(xa) <= i < floor(xb) for a crossing pair (xa, xb).
void fill_polygons(Canvas& canvas, std::span<const Polyline> polygons, Colour colour);

}  // namespace zoror
