/*
 * Checks the path rasteriser: filling, clipping, masks and the flattening of curves. Most tests
 * paint black on a small white canvas and read one channel back, so a grey level stands directly
 * for coverage. Expected values are either worked out by hand for simple shapes or, for random
 * polygons, taken from a slow point-sampling model written here. The mask tests check both the
 * coverage and the box a mask is stored in, because pixels outside that box count as zero.
 */
#include "graphics/raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <random>

namespace zoror {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Starts with a MoveTo, joins the remaining points by lines and closes the subpath. With no points
// the path is a lone ClosePath.
Path polygon(std::initializer_list<Point> points) {
    Path path;
    for (Point p : points) path.push_back(path.empty() ? PathSegment{MoveTo{p}} : PathSegment{LineTo{p}});
    path.push_back(ClosePath{});
    return path;
}

// Corners run from (x0, y0) along x first, so every square winds the same way; the tests on
// winding rely on this.
Path square(double x0, double y0, double x1, double y1) { return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

// The parts stay separate subpaths as long as b begins with a MoveTo.
Path joined(Path a, const Path& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Grey level of pixel (x, y) after painting black on white.
int grey(const Canvas& canvas, std::uint32_t x, std::uint32_t y) {
    // Reads the red byte only, which is enough because black on white keeps the three colours
    // equal.
    return canvas.rgba[(std::size_t(y) * canvas.width + x) * 4];
}

TEST(FillPath, CoverageByArea) {
    // Goes down the y axis first, against the direction of square(), so its winding of -1 cancels
    // the +1 around it.
    const Path reversed = polygon({{3, 3}, {3, 7}, {6, 7}, {6, 3}});
    // Expected levels follow from the covered area: a quarter pixel gives 255 - 63.75, about 191,
    // and a sliver 0.1 wide gives 255 - 25.5, about 229. The cases with infinite or not-a-number
    // input require that nothing is painted at the probed pixel, while finite coordinates of 1e300
    // must still fill it.
    const struct {
        const char* name;
        Path path;
        FillRule rule;
        double alpha;
        std::uint32_t x, y;
        int grey;  // 255 − coverage × 255, within one level
    } cases[] = {
        {"whole pixel", square(2, 2, 6, 6), FillRule::nonzero, 1, 3, 3, 0},
        {"outside", square(2, 2, 6, 6), FillRule::nonzero, 1, 6, 3, 255},
        {"half a pixel across", square(2, 2, 6.5, 6), FillRule::nonzero, 1, 6, 3, 127},
        {"quarter at a corner", square(2.5, 2.5, 6, 6), FillRule::nonzero, 1, 2, 2, 191},
        {"thin sliver", square(3.2, 0, 3.3, 10), FillRule::nonzero, 1, 3, 5, 229},
        {"triangle halves its pixel", polygon({{0, 0}, {1, 0}, {0, 1}}), FillRule::nonzero, 1, 0, 0, 127},
        {"nonzero overlap stays full", joined(square(0, 0, 6, 6), square(3, 3, 9, 9)), FillRule::nonzero, 1, 4, 4, 0},
        {"even-odd overlap is a hole", joined(square(0, 0, 6, 6), square(3, 3, 9, 9)), FillRule::even_odd, 1, 4, 4, 255},
        {"opposite windings cancel under nonzero", joined(square(2, 2, 8, 8), reversed), FillRule::nonzero, 1, 4, 4, 255},
        {"unclosed subpath is closed", {MoveTo{{0, 0}}, LineTo{{10, 0}}, LineTo{{10, 10}}, LineTo{{0, 10}}}, FillRule::nonzero, 1, 5, 5, 0},
        {"half alpha", square(0, 0, 10, 10), FillRule::nonzero, 0.5, 5, 5, 127},
        {"zero alpha", square(0, 0, 10, 10), FillRule::nonzero, 0, 5, 5, 255},
        {"not-a-number alpha", square(0, 0, 10, 10), FillRule::nonzero, nan, 5, 5, 255},
        {"huge coordinates", square(-1e300, -1e300, 1e300, 1e300), FillRule::nonzero, 1, 5, 5, 0},
        {"infinite edge paints nothing stray", square(0, 0, inf, 10), FillRule::nonzero, 1, 5, 5, 255},
        {"not-a-number point", polygon({{0, 0}, {nan, 5}, {0, 10}}), FillRule::nonzero, 1, 5, 5, 255},
        {"left of the canvas still winds", square(-50, 0, 4, 10), FillRule::nonzero, 1, 2, 5, 0},
    };
    for (const auto& c : cases) {
        // A new canvas for each case, since paint would otherwise add up.
        Canvas canvas = make_canvas(10, 10);
        fill_path(canvas, c.path, Matrix{}, FillStyle{opaque_black, c.alpha, c.rule, nullptr});
        EXPECT_NEAR(grey(canvas, c.x, c.y), c.grey, 1) << c.name;
    }
}

// Coverage counted on a 16 × 16 grid of samples per pixel.
double sampled(const std::vector<std::vector<Point>>& polygons, double x, double y, FillRule rule) {
    int inside = 0;
    for (int sy = 0; sy < 16; ++sy)
        for (int sx = 0; sx < 16; ++sx) {
            // Samples sit at the centres of the 16 by 16 cells, from 1/32 to 31/32 of the pixel.
            const double px = x + (sx + 0.5) / 16, py = y + (sy + 0.5) / 16;
            int winding = 0;
            for (const auto& poly : polygons)
                for (std::size_t i = 0; i < poly.size(); ++i) {
                    // The index wraps, so the last point joins the first and every polygon counts
                    // as closed.
                    const Point a = poly[i], b = poly[(i + 1) % poly.size()];
                    // One end counts as on the line and the other does not, so a vertex exactly at
                    // py is not counted twice. Horizontal edges never pass, which also keeps the
                    // division below away from zero.
                    if ((a.y <= py) != (b.y <= py)) {
                        const double cx = a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y);
                        // Only crossings to the right of the sample count, signed by the edge's
                        // direction. A point inside one simple polygon gets 1 or -1.
                        if (cx > px) winding += a.y < b.y ? 1 : -1;
                    }
                }
            // The low bit gives the parity of the crossings even for negative windings: -1 & 1 is
            // 1.
            inside += rule == FillRule::nonzero ? winding != 0 : (winding & 1);
        }
    return inside / 256.0;
}

// How many pairs of edges cross each other.
int crossings(const std::vector<std::vector<Point>>& polygons) {
    std::vector<std::pair<Point, Point>> edges;
    for (const auto& poly : polygons)
        for (std::size_t i = 0; i < poly.size(); ++i) edges.push_back({poly[i], poly[(i + 1) % poly.size()]});
    // The sign tells on which side of the line from a to b the point p lies; 0 means on it.
    const auto side = [](Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    int n = 0;
    for (std::size_t i = 0; i < edges.size(); ++i)
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            const auto [a, b] = edges[i];
            const auto [c, d] = edges[j];
            // Two edges cross when each separates the other's ends. The strict comparison leaves
            // out neighbours that share a vertex, since one product is then 0.
            n += side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
        }
    return n;
}

TEST(FillPath, MatchesSixteenBySixteenSampling) {
    // The fixed seed gives the same generator sequence on every run, so a failing round can be
    // repeated.
    std::mt19937 random(7);
    // Reaches 4 units past each side of the 32-pixel canvas, so shapes also get cut off at the
    // edges.
    std::uniform_real_distribution<double> coordinate(-4, 36);
    for (int round = 0; round < 100; ++round) {
        std::vector<std::vector<Point>> polygons(1 + random() % 2);
        Path path;
        for (auto& poly : polygons) {
            poly.resize(3 + random() % 5);
            for (Point& p : poly) p = {coordinate(random), coordinate(random)};
            // No ClosePath is added, so the fill must close each subpath itself to agree with
            // sampled().
            path = joined(path, [&] {
                Path sub;
                for (Point p : poly) sub.push_back(sub.empty() ? PathSegment{MoveTo{p}} : PathSegment{LineTo{p}});
                return sub;
            }());
        }
        const FillRule rule = round % 2 ? FillRule::even_odd : FillRule::nonzero;
        Canvas canvas = make_canvas(32, 32);
        fill_path(canvas, path, Matrix{}, FillStyle{opaque_black, 1, rule, nullptr});
        double total = 0;
        int off = 0;
        for (std::uint32_t y = 0; y < 32; ++y)
            for (std::uint32_t x = 0; x < 32; ++x) {
                const double d = std::fabs((255 - grey(canvas, x, y)) / 255.0 - sampled(polygons, x, y, rule));
                total += d;
                // 0.07 is about 18 of the 256 samples.
                off += d > 0.07;
            }
        // Area coverage differs from 256 samples by a sample's worth along
        // edges; more only in the few pixels where edges cross.
        EXPECT_LT(total / 1024, 0.01) << "round " << round;
        // The allowance grows with the crossings: none permit 2 pixels beyond the limit, four
        // permit 14.
        EXPECT_LE(off, 3 * crossings(polygons) + 2) << "round " << round;
    }
}

TEST(FillPath, ClipMaskLimitsAndWeighsThePaint) {
    CoverageMask clip = uniform_mask(10, 10, 0);
    // Column 2 lets all paint through and column 3 about half, 128 of 255, which leaves a grey of
    // 127; the other columns block it.
    for (std::uint32_t y = 0; y < 10; ++y) clip.coverage[y * 10 + 2] = 255, clip.coverage[y * 10 + 3] = 128;
    Canvas canvas = make_canvas(10, 10);
    fill_path(canvas, square(0, 0, 10, 10), Matrix{}, FillStyle{opaque_black, 1, FillRule::nonzero, &clip});
    EXPECT_EQ(grey(canvas, 1, 5), 255);
    EXPECT_EQ(grey(canvas, 2, 5), 0);
    EXPECT_NEAR(grey(canvas, 3, 5), 127, 1);
    // A mask covers its box only: outside it nothing is painted, wherever
    // the box lies and however it meets the canvas's edges.
    struct Case {
        std::uint32_t x0, y0, width, height;
        std::uint32_t painted;  // pixels inside both the canvas and the box
    };
    // The boxes lie at the origin, flush with the far corner, over that corner (only 2 by 2 of 5
    // by 5 pixels remain), off the canvas, and with no area at all.
    for (const Case& c : {Case{0, 0, 4, 4, 16}, Case{6, 7, 4, 3, 12}, Case{8, 8, 5, 5, 4}, Case{20, 0, 4, 4, 0},
                          Case{3, 3, 0, 0, 0}}) {
        CoverageMask box = uniform_mask(c.width, c.height, 255);
        // uniform_mask is given only a size, so the box is moved into place here; its coverage is
        // stored relative to this corner.
        box.x0 = c.x0, box.y0 = c.y0;
        Canvas other = make_canvas(10, 10);
        fill_path(other, square(0, 0, 10, 10), Matrix{}, FillStyle{opaque_black, 1, FillRule::nonzero, &box});
        std::uint32_t painted = 0;
        for (std::uint32_t y = 0; y < 10; ++y)
            for (std::uint32_t x = 0; x < 10; ++x) {
                const bool inside = x >= c.x0 && x < c.x0 + c.width && y >= c.y0 && y < c.y0 + c.height;
                EXPECT_EQ(grey(other, x, y), inside ? 0 : 255) << c.x0 << "," << c.y0 << " at " << x << "," << y;
                painted += grey(other, x, y) == 0;
            }
        // The hand-counted total also checks the inside condition used in the loop.
        EXPECT_EQ(painted, c.painted);
    }
}

TEST(PathMask, IntersectsWithTheClipAndMultiplies) {
    const CoverageMask left = path_mask(10, 10, square(0, 0, 5, 10), Matrix{}, FillRule::nonzero, nullptr);
    // The result is the overlap of columns 0 to 4 with columns 3 to 9, so only 3 and 4 remain.
    const CoverageMask both = path_mask(10, 10, square(3, 0, 10, 10), Matrix{}, FillRule::nonzero, &left);
    EXPECT_EQ(coverage_at(both, 2, 5), 0);
    EXPECT_EQ(coverage_at(both, 3, 5), 255);
    EXPECT_EQ(coverage_at(both, 5, 5), 0);
    const CoverageMask half = uniform_mask(10, 10, 128);
    // Full coverage must be neutral: 255 * 128 / 255 is exactly 128, whereas a shift by 8 would
    // give 127.
    EXPECT_EQ(coverage_at(multiply_masks(left, half), 1, 5), 128);
    EXPECT_EQ(coverage_at(multiply_masks(left, half), 6, 5), 0);
}

TEST(PathMask, CoversTheBoxOfWhatItLetsThrough) {
    // Each mask is the first square clipped by the second (none: the canvas
    // alone); its box holds what is inside both, at most a pixel more.
    struct Case {
        Path shape;
        std::optional<Path> clip;
        // The x1 and y1 ends are exclusive, so {2, 3, 4, 6} means columns 2 and 3 and rows 3 to 5.
        PixelBox inside;   // pixels fully let through
        PixelBox box_within;  // the box must lie within this
    };
    const Case cases[] = {
        {square(2, 3, 4, 6), std::nullopt, {2, 3, 4, 6}, {2, 3, 5, 6}},
        {square(0, 0, 1, 1), square(0, 0, 1, 1), {0, 0, 1, 1}, {0, 0, 2, 1}},
        {square(-50, -50, 500, 500), std::nullopt, {0, 0, 100, 80}, {0, 0, 100, 80}},
        {square(10, 10, 60, 60), square(40, 20, 90, 30), {40, 20, 60, 30}, {40, 20, 61, 30}},
        {square(10, 10, 20, 20), square(50, 50, 60, 60), {}, {}},  // apart: an empty mask
        {square(200, 200, 300, 300), std::nullopt, {}, {}},           // off the canvas
    };
    for (const Case& c : cases) {
        // Declared outside the if so that the clip mask outlives the pointer passed to path_mask.
        std::optional<CoverageMask> clip;
        if (c.clip) clip = path_mask(100, 80, *c.clip, Matrix{}, FillRule::nonzero, nullptr);
        const CoverageMask mask = path_mask(100, 80, c.shape, Matrix{}, FillRule::nonzero, clip ? &*clip : nullptr);
        EXPECT_GE(mask.x0, c.box_within.x0);
        EXPECT_GE(mask.y0, c.box_within.y0);
        EXPECT_LE(mask.x0 + mask.width, c.box_within.x1);
        EXPECT_LE(mask.y0 + mask.height, c.box_within.y1);
        // Coverage holds one byte per pixel of the box, not of the canvas, and is empty for an
        // empty box.
        EXPECT_EQ(mask.coverage.size(), std::size_t(mask.width) * mask.height);
        // Walks the whole canvas and not just the box, so coverage_at must also answer 0 outside
        // it.
        for (std::uint32_t y = 0; y < 80; ++y)
            for (std::uint32_t x = 0; x < 100; ++x) {
                const bool inside = x >= c.inside.x0 && x < c.inside.x1 && y >= c.inside.y0 && y < c.inside.y1;
                ASSERT_EQ(coverage_at(mask, x, y), inside ? 255 : 0) << x << "," << y;
            }
        // The bounds must be tight even where the stored box has a spare column, and equal a
        // default PixelBox when nothing gets through.
        const PixelBox bounds = mask_bounds(make_canvas(100, 80), &mask);
        EXPECT_EQ(std::tie(bounds.x0, bounds.y0, bounds.x1, bounds.y1),
                  std::tie(c.inside.x0, c.inside.y0, c.inside.x1, c.inside.y1));
    }
}

TEST(FlattenSubpaths, KeepsSubpathsApartAndOpen) {
    // The first line stays open and the second is closed. The LineTo after ClosePath then starts a
    // third subpath at (5, 5), the start of the closed one, and the final MoveTo draws nothing.
    const Path path{MoveTo{{0, 0}}, LineTo{{10, 0}}, MoveTo{{5, 5}}, LineTo{{5, 9}}, ClosePath{},
                    LineTo{{7, 7}}, MoveTo{{1, 1}}};
    const auto subs = flatten_subpaths(path, Matrix{}, 0.25);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_FALSE(subs[0].closed);
    EXPECT_TRUE(subs[1].closed);
    EXPECT_EQ(subs[2].points.size(), 2u);  // h returns to (5, 5); the lone move is dropped
    EXPECT_EQ(subs[2].points[0].x, 5);
    // Curves are bounded whatever the tolerance or coordinates.
    for (double tolerance : {0.25, 0.0, nan, -1.0})
        for (const Path& curve : {Path{MoveTo{{0, 0}}, CurveTo{{1e300, 1e300}, {-1e300, 1e300}, {0, 0}}},
                                  Path{MoveTo{{0, 0}}, CurveTo{{inf, 0}, {0, 0}, {1, 1}}}})
            EXPECT_LE(flatten_subpaths(curve, Matrix{}, tolerance)[0].points.size(), std::size_t(max_curve_pieces) + 1);
}

}  // namespace
}  // namespace zoror
