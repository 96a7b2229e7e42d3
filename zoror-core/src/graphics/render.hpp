// The page rasterizer: executes a page's content streams, one sequence,
// against a graphics state into an RGBA canvas. The CTM maps user space
// straight to device pixels (rows from the top); every fill goes through
// raster.hpp's anti-aliased fill_path.
//
// Text drawing lives in glyphs.hpp, which declares, against the types here:
//   // The glyph set when the Tf name maps to a known family, else null.
//   // `resources` is the current Resources dictionary (null if none).
//   const GlyphSet* select_font(const Dictionary* resources, Document& doc,
//                               std::string_view name);
//   // Draws `bytes` with state.font (nothing when null) and advances
//   // state.text_matrix; paints with fill_style(state) through state.ctm.
//   void draw_string(Canvas& canvas, GraphicsState& state, double scale,
//                    ByteView bytes);
// `GlyphSet` is defined there as a struct.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "graphics/canvas.hpp"
#include "file/document.hpp"

namespace zoror {

struct GlyphSet;
struct ColourSpace;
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

// Copied whole by q and Q. The path is not part of it.
struct GraphicsState {
    Matrix ctm;  // user space to device pixels
    double line_width = 1;
    int line_cap = 0;   // butt, round, square
    int line_join = 0;  // miter, round, bevel
    double miter_limit = 10;
    std::vector<double> dash;  // empty: solid
    double dash_phase = 0;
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
    Colour fill = opaque_black;      // the colours below in RGB, opaque
    Colour stroke = opaque_black;
    double fill_alpha = 1;    // ca
    double stroke_alpha = 1;  // CA
    std::shared_ptr<const ColourSpace> fill_space, stroke_space;  // null: DeviceGray
    std::vector<double> fill_components{0}, stroke_components{0};
    const Object* fill_pattern = nullptr;  // set by scn with a pattern name
    const Object* stroke_pattern = nullptr;
    std::shared_ptr<const CoverageMask> clip;       // W and W* so far; null: everywhere
    std::shared_ptr<const CoverageMask> soft_mask;  // gs SMask; null: none
    std::shared_ptr<const CoverageMask> mask;       // clip × soft mask: what painting goes through
};

// The page at `scale` pixels per PDF unit: its content streams as one
// sequence, then its annotations' appearances. The canvas covers the
// CropBox (within the MediaBox) turned by Rotate, ceil(max(w·s, 1)) ×
// ceil(max(h·s, 1)); when that exceeds max_canvas_pixels the scale is
// lowered until it fits. An out-of-range page index gives a 1 × 1 white
// canvas.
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

// Default user space to pixels for a page: the visible box (CropBox within
// MediaBox) at `scale`, turned clockwise by `rotate` degrees (a multiple of
// 90), rows from the top.
struct PageGeometry {
    Matrix to_device;
    CanvasSize size;
};
PageGeometry page_geometry(const Page& page, double scale);

// Matrix inverse; null when singular or not finite.
std::optional<Matrix> inverse_of(const Matrix& m);

}  // namespace zoror
