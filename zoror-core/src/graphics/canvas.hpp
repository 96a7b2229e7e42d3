// The RGBA canvas pages are drawn into, its coverage masks, and colours.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.hpp"

namespace zoror {

// RGBA, 8 bits per channel, rows from the top, initially opaque white.
struct Canvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

inline Canvas make_canvas(std::uint32_t width, std::uint32_t height) {
    return Canvas{width, height,
                  std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0xFF)};
}

// Per-pixel coverage over a box of the canvas it belongs to, 0 (outside) to
// 255 (inside), rows from the top: the clip and soft masks painting goes
// through. Outside the box coverage is 0, so a mask costs its box, not the
// canvas. Read it through coverage_at or box_row.
struct CoverageMask {
    std::uint32_t width = 0;   // the box's size in pixels
    std::uint32_t height = 0;
    std::vector<std::uint8_t> coverage;  // width × height, rows of the box
    std::uint32_t x0 = 0;  // the box's top left pixel on the canvas
    std::uint32_t y0 = 0;
};

inline std::uint8_t coverage_at(const CoverageMask& mask, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t dx = x - mask.x0, dy = y - mask.y0;  // wraps around left of and above the box
    if (dx >= mask.width || dy >= mask.height) return 0;
    return mask.coverage[std::size_t(dy) * mask.width + dx];
}

// The mask's row at canvas row y, indexed from canvas column mask.x0; null
// when the row is outside the box.
inline const std::uint8_t* box_row(const CoverageMask& mask, std::uint32_t y) {
    const std::uint32_t dy = y - mask.y0;
    if (dy >= mask.height || mask.coverage.size() < std::size_t(mask.width) * mask.height) return nullptr;
    return mask.coverage.data() + std::size_t(dy) * mask.width;
}

// Packed RGBA: red in the lowest byte, alpha in the highest (memory order R, G, B, A).
using Colour = std::uint32_t;
inline constexpr Colour opaque_black = 0xFF000000u;

}  // namespace zoror
