/*
 * Builds the outline of a stroke as many simple overlapping polygons instead of one exact contour.
 * stroke_outline first cuts the lines into dashes, then hands each piece to an Outliner, which
 * appends segment bodies, joins and caps to a shared output path. Those polygons go through emit,
 * which gives them one winding direction; without it, overlaps could cancel and leave holes under
 * the nonzero rule.
 */
#include "graphics/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zoror {

namespace {

Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point mul(Point a, double k) { return {a.x * k, a.y * k}; }
double length(Point a) { return std::hypot(a.x, a.y); }

// Appends `polygon` as one closed subpath wound counter-clockwise (in a
// y-up frame), so that overlapping pieces add up under the nonzero rule.
void emit(Path& out, std::span<const Point> polygon) {
    if (polygon.size() < 3) return;
    double area = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        area += a.x * b.y - b.x * a.y;
    }
    // The sum is twice the signed area: the unit square gives 2, and listed the other way round
    // -2, in which case the points are written back to front. Zero area has nothing to fill.
    if (!(area != 0)) return;
    const auto point = [&](std::size_t i) { return area > 0 ? polygon[i] : polygon[polygon.size() - 1 - i]; };
    out.push_back(MoveTo{point(0)});
    for (std::size_t i = 1; i < polygon.size(); ++i) out.push_back(LineTo{point(i)});
    out.push_back(ClosePath{});
}

// A chord spanning angle s strays from the circle by radius * (1 - cos(s / 2)); solving for the
// tolerance gives the step. Radius 10 with tolerance 0.1 gives a step of about 0.283 and so 23
// sides.
int circle_steps(double radius, double tolerance) {
    if (!(radius > tolerance)) return 8;
    const double step = 2 * std::acos(1 - tolerance / radius);
    return std::clamp(int(std::ceil(2 * std::numbers::pi / step)), 8, 256);
}

void emit_circle(Path& out, Point c, double r, int steps) {
    std::vector<Point> p(steps);
    for (int i = 0; i < steps; ++i) {
        const double a = 2 * std::numbers::pi * i / steps;
        p[i] = {c.x + r * std::cos(a), c.y + r * std::sin(a)};
    }
    emit(out, p);
}

struct Outliner {
    const StrokeStyle& style;
    double half;
    int steps;
    Path& out;

    // Stands for a subpath that shrank to one point: a disc or an axis-aligned square, and nothing
    // for butt caps, since there is no direction to give it a body.
    void dot(Point p) {
        if (style.cap == 1) emit_circle(out, p, half, steps);
        else if (style.cap == 2)
            emit(out, std::vector<Point>{{p.x - half, p.y - half}, {p.x + half, p.y - half},
                                         {p.x + half, p.y + half}, {p.x - half, p.y + half}});
    }

    // `d` must have unit length, as it scales both the sideways offset and the square cap's
    // extension by half the width.
    void segment(Point a, Point b, Point d, bool extend_start, bool extend_end) {
        const Point n{-d.y * half, d.x * half};
        if (extend_start) a = sub(a, mul(d, half));
        if (extend_end) b = add(b, mul(d, half));
        const Point quad[4] = {add(a, n), add(b, n), sub(b, n), sub(a, n)};
        emit(out, quad);
    }

    void join(Point v, Point d0, Point d1) {
        const double cross = d0.x * d1.y - d0.y * d1.x;
        const double dot = d0.x * d1.x + d0.y * d1.y;
        // Going straight on leaves no gap to fill. A line that doubles back also has a cross
        // product near zero, but its dot product is negative, so it passes on.
        if (std::fabs(cross) < 1e-12 && dot > 0) return;
        int kind = style.join;
        if (kind == 1 && dot > 0.999) kind = 0;  // nearly straight: a miter is the same shape
        if (kind == 1) {
            emit_circle(out, v, half, steps);
            return;
        }
        // The gap opens on the outside of the turn: for a positive cross product that is the side
        // opposite the normal (-y, x), hence the sign flip.
        const double side = cross > 0 ? -1 : 1;
        const Point n0{-d0.y * half * side, d0.x * half * side};
        const Point n1{-d1.y * half * side, d1.x * half * side};
        const Point a = add(v, n0), b = add(v, n1);
        if (kind == 0) {
            // Miter length over stroke width, from the half-angle formula. A right-angle turn has
            // dot 0 and ratio 1.414, so a limit of 10 keeps the miter and a limit of 1 falls
            // through to the bevel. The floor avoids dividing by zero on a full reversal.
            const double ratio = 1 / std::sqrt(std::max(1e-12, (1 + dot) / 2));
            const Point bisector = add(n0, n1);
            const double bl = length(bisector);
            if (ratio <= style.miter_limit && bl > 1e-12) {
                const Point m = add(v, mul(bisector, half * ratio / bl));
                const Point quad[4] = {v, a, m, b};
                emit(out, quad);
                return;
            }
        }
        const Point triangle[3] = {v, a, b};
        emit(out, triangle);
    }

