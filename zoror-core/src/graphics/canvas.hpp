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

// Per-pixel coverage of the canvas it belongs to, 0 (outside) to 255
// (inside), rows from the top: the clip and soft masks painting goes through.
struct CoverageMask {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> coverage;
};

// Packed RGBA: red in the lowest byte, alpha in the highest (memory order R, G, B, A).
using Colour = std::uint32_t;
inline constexpr Colour opaque_black = 0xFF000000u;

}  // namespace zoror
