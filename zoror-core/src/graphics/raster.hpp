// The painting core everything on a page goes through: paths filled with
// anti-aliased area coverage under a fill rule, laid over the canvas with a
// constant alpha, only where a clip mask lets them through.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "file/document.hpp"
#include "graphics/canvas.hpp"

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
// (those coordinates to device pixels, rows from the top). Every subpath is
// closed for the fill. Coverage is the exact area of each pixel inside.
void fill_path(Canvas& canvas, std::span<const PathSegment> path, const Matrix& to_device,
               const FillStyle& style);

// The coverage of `path` under `rule` as a mask of width × height,
// multiplied by `clip` when given: what W and W* intersect the clip with.
CoverageMask path_mask(std::uint32_t width, std::uint32_t height,
                       std::span<const PathSegment> path, const Matrix& to_device, FillRule rule,
                       const CoverageMask* clip);

// A mask of width × height letting everything (255) or nothing (0) through.
CoverageMask uniform_mask(std::uint32_t width, std::uint32_t height, std::uint8_t value);

// a · b / 255 per pixel; masks of different sizes give the overlap only.
CoverageMask multiply_masks(const CoverageMask& a, const CoverageMask& b);

// One subpath flattened to device points; `closed` when it ended with h
// (a fill closes every subpath; a stroke only these).
struct Subpath {
    std::vector<Point> points;
    bool closed = false;
};

// Curves are cut into pieces within `tolerance` of the curve (in the
// output space), at most max_curve_pieces each; one whose control points all
// lie outside `cull` (when given) becomes its chord.
std::vector<Subpath> flatten_subpaths(std::span<const PathSegment> path, const Matrix& m,
                                      double tolerance, const Box* cull = nullptr);
inline constexpr int max_curve_pieces = 4096;

// Per-pixel painting for shadings and images: `source(x, y, rgba)` fills
// the colour of pixel (x, y) (R, G, B and an alpha 0..255) for every pixel
// of the row span [x0, x1) where `coverage` (a mask, or null) lets it through;
// the result is laid over the canvas with `alpha`.
using PixelSource = std::function<void(std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                       std::uint8_t* rgba)>;
struct PixelBox {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open, within the canvas
};
void paint_pixels(Canvas& canvas, const PixelBox& box, const CoverageMask* coverage, double alpha,
                  const PixelSource& source);

// The part of `mask` inside `area`, moved so that area's top left is 0, 0:
// the mask as seen by a layer that covers only `area`.
CoverageMask mask_within(const CoverageMask& mask, const PixelBox& area);

// The canvas rectangle a mask can let anything through (all of it for null).
PixelBox mask_bounds(const Canvas& canvas, const CoverageMask* mask);

// Lays `pixel` (R, G, B, A bytes) over the canvas pixel at `dst` with an
// extra weight w (0..255 · 255): source-over on straight (not premultiplied)
// colours, exact for an opaque canvas.
void blend_pixel(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t weight);

}  // namespace zoror
