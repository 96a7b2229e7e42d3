/*
 * Inverts affine matrices through the determinant, refusing those without a usable inverse.
 */
#include "geometry/geometry.hpp"

#include <cmath>

namespace zoror {

std::optional<Matrix> inverse_of(const Matrix& m) {
    const double det = m.a * m.d - m.b * m.c;
    if (!(std::fabs(det) > 1e-300) || !std::isfinite(det)) return std::nullopt;
    const Matrix inv{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                     (m.b * m.e - m.a * m.f) / det};
    // One sum tests all six entries, since any infinity or NaN makes it non-finite.
    if (!std::isfinite(inv.a + inv.b + inv.c + inv.d + inv.e + inv.f)) return std::nullopt;
    return inv;
}

}  // namespace zoror
