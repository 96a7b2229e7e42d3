/*
 * Checks stroking from two sides: how a dash pattern cuts a line into pieces, and how much area a
 * stroke's outline covers once it is filled. Dash results are turned into short strings, so a
 * whole list of pieces compares in one step. Outlines are filled on a small canvas and their dark
 * pixels counted.
 */
#include "graphics/stroke.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zoror {
namespace {

std::string show(const std::vector<Subpath>& subs) {
    std::string out;
    for (const Subpath& s : subs) {
        if (!out.empty()) out += " | ";
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            char buffer[48];
            // With %g a number takes at most 13 characters, so a pair with its separators fits the
            // buffer.
            std::snprintf(buffer, sizeof buffer, "%s%g,%g", i ? " " : "", s.points[i].x, s.points[i].y);
            out += buffer;
        }
        if (s.closed) out += " h";
    }
    return out;
}

// Distances run along the subpath. With {3, 2} and phase 4 the start lies in the gap, 1 short of
// the period of 5, so the first dash begins at 1. The box's perimeter is 16: phase 13 of 14 gives
// dashes from 1 to 3 and from 15, the latter cut at 16 on the closing side.
TEST(DashSubpaths, CutsOnPiecesByLengthAndPhase) {
    const Subpath line{{{0, 0}, {10, 0}}, false};
    const Subpath corner{{{0, 0}, {4, 0}, {4, 4}}, false};
    const Subpath box{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        Subpath line;
        std::vector<double> dash;
        double phase;
        const char* pieces;
    } cases[] = {
        {"solid", line, {}, 0, "0,0 10,0"},
        {"on and off", line, {3, 2}, 0, "0,0 3,0 | 5,0 8,0"},
        {"phase shifts the start", line, {3, 2}, 4, "1,0 4,0 | 6,0 9,0"},
        {"odd pattern repeats swapped", line, {2}, 0, "0,0 2,0 | 4,0 6,0 | 8,0 10,0"},
        {"negative phase wraps", line, {3, 2}, -1, "1,0 4,0 | 6,0 9,0"},
        {"zero-length dashes are dots", line, {0, 5}, 0, "0,0 0,0 | 5,0 5,0 | 10,0 10,0"},
        {"a piece turns the corner", corner, {6, 10}, 0, "0,0 4,0 4,2"},
        {"closed subpaths dash the closing side too", box, {2, 12}, 13, "1,0 3,0 | 0,1 0,0"},
        {"all zero is solid", line, {0, 0}, 0, "0,0 10,0"},
        {"negative length is solid", line, {3, -1}, 0, "0,0 10,0"},
        {"not-a-number phase starts at zero", line, {3, 2}, nan, "0,0 3,0 | 5,0 8,0"},
        {"too many pieces is solid", {{{0, 0}, {1e9, 0}}, false}, {1, 1}, 0, "0,0 1e+09,0"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(dash_subpaths(std::span(&c.line, 1), c.dash, c.phase)), c.pieces) << c.name;
}

// Stroke outlines filled, measured by the painted pixels of a horizontal
// or bent line on a 40 × 40 canvas (y down, as given).
int painted(const Path& outline) {
    Canvas canvas = make_canvas(40, 40);
    fill_path(canvas, outline, Matrix{}, FillStyle{});
    int dark = 0;
    for (std::size_t i = 0; i < canvas.rgba.size(); i += 4) dark += canvas.rgba[i] < 128;
    return dark;
}

// At width 4 the line covers 20 × 4 = 80, and round caps add a disc of radius 2, about 12.6. The
// bend's sides cover 60 + 100 less a shared 2 × 2, so 156; a miter then adds 4, a bevel 2 and a
// round join about 3.1.
TEST(StrokeOutline, CapsAndJoinsCoverTheRightArea) {
    const Subpath line{{{10, 20}, {30, 20}}, false};
    const Subpath bend{{{5, 30}, {20, 30}, {20, 5}}, false};
    const Subpath dot{{{20, 20}, {20, 20}}, false};
    const struct {
        const char* name;
        Subpath line;
        StrokeStyle style;
        int low, high;  // pixels painted
    } cases[] = {
        {"butt", line, {.width = 4}, 80, 80},
        {"square adds half the width each end", line, {.width = 4, .cap = 2}, 96, 96},
        {"round adds two half discs", line, {.width = 4, .cap = 1}, 90, 94},
        {"miter fills the corner", bend, {.width = 4, .join = 0}, 160, 164},
        {"bevel cuts it", bend, {.width = 4, .join = 2}, 158, 160},
        {"round rounds it", bend, {.width = 4, .join = 1}, 159, 162},
        {"butt dot is nothing", dot, {.width = 6}, 0, 0},
        {"round dot is a disc", dot, {.width = 6, .cap = 1}, 26, 34},
        {"square dot is a square", dot, {.width = 6, .cap = 2}, 36, 36},
        {"zero width is nothing", line, {.width = 0}, 0, 0},
    };
    for (const auto& c : cases) {
        const int n = painted(stroke_outline(std::span(&c.line, 1), c.style, 0.1));
        EXPECT_GE(n, c.low) << c.name;
        EXPECT_LE(n, c.high) << c.name;
    }
}

TEST(StrokeOutline, MiterLimitTurnsSharpCornersIntoBevels) {
    // The sides meet at about 6.3 degrees, which makes the miter some 18 times the line width:
    // within a limit of 100, beyond a limit of 2.
    const Subpath sharp{{{2, 30}, {38, 30}, {2, 26}}, false};
    const int mitered = painted(stroke_outline(std::span(&sharp, 1), {.width = 2, .join = 0, .miter_limit = 100}, 0.1));
    const int limited = painted(stroke_outline(std::span(&sharp, 1), {.width = 2, .join = 0, .miter_limit = 2}, 0.1));
    const int bevelled = painted(stroke_outline(std::span(&sharp, 1), {.width = 2, .join = 2}, 0.1));
    EXPECT_GT(mitered, limited);
    EXPECT_EQ(limited, bevelled);
}

}  // namespace
}  // namespace zoror
