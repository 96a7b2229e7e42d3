/*
 * Turns paths into antialiased coverage and blends colour through it. A path is flattened to
 * points, the points become edges cut to the target rectangle, and scan() adds up signed areas in
 * bands of rows and hands finished spans to a sink. fill_path() blends those spans into the
 * canvas, while path_mask() stores them as a mask with its own origin. The remaining functions
 * intersect, crop and measure such masks, or paint per-pixel colours through one. Clipping to the
 * region comes first throughout, since later indexing relies on coordinates already lying inside
 * it.
 */
#include "graphics/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zoror {

namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point lerp(Point a, Point b, double t) { return Point{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return Point{a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

// A cubic lies within the hull of its four points, so when their bounding box misses the box the
// curve does too. The test may say no for a curve that still misses, which only costs extra
// pieces.
bool outside(const Box& box, Point p0, Point p1, Point p2, Point p3) {
    const auto [x0, x1] = std::minmax({p0.x, p1.x, p2.x, p3.x});
    const auto [y0, y1] = std::minmax({p0.y, p1.y, p2.y, p3.y});
    return x1 < box.x0 || x0 > box.x1 || y1 < box.y0 || y0 > box.y1;
}

// Evenly spaced pieces, as many as the second differences ask for: a cubic
// stays within tol of its chords when n² ≥ 3·|Δ²| / (4·tol).
template <class Out>
void flatten_cubic(Point p0, Point p1, Point p2, Point p3, double tolerance, const Box* cull, Out& out) {
    if (cull != nullptr && outside(*cull, p0, p1, p2, p3)) {
        out.push_back(p3);  // off the canvas a chord winds the same
        return;
    }
    // The two second differences of the control points; the longer one bounds how far the curve
    // bends away from its chords.
    const double ax = p0.x - 2 * p1.x + p2.x, ay = p0.y - 2 * p1.y + p2.y;
    const double bx = p1.x - 2 * p2.x + p3.x, by = p1.y - 2 * p2.y + p3.y;
    const double dd = std::sqrt(std::max(ax * ax + ay * ay, bx * bx + by * by));
    // With a tolerance of 0.2 and a second difference of 100 pixels this is sqrt(375), rounded up
    // to 20 pieces.
    double n = std::ceil(std::sqrt(0.75 * dd / tolerance));
    // The negated test also catches NaN. A curve with no bend, or with NaN coordinates, becomes
    // one chord; a tolerance that yields no usable count gets the maximum.
    if (!(n >= 1)) n = std::isnan(dd) || dd == 0 ? 1 : max_curve_pieces;
    n = std::min<double>(n, max_curve_pieces);
    const int pieces = int(n);
    // Only inner points are computed. The start is already in the output, and the end is pushed as
    // given, so that the next segment joins it without a rounding gap.
    for (int i = 1; i < pieces; ++i) out.push_back(cubic_at(p0, p1, p2, p3, double(i) / pieces));
    out.push_back(p3);
}

// Walks `path` through `m` as flattened subpaths: out.push_back(point) for
// each point, out.finish(closed) at the end of each subpath; out.empty()
// tells whether the current subpath has points yet. Nothing is gathered
// here, so a fill of millions of segments holds only its edges.
template <class Out>
void flatten_each(std::span<const PathSegment> path, const Matrix& m, double tolerance, const Box* cull, Out& out) {
    Point cp, start;
    bool has_current = false;
    for (const PathSegment& segment : path) {
        if (auto* move = std::get_if<MoveTo>(&segment)) {
            // A move ends the subpath before it as open. On the first move the sink has no points,
            // and finishing it adds nothing.
            out.finish(false);
            start = cp = transform(m, move->p);
            out.push_back(cp);
            has_current = true;
        } else if (auto* line = std::get_if<LineTo>(&segment)) {
            cp = transform(m, line->p);
            // A line with no current point acts as a move to its end.
            if (!has_current) start = cp, has_current = true;
            out.push_back(cp);
        } else if (auto* curve = std::get_if<CurveTo>(&segment)) {
            const Point end = transform(m, curve->end);
            if (has_current) {
                if (out.empty()) out.push_back(cp);
                flatten_cubic(cp, transform(m, curve->c1), transform(m, curve->c2), end, tolerance, cull, out);
            } else {
                // Without a current point the curve has no start, so its control points are
                // ignored and its end opens the subpath.
                start = end, has_current = true;
                out.push_back(end);
            }
            cp = end;
        } else if (!out.empty()) {
            out.finish(true);
            cp = start;
            // After a close, drawing goes on from the subpath's start, so that point opens the
            // next subpath. If a move or the end of the path follows, the lone point is dropped by
            // both sinks.
            out.push_back(start);
        }
    }
    out.finish(false);
}

// ---- scan conversion ----

struct Line {
    double x0, y0, x1, y1;
};

// Edges in device pixels, clipped to the scanned rectangle: rows above and
// below are cut away, parts left or right are pressed onto the sides, where
// they still wind what lies to their right.
struct EdgeList {
    double left, top, right, bottom;
    std::vector<Line> lines;

    // Horizontal edges wind nothing and are left out. Clamping both ends is right only for a piece
    // that does not cross a side, which add() sees to.
    void press(Point a, Point b) {
        if (a.y == b.y) return;
        lines.push_back({std::clamp(a.x, left, right), a.y, std::clamp(b.x, left, right), b.y});
    }

    void add(Point a, Point b) {
        if (!finite(a) || !finite(b) || a.y == b.y) return;
        if (std::max(a.y, b.y) <= top || std::min(a.y, b.y) >= bottom) return;
        // y is set to the exact boundary instead of being interpolated, so the cut ends exactly on
        // the first or last row edge.
        const auto at_y = [&](double y) { return Point{lerp(a, b, (y - a.y) / (b.y - a.y)).x, y}; };
        Point p = a, q = b;
        if (p.y < top) p = at_y(top);
        else if (p.y > bottom) p = at_y(bottom);
        if (q.y < top) q = at_y(top);
        else if (q.y > bottom) q = at_y(bottom);
        // Interpolating between very large coordinates can overflow even when both ends were
        // finite.
        if (!finite(p) || !finite(q)) return;
        // Where the edge crosses the left and right sides, as fractions of its length. The product
        // is negative only when the ends lie strictly on opposite sides, so the divisor is not
        // zero.
        double ts[2];
        int n = 0;
        for (double side : {left, right})
            if ((p.x - side) * (q.x - side) < 0) ts[n++] = (side - p.x) / (q.x - p.x);
        // The sides are tested left first, but an edge running leftwards meets the right one
        // first; the pieces must follow the edge.
        if (n == 2 && ts[0] > ts[1]) std::swap(ts[0], ts[1]);
        // With sides 0 and 10, an edge from (-5, 0) to (15, 20) is cut at 0.25 and 0.75. It
        // becomes a vertical piece at x = 0 for y 0 to 5, the slope from (0, 5) to (10, 15), and a
        // vertical piece at x = 10 for y 15 to 20. Clamping the whole edge at once would change
        // its slope.
        Point from = p;
        for (int i = 0; i < n; ++i) {
            const Point cut = lerp(p, q, ts[i]);  // press() puts it on the side
            press(from, cut);
            from = cut;
        }
        press(from, q);
    }
};

// Rows accumulated together. The cell buffer holds this many rows whatever the height of the
// shape.
constexpr int band_rows = 16;

// Signed area accumulation: each edge adds, per row it crosses, its share
// of the row's height to the cells it passes and the rest to the cell after;
// a running sum along the row is then the winding coverage of each pixel.
struct Accumulator {
    // The two spare cells take the writes of an edge lying exactly at x = width, which go to cells
    // width and width + 1.
    int width = 0;  // pixels; rows hold width + 2 cells
    std::vector<float> cells;
    // First and last cell touched in each row; a minimum above the maximum means the row is
    // untouched. They spare scan() from summing or clearing whole rows.
    int row_min[band_rows], row_max[band_rows];

    void reset(int w) {
        width = w;
        cells.assign(std::size_t(w + 2) * band_rows, 0.0f);
        std::fill(std::begin(row_min), std::end(row_min), w + 2);
        std::fill(std::begin(row_max), std::end(row_max), -1);
    }

    void touch(int row, int x0, int x1) {
        row_min[row] = std::min(row_min[row], x0);
        row_max[row] = std::max(row_max[row], x1);
    }

    // (x, y) relative to the band; x within [0, width].
    void line(double x0, double y0, double x1, double y1, int rows) {
        // Edges running down add and edges running up subtract, so the two sides of a shape cancel
        // to its right.
        double dir = 1;
        if (y0 > y1) {
            std::swap(x0, x1), std::swap(y0, y1);
            dir = -1;
        }
        if (y1 <= 0 || y0 >= rows) return;
        const double dxdy = (x1 - x0) / (y1 - y0);
        double x = x0;
        double ystart = y0;
        // An edge that began above the band is moved along its slope to row 0, x going with it.
        if (ystart < 0) x -= ystart * dxdy, ystart = 0;
        const double yend = std::min(y1, double(rows));
        const double limit = width;
        for (int y = int(ystart); y < rows && double(y) < yend; ++y) {
            const double dy = std::min(double(y + 1), yend) - std::max(double(y), ystart);
            // Rounding can carry x slightly past a side, and the clamp keeps the cell index within
            // the row.
            const double xnext = std::clamp(x + dxdy * dy, 0.0, limit);
            x = std::clamp(x, 0.0, limit);
            const double d = dy * dir;
            const double xa = std::min(x, xnext), xb = std::max(x, xnext);
            float* row = cells.data() + std::size_t(y) * (width + 2);
            const int xa_floor = int(xa);
            const int xb_ceil = int(std::ceil(xb));
            if (xb_ceil <= xa_floor + 1) {
                // The edge stays within one column here, and xmf is its mean distance from the
                // column's left. From x = 2.25 to 2.75 over a full row, cells 2 and 3 get 0.5
                // each, so the running sum is 0.5 in pixel 2 and 1 from pixel 3 on.
                const double xmf = 0.5 * (x + xnext) - xa_floor;
                row[xa_floor] += float(d - d * xmf);
                row[xa_floor + 1] += float(d * xmf);
                touch(y, xa_floor, xa_floor + 1);
            } else {
                // The edge passes several columns; s is the share of its height spent per pixel of
                // x. a0 and am are the small triangles in the first and last column. From x = 0.5
                // to 2.5 over a full row, s is 0.5, both triangles are 0.0625, and the cells get
                // 0.0625, 0.4375, 0.4375 and 0.0625. The running sum is then 0.0625, 0.5, 0.9375
                // and 1.
                const double s = 1 / (xb - xa);
                const double xaf = xa - xa_floor;
                const double a0 = 0.5 * s * (1 - xaf) * (1 - xaf);
                const double xbf = xb - xb_ceil + 1;
                const double am = 0.5 * s * xbf * xbf;
                row[xa_floor] += float(d * a0);
                if (xb_ceil == xa_floor + 2) {
                    row[xa_floor + 1] += float(d * (1 - a0 - am));
                } else {
                    // a1 is the running sum wanted at the second column, so the part already added
                    // by the first is taken off. Full columns after it rise by s each, and a2 is
                    // the sum reached before the last one.
                    const double a1 = s * (1.5 - xaf);
                    row[xa_floor + 1] += float(d * (a1 - a0));
                    for (int xi = xa_floor + 2; xi < xb_ceil - 1; ++xi) row[xi] += float(d * s);
                    const double a2 = a1 + (xb_ceil - xa_floor - 3) * s;
                    row[xb_ceil - 1] += float(d * (1 - a2 - am));
                }
                // This brings the total for the row to d, so pixels further right see the edge's
                // full winding.
                row[xb_ceil] += float(d * am);
                touch(y, xa_floor, xb_ceil);
            }
            x = xnext;
        }
    }
};

std::uint8_t coverage_byte(float sum, FillRule rule) {
    double a = std::fabs(double(sum));
    if (rule == FillRule::nonzero) {
        a = std::min(a, 1.0);
    } else {
        // Even-odd folds the winding into a wave that rises to 1 and falls back to 0 at 2: a sum
        // of 1.25 gives 0.75, stored as 191.
        a -= 2 * std::floor(a / 2);
        if (a > 1) a = 2 - a;
    }
    return std::uint8_t(a * 255 + 0.5);
}

// Calls sink(y, x0, x1, coverage) for each row span that may be covered;
// coverage[i] belongs to pixel x0 + i. Columns [x_begin, x_end), rows
// [y_begin, y_end).
template <class Sink>
void scan(EdgeList& edges, int x_begin, int x_end, int y_begin, int y_end, FillRule rule, Sink&& sink) {
    std::vector<Line>& lines = edges.lines;
    if (lines.empty() || x_begin >= x_end || y_begin >= y_end) return;
    // Sorting by upper end lets the bands take in edges with one index that only moves forward.
    // The caller's list is reordered.
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return std::min(a.y0, a.y1) < std::min(b.y0, b.y1);
    });
    double low = INFINITY, high = -INFINITY;
    for (const Line& l : lines) low = std::min({low, l.y0, l.y1}), high = std::max({high, l.y0, l.y1});
    const int first = std::max(y_begin, int(std::floor(low)));
    const int end = std::min(y_end, int(std::ceil(high)));
    const int width = x_end - x_begin;
    Accumulator acc;
    acc.reset(width);
    std::vector<std::uint8_t> coverage(std::size_t(width) + 2);
    // Pointers into lines, so the list must not grow or be sorted again while the bands run.
    std::vector<const Line*> active;
    std::size_t next = 0;
    for (int top = first; top < end; top += band_rows) {
        const int rows = std::min(band_rows, end - top);
        while (next < lines.size() && std::min(lines[next].y0, lines[next].y1) < top + rows)
            active.push_back(&lines[next++]);
        // Edges that end at or above this band are done; longer ones stay and are accumulated
        // again in the next band.
        std::erase_if(active, [top](const Line* l) { return std::max(l->y0, l->y1) <= top; });
        for (const Line* l : active) acc.line(l->x0 - x_begin, l->y0 - top, l->x1 - x_begin, l->y1 - top, rows);
        for (int r = 0; r < rows; ++r) {
            const int lo = acc.row_min[r], hi = acc.row_max[r];
            if (lo > hi) continue;
            float* row = acc.cells.data() + std::size_t(r) * (width + 2);
            float sum = 0;
            bool any = false;
            for (int i = lo; i <= hi; ++i) {
                sum += row[i];
                // Cells are cleared as they are read, and the row's range is reset below, so the
                // buffer is ready for the next band without a full wipe.
                row[i] = 0;
                // Cells from width on are the spare ones and belong to no pixel.
                const std::uint8_t c = i < width ? coverage_byte(sum, rule) : 0;
                coverage[i] = c;
                any |= c != 0;
            }
            acc.row_min[r] = width + 2, acc.row_max[r] = -1;
            // Nothing is emitted past the last touched cell: the subpaths are closed, so their
            // winding is back to zero there.
            const int span_end = std::min(hi + 1, width);
            if (any && lo < span_end) sink(top + r, x_begin + lo, x_begin + span_end, coverage.data() + lo);
        }
    }
}

// Edges of every subpath of `path` through `m`, each closed, clipped to `region`.
EdgeList fill_edges(std::span<const PathSegment> path, const Matrix& m, const PixelBox& region) {
    EdgeList edges{double(region.x0), double(region.y0), double(region.x1), double(region.y1), {}};
    // One pixel wider than the region, so a curve is replaced by its chord only when it lies
    // clearly outside.
    const Box cull{edges.left - 1, edges.top - 1, edges.right + 1, edges.bottom + 1};
    // Each subpath's points become edges as they come, closed back to its first.
    struct Sink {
        EdgeList& edges;
        Point first{}, last{};
        std::size_t count = 0;
        bool empty() const { return count == 0; }
        void push_back(Point p) {
            if (count++ == 0) first = p;
            else edges.add(last, p);
            last = p;
        }
        // The closed flag is ignored because a fill closes its subpaths anyway. A single point
        // makes no edge.
        void finish(bool) {
            if (count > 1) edges.add(last, first);
            count = 0;
        }
    } sink{edges};
    flatten_each(path, m, 0.2, &cull, sink);
    return edges;
}

// Rows the pixel buffer really holds, which may be fewer than the canvas declares; painting is
// bounded by this instead of the height.
std::uint32_t usable_rows(const Canvas& canvas) {
    if (canvas.width == 0) return 0;
    return std::uint32_t(std::min<std::uint64_t>(canvas.height, canvas.rgba.size() / 4 / canvas.width));
}

bool empty(const PixelBox& box) { return box.x0 >= box.x1 || box.y0 >= box.y1; }

// The part of the width × height canvas `clip` (null: all of it) can let through.
PixelBox clip_region(std::uint32_t width, std::uint32_t height, const CoverageMask* clip) {
    if (clip == nullptr) return PixelBox{0, 0, width, height};
    // A mask with fewer bytes than its size calls for lets nothing through, so it is never read
    // past its end.
    if (clip->coverage.size() < std::size_t(clip->width) * clip->height) return {};
    // The sums are made in 64 bits, as origin plus width could wrap in 32.
    return PixelBox{clip->x0, clip->y0, std::uint32_t(std::min<std::uint64_t>(width, std::uint64_t(clip->x0) + clip->width)),
                    std::uint32_t(std::min<std::uint64_t>(height, std::uint64_t(clip->y0) + clip->height))};
}

// The pixels the edges can cover within `region`.
PixelBox edge_bounds(const EdgeList& edges, const PixelBox& region) {
    if (edges.lines.empty()) return {};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Line& l : edges.lines) {
        x0 = std::min({x0, l.x0, l.x1}), x1 = std::max({x1, l.x0, l.x1});
        y0 = std::min({y0, l.y0, l.y1}), y1 = std::max({y1, l.y0, l.y1});
    }
    const auto within = [](double v, std::uint32_t lo, std::uint32_t hi) {
        return std::uint32_t(std::clamp(v, double(lo), double(hi)));
    };
    // The ends are exclusive, and the right side takes one column more than the ceiling. Edges
    // spanning x 2.3 to 5.6 and y 1.2 to 3.5 give columns 2 to 7 and rows 1 to 4, if the region
    // allows it.
    return PixelBox{within(std::floor(x0), region.x0, region.x1), within(std::floor(y0), region.y0, region.y1),
                    within(std::ceil(x1) + 1, region.x0, region.x1), within(std::ceil(y1), region.y0, region.y1)};
}

}  // namespace

