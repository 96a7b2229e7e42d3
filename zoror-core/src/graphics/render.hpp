// The page rasterizer: runs a page's content streams, one sequence,
// against a graphics state into an RGBA canvas. The CTM maps user space
// straight to device pixels (rows from the top); every fill goes through
// raster.hpp's anti-aliased fill_path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/document.hpp"
#include "graphics/canvas.hpp"
#include "graphics/graphics_state.hpp"

namespace zoror {

// The page at `scale` pixels per PDF unit: its content streams as one
// sequence, then its annotations' appearances. The canvas covers the
// CropBox (within the MediaBox) turned by Rotate, ceil(max(w·s, 1)) ×
// ceil(max(h·s, 1)); when that exceeds max_canvas_pixels the scale is
// lowered until it fits. An out-of-range page index gives a 1 × 1 white
// canvas.
// Skipped content and the document's own warnings go to `warnings` when given.
Canvas render_page(Document& doc, std::size_t page_index, double scale,
                   std::vector<std::string>* warnings = nullptr);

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

// Default user space to pixels for a page: the visible box (CropBox within
// MediaBox) at `scale`, turned clockwise by `rotate` degrees (a multiple of
// 90), rows from the top.
struct PageGeometry {
    Matrix to_device;
    CanvasSize size;
    double width = 0, height = 0;  // the turned visible box, in PDF units
};
PageGeometry page_geometry(const Page& page, double scale);

}  // namespace zoror