    void subpath(const Subpath& line) {
        std::vector<Point> p;
        for (Point q : line.points) {
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
            // Near-duplicate points are dropped because each direction below is divided by its
            // segment's length.
            if (p.empty() || length(sub(q, p.back())) > 1e-9) p.push_back(q);
        }
        bool closed = line.closed;
        if (closed && p.size() > 1 && length(sub(p.front(), p.back())) <= 1e-9) p.pop_back();
        if (p.empty()) return;
        if (p.size() == 1) {
            dot(p[0]);
            return;
        }
        if (p.size() == 2) closed = false;  // out and back along one segment
        // A closed line has one more segment, from the last point back to the first, which the
        // modulo indexing reaches.
        const std::size_t segments = closed ? p.size() : p.size() - 1;
        std::vector<Point> dirs(segments);
        for (std::size_t i = 0; i < segments; ++i) {
            const Point d = sub(p[(i + 1) % p.size()], p[i]);
            dirs[i] = mul(d, 1 / length(d));
        }
        const bool square = style.cap == 2;
        for (std::size_t i = 0; i < segments; ++i)
            segment(p[i], p[(i + 1) % p.size()], dirs[i], !closed && square && i == 0,
                    !closed && square && i + 1 == segments);
        for (std::size_t i = 1; i < segments; ++i) join(p[i], dirs[i - 1], dirs[i]);
        if (closed) {
            // The loop above starts at point 1, so the corner where a closed line meets its start
            // is joined here.
            join(p[0], dirs[segments - 1], dirs[0]);
        } else if (style.cap == 1) {
            emit_circle(out, p.front(), half, steps);
            emit_circle(out, p.back(), half, steps);
        }
    }
};

}  // namespace

// Walks each line with a position in the pattern: `index` is the current entry, `left` its
// remaining length, and even entries are on. Each line starts afresh from the phase.
std::vector<Subpath> dash_subpaths(std::span<const Subpath> lines, std::span<const double> dash, double phase) {
    std::vector<Subpath> whole(lines.begin(), lines.end());
    double period = 0;
    for (double d : dash) {
        if (!(d >= 0) || !std::isfinite(d)) return whole;
        period += d;
    }
    if (!(period > 0)) return whole;
    // An odd pattern repeats with on and off swapped.
    std::vector<double> pattern(dash.begin(), dash.end());
    // Doubling keeps even entries on: [3] becomes [3, 3] with period 6.
    if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), dash.begin(), dash.end()), period *= 2;
    double total = 0;
    for (const Subpath& line : lines)
        for (std::size_t i = 0; i + 1 < line.points.size(); ++i)
            total += length(sub(line.points[i + 1], line.points[i]));
    if (!(total / period * pattern.size() < double(max_dash_pieces))) return whole;
    if (!std::isfinite(phase)) phase = 0;
    phase = std::fmod(phase, period);
    // fmod keeps the sign, so phase -1 with period 6 becomes 5.
    if (phase < 0) phase += period;

    std::vector<Subpath> out;
    for (const Subpath& line : lines) {
        std::vector<Point> points = line.points;
        if (line.closed && !points.empty()) points.push_back(points.front());
        std::size_t index = 0;
        double left = pattern[0];
        // Uses up the phase before drawing: with [3, 3] and phase 5, the first entry takes 3, the
        // remaining 2 come off the second, and the line starts off with 1 left.
        double skip = phase;
        while (skip > 0 && skip >= left) skip -= left, index = (index + 1) % pattern.size(), left = pattern[index];
        left -= skip;
        bool on = index % 2 == 0;
        Subpath piece;
        if (on && !points.empty()) piece.points.push_back(points.front());
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            Point a = points[i];
            const Point b = points[i + 1];
            double seg = length(sub(b, a));
            // One segment may hold several cuts: [3, 3] on a length of 10 cuts at 3, 6 and 9,
            // leaving pieces 0 to 3 and 6 to 9. A zero-length on entry yields a piece with two
            // equal points, which the Outliner turns into a dot. The loop ends because the period
            // is positive.
            while (seg >= left) {
                const Point cut = seg > 0 ? add(a, mul(sub(b, a), left / seg)) : a;
                if (on) {
                    piece.points.push_back(cut);
                    out.push_back(std::move(piece));
                    piece = {};
                } else {
                    piece.points.push_back(cut);
                }
                seg -= left, a = cut;
                index = (index + 1) % pattern.size();
                left = pattern[index];
                on = !on;
                // The estimate above leaves out the closing edge of closed lines, so the count is
                // checked again here.
                if (out.size() > max_dash_pieces) return whole;
            }
            left -= seg;
            // Corners passed while on stay in the piece, so they get joins; a cut that fell
            // exactly on the corner is not repeated.
            if (on && (piece.points.empty() || piece.points.back().x != b.x || piece.points.back().y != b.y))
                piece.points.push_back(b);
        }
        if (on && piece.points.size() > 1) out.push_back(std::move(piece));
    }
    return out;
}

Path stroke_outline(std::span<const Subpath> lines, const StrokeStyle& style, double tolerance) {
    Path out;
    const double half = std::fabs(style.width) / 2;
    // Zero and NaN widths give an empty outline; a negative width counts by its magnitude.
    if (!(half > 0) || !std::isfinite(half)) return out;
    const std::vector<Subpath> pieces = dash_subpaths(lines, style.dash, style.dash_phase);
    Outliner outliner{style, half, circle_steps(half, tolerance), out};
    for (const Subpath& line : pieces) outliner.subpath(line);
    return out;
}

}  // namespace zoror