std::vector<Subpath> flatten_subpaths(std::span<const PathSegment> path, const Matrix& m,
                                      double tolerance, const Box* cull) {
    struct Sink {
        std::vector<Subpath> out;
        Subpath current;
        bool empty() const { return current.points.empty(); }
        void push_back(Point p) { current.points.push_back(p); }
        void finish(bool closed) {
            current.closed = closed;
            // A lone point left open, as after a move that draws nothing, is dropped; a closed one
            // is kept as a single-point subpath.
            if (current.points.size() > 1 || current.closed) out.push_back(std::move(current));
            current = {};
        }
    } sink;
    flatten_each(path, m, tolerance, cull, sink);
    return std::move(sink.out);
}

// weight is a coverage byte times an alpha byte, so 65025 (255 × 255) stands for fully painted.
// Callers keep it in that range.
void blend_pixel(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t weight) {
    const std::uint32_t a = weight * src[3] / 255;  // 0..65025
    if (a == 0) return;
    // On an opaque pixel the alpha stays 255, so whole-number mixing is enough. Painting 255 over
    // 0 at a weight of 32640 gives 128.
    if (dst[3] == 255) {
        if (a >= 65025) {
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
            return;
        }
        for (int k = 0; k < 3; ++k)
            dst[k] = std::uint8_t((dst[k] * (65025 - a) + src[k] * a + 32512) / 65025);
        return;
    }
    const double sa = a / 65025.0, da = dst[3] / 255.0;
    // Combined alpha of source over destination. The colours are mixed by their alpha shares and
    // divided by it again; it cannot be zero, as a zero source share returned earlier.
    const double out = sa + da * (1 - sa);
    for (int k = 0; k < 3; ++k)
        dst[k] = std::uint8_t(std::clamp((src[k] * sa + dst[k] * da * (1 - sa)) / out + 0.5, 0.0, 255.0));
    dst[3] = std::uint8_t(std::clamp(out * 255 + 0.5, 0.0, 255.0));
}

