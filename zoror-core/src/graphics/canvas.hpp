// The RGBA canvas pages are drawn into, and the affine matrix.
#pragma once

#include <cstdint>
#include <vector>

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

// [a b c d e f] maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// A × B: applies A first, then B.
inline Matrix multiply(const Matrix& A, const Matrix& B) {
    return Matrix{A.a * B.a + A.b * B.c,       A.a * B.b + A.b * B.d,
                  A.c * B.a + A.d * B.c,       A.c * B.b + A.d * B.d,
                  A.e * B.a + A.f * B.c + B.e, A.e * B.b + A.f * B.d + B.f};
}

}  // namespace zoror
