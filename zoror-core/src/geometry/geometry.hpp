// Plane geometry every layer draws or measures with: points, affine
// matrices, rectangles and paths. Depends on nothing else of the engine.
#pragma once

#include <optional>
#include <variant>
#include <vector>

namespace zoror {

struct Point {
    double x = 0;
    double y = 0;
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

// (x, y) through `m`.
inline Point transform(const Matrix& m, Point p) {
    return Point{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

// Matrix inverse; null when singular or not finite.
std::optional<Matrix> inverse_of(const Matrix& m);

// A rectangle, normalised so that x0 <= x1, y0 <= y1.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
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

}  // namespace zoror