void fill_path(Canvas& canvas, std::span<const PathSegment> path, const Matrix& to_device,
               const FillStyle& style) {
    // NaN would pass through clamp unchanged, and converting it to an integer is undefined, so it
    // counts as invisible.
    const double alpha = std::isnan(style.alpha) ? 0 : std::clamp(style.alpha, 0.0, 1.0);
    const auto alpha255 = std::uint32_t(alpha * 255 + 0.5);
    if (alpha255 == 0) return;
    const CoverageMask* clip = style.clip;
    const PixelBox region = clip_region(canvas.width, usable_rows(canvas), clip);
    if (empty(region)) return;
    EdgeList edges = fill_edges(path, to_device, region);
    // Colour bytes are taken lowest first. The source is opaque here because alpha already goes
    // into the weight.
    const std::uint8_t src[4] = {std::uint8_t(style.colour), std::uint8_t(style.colour >> 8),
                                 std::uint8_t(style.colour >> 16), 255};
    scan(edges, int(region.x0), int(region.x1), int(region.y0), int(region.y1), style.rule,
         [&](int y, int x0, int x1, const std::uint8_t* coverage) {
             std::uint8_t* row = canvas.rgba.data() + std::size_t(y) * canvas.width * 4;
             for (int x = x0; x < x1; ++x) {
                 // Coverage times alpha, 0 to 65025; the clip then scales it and keeps it in that
                 // range.
                 std::uint32_t w = coverage[x - x0] * alpha255;
                 if (clip != nullptr) w = w * coverage_at(*clip, x, y) / 255;
                 if (w != 0) blend_pixel(row + std::size_t(x) * 4, src, w);
             }
         });
}

