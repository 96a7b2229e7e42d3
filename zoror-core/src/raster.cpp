/*
 * Maps a path into device space, flattens it into polygons and hands them to fill_polygons in a
 * single opaque colour.
 */
#include "raster.hpp"

namespace zoror {

// Interim filler: whole-pixel even-odd spans through flatten_path; the
// anti-aliased scan converter with both rules, alpha and clip replaces it.
void fill_path(Canvas& canvas, std::span<const PathSegment> path, const Matrix& to_device,
               const FillStyle& style) {
    // Built as a copy, leaving the caller's path unchanged. Mapping a curve's control points is
    // enough, since an affine map of a Bézier curve is the curve of the mapped points.
    Path mapped;
    mapped.reserve(path.size());
    for (const PathSegment& segment : path) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, MoveTo>) mapped.push_back(MoveTo{transform(to_device, s.p)});
                else if constexpr (std::is_same_v<T, LineTo>) mapped.push_back(LineTo{transform(to_device, s.p)});
                else if constexpr (std::is_same_v<T, CurveTo>)
                    mapped.push_back(CurveTo{transform(to_device, s.c1), transform(to_device, s.c2),
                                             transform(to_device, s.end)});
                else mapped.push_back(ClosePath{});
            },
            segment);
    }
    const auto polygons = flatten_path(mapped, 0.25);
    // Setting the top byte discards whatever the colour held there: 0x80336699 becomes 0xFF336699.
    fill_polygons(canvas, polygons, style.colour | 0xFF000000u);
}

}  // namespace zoror