// Rasterises the path into a mask only as large as its edges need, positioned by x0 and y0. A path
// that covers nothing inside the clip gives an empty mask.
CoverageMask path_mask(std::uint32_t width, std::uint32_t height, std::span<const PathSegment> path,
                       const Matrix& to_device, FillRule rule, const CoverageMask* clip) {
    const PixelBox region = clip_region(width, height, clip);
    if (empty(region)) return {};
    EdgeList edges = fill_edges(path, to_device, region);
    const PixelBox box = edge_bounds(edges, region);
    if (empty(box)) return {};
    CoverageMask mask{box.x1 - box.x0, box.y1 - box.y0,
                      std::vector<std::uint8_t>(std::size_t(box.x1 - box.x0) * (box.y1 - box.y0), 0), box.x0, box.y0};
    // The scan runs over the box, not the region, so the rows it reports fit the smaller mask.
    scan(edges, int(box.x0), int(box.x1), int(box.y0), int(box.y1), rule,
         [&](int y, int x0, int x1, const std::uint8_t* coverage) {
             std::uint8_t* row = mask.coverage.data() + std::size_t(y - box.y0) * mask.width;
             for (int x = x0; x < x1; ++x)
                 row[x - box.x0] = clip ? std::uint8_t((coverage[x - x0] * coverage_at(*clip, x, y) + 127) / 255)
                               : coverage[x - x0];
         });
    return mask;
}

CoverageMask uniform_mask(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    return CoverageMask{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, value)};
}

// Multiplies two masks over the rectangle they share, as pixels outside either box have no
// coverage. Columns 2 to 10 against 6 to 20 leave 6 to 10; boxes that do not meet give an empty
// mask.
CoverageMask multiply_masks(const CoverageMask& a, const CoverageMask& b) {
    const std::uint32_t x0 = std::max(a.x0, b.x0), y0 = std::max(a.y0, b.y0);
    const std::uint64_t x1 = std::min(std::uint64_t(a.x0) + a.width, std::uint64_t(b.x0) + b.width);
    const std::uint64_t y1 = std::min(std::uint64_t(a.y0) + a.height, std::uint64_t(b.y0) + b.height);
    if (x1 <= x0 || y1 <= y0) return {};
    CoverageMask out = uniform_mask(std::uint32_t(x1 - x0), std::uint32_t(y1 - y0), 0);
    out.x0 = x0, out.y0 = y0;
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            out.coverage[std::size_t(y) * out.width + x] = std::uint8_t(
                (coverage_at(a, x0 + x, y0 + y) * coverage_at(b, x0 + x, y0 + y) + 127) / 255);
    return out;
}

CoverageMask mask_within(const CoverageMask& mask, const PixelBox& area) {
    // Multiplying by 255 and rounding gives back the same byte, so this window crops without
    // changing values. The area must not be inverted, or the unsigned sizes would wrap.
    CoverageMask window = uniform_mask(area.x1 - area.x0, area.y1 - area.y0, 255);
    window.x0 = area.x0, window.y0 = area.y0;
    CoverageMask out = multiply_masks(mask, window);
    // The origin becomes relative to the area's corner. The minimum keeps an empty result, whose
    // origin may lie before the area, from wrapping below zero.
    out.x0 -= std::min(out.x0, area.x0), out.y0 -= std::min(out.y0, area.y0);
    return out;
}

PixelBox mask_bounds(const Canvas& canvas, const CoverageMask* mask) {
    const PixelBox region = clip_region(canvas.width, usable_rows(canvas), mask);
    if (mask == nullptr || empty(region)) return region;
    // Starts inside out, so the first row with coverage sets the sides; if none has any, the box
    // stays inverted and the test at the end reports it as empty.
    PixelBox box{region.x1, region.y1, 0, 0};
    for (std::uint32_t y = region.y0; y < region.y1; ++y) {
        const std::uint8_t* row = box_row(*mask, y);  // region.x0 is the box's left
        std::uint32_t x0 = 0, x1 = region.x1 - region.x0;
        // Eight bytes at a time over the empty stretches most masks are.
        for (std::uint64_t word; x0 + 8 <= x1; x0 += 8) {
            // Copying into a word avoids an unaligned read; only zero or not matters, so byte
            // order does not.
            std::memcpy(&word, row + x0, 8);
            if (word != 0) break;
        }
        while (x0 < x1 && row[x0] == 0) ++x0;
        // Past this test the row has a non-zero byte at x0, which is what stops the backward loop
        // below.
        if (x0 == x1) continue;
        while (row[x1 - 1] == 0) --x1;
        box.x0 = std::min(box.x0, region.x0 + x0), box.x1 = std::max(box.x1, region.x0 + x1);
        // Rows are visited from the top, so the latest one with coverage gives the bottom.
        box.y0 = std::min(box.y0, y), box.y1 = y + 1;
    }
    if (box.x0 >= box.x1) return {};
    return box;
}

void paint_pixels(Canvas& canvas, const PixelBox& box, const CoverageMask* coverage, double alpha,
                  const PixelSource& source) {
    alpha = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 1.0);
    const auto alpha255 = std::uint32_t(alpha * 255 + 0.5);
    const std::uint32_t height = usable_rows(canvas);
    if (alpha255 == 0) return;
    const PixelBox region = clip_region(canvas.width, height, coverage);
    const std::uint32_t x0 = std::max(box.x0, region.x0), x1 = std::min(box.x1, region.x1);
    const std::uint32_t y1 = std::min(box.y1, region.y1);
    if (x0 >= x1) return;
    // One row of RGBA, reused for each row. The source writes from its start, so the colour of
    // pixel x sits at x - a.
    std::vector<std::uint8_t> colours(std::size_t(x1 - x0) * 4);
    for (std::uint32_t y = std::max(box.y0, region.y0); y < y1; ++y) {
        const std::uint8_t* mask = coverage ? box_row(*coverage, y) : nullptr;
        if (coverage != nullptr && mask == nullptr) continue;
        const std::uint32_t ox = coverage ? coverage->x0 : 0;  // mask[x - ox] is canvas column x
        std::uint32_t a = x0, b = x1;
        if (mask != nullptr) {
            while (a < b && mask[a - ox] == 0) ++a;
            while (b > a && mask[b - 1 - ox] == 0) --b;
            // The ends without coverage are trimmed first, so the source is asked only for the
            // stretch from the first to the last covered pixel, and not at all for an empty row.
            if (a == b) continue;
        }
        source(y, a, b, colours.data());
        std::uint8_t* row = canvas.rgba.data() + std::size_t(y) * canvas.width * 4;
        for (std::uint32_t x = a; x < b; ++x) {
            // Without a mask full coverage is assumed; zeros inside the stretch are still skipped.
            std::uint32_t w = alpha255 * (mask ? mask[x - ox] : 255);
            if (w != 0) blend_pixel(row + std::size_t(x) * 4, colours.data() + std::size_t(x - a) * 4, w);
        }
    }
}

}  // namespace zoror
