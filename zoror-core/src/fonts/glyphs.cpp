/*
 * Holds a built-in set of simple outlines for the printable ASCII characters, codes 32 to 126, and
 * draws them from a few basic shapes. Each table row gives an advance and up to five shapes as
 * plain numbers; build_glyph_set turns these into contours through build_shape and the shape
 * functions, and widens the glyph's bounds as it goes. glyph_set does this once, on the first
 * call, and hands out the same set from then on. The shape functions also work on their own, with
 * angles in degrees and y pointing up. glyph_set_family stands apart and only tests a font name
 * against a list of families.
 */
#include "fonts/glyphs.hpp"

#include <cmath>
#include <string>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zoror {
namespace {

constexpr double kDegree = std::numbers::pi / 180;

// One row of the glyph table: a glyph's shapes as data.
enum class Shape { None, Bar, Box, Band, Disc, Ring };

// The meaning of args depends on shape, and build_shape reads them back in the order the helpers
// below store them. Places a shape does not use stay 0. A default row is Shape::None, which is how
// the unused places of a glyph's array are recognised.
struct ShapeRow {
    Shape shape = Shape::None;
    std::array<double, 6> args{};
};

// The two points are the ends of the centre line and w is the full thickness across it. Being
// constexpr, these helpers let the whole table be computed at compile time; the lower-case
// functions of the same names build the paths later.
constexpr ShapeRow Bar(double x0, double y0, double x1, double y1, double w) {
    return {Shape::Bar, {x0, y0, x1, y1, w}};
}
constexpr ShapeRow Box(double x0, double y0, double x1, double y1) {
    return {Shape::Box, {x0, y0, x1, y1}};
}
// The outer radius comes before the inner one, and the angles run counter-clockwise from the
// positive x axis. They may be negative or pass 360, which is how an arc crosses the 0 direction:
// 210 to 390 sweeps 180 degrees through the bottom and ends at 30.
constexpr ShapeRow Band(double cx, double cy, double outer, double inner, double a0, double a1) {
    return {Shape::Band, {cx, cy, outer, inner, a0, a1}};
}
constexpr ShapeRow Disc(double cx, double cy, double r) { return {Shape::Disc, {cx, cy, r}}; }
constexpr ShapeRow Ring(double cx, double cy, double outer, double inner) {
    return {Shape::Ring, {cx, cy, outer, inner}};
}

// Shape coordinates are not tied to the advance: they are laid out across a width of about 1000
// for every glyph, with the baseline at y = 0. The 'I' has its stem at x 452 to 548 although its
// advance is 278. Nothing in build_glyph_set rescales one to the other, so whoever draws the
// contours has to relate the two.
struct GlyphRow {
    int code;
    char character;
    double advance;
    // The '%' fills all five places; a glyph with more shapes needs a larger array here.
    std::array<ShapeRow, 5> shapes;  // unused entries are Shape::None
};

// Code, character, advance width, contours in drawing order.
constexpr GlyphRow kGlyphTable[] = {
    {32, ' ', 278, {}},
    {33, '!', 278, {Box(452, 0, 548, 500), Disc(500, 590, 40)}},
    {34, '"', 355, {Box(260, 520, 340, 700), Box(660, 520, 740, 700)}},
    {35, '#', 556, {Box(280, 90, 340, 700), Box(660, 90, 720, 700), Bar(120, 480, 880, 300, 90), Bar(120, 300, 880, 480, 90)}},
    {36, '$', 556, {Box(452, 0, 548, 700), Band(500, 600, 150, 70, 30, 330), Band(500, 100, 150, 70, 210, 390)}},
    {37, '%', 833, {Disc(250, 560, 110), Disc(750, 140, 110), Disc(570, 620, 40), Disc(430, 80, 40), Bar(160, 140, 840, 560, 85)}},
    {38, '&', 778, {Ring(450, 150, 150, 70), Band(430, 500, 160, 80, 30, 330), Box(500, 0, 590, 150)}},
    {39, '\'', 191, {Bar(440, 540, 480, 700, 85)}},
    {40, '(', 333, {Band(500, 350, 330, 295, 90, 270)}},
    {41, ')', 333, {Band(500, 350, 330, 295, -90, 90)}},
    {42, '*', 469, {Box(452, 80, 548, 700), Bar(200, 560, 800, 220, 85), Bar(800, 560, 200, 220, 85)}},
    {43, '+', 584, {Box(200, 300, 800, 400), Box(450, 60, 550, 640)}},
    {44, ',', 278, {Disc(500, 150, 38), Bar(470, 120, 540, 0, 70)}},
    {45, '-', 365, {Box(200, 320, 800, 400)}},
    {46, '.', 278, {Disc(500, 90, 42)}},
    {47, '/', 278, {Bar(160, 700, 840, 0, 90)}},
    {48, '0', 556, {Ring(500, 350, 340, 240)}},
    {49, '1', 556, {Box(352, 0, 548, 85), Bar(352, 650, 548, 530, 85), Box(452, 0, 548, 700)}},
    {50, '2', 556, {Band(500, 580, 200, 130, 35, 325), Bar(680, 450, 250, 140, 90), Box(220, 0, 780, 90)}},
    {51, '3', 556, {Band(500, 550, 200, 130, 35, 325), Band(500, 150, 200, 130, 215, 145), Box(300, 320, 700, 380)}},
    {52, '4', 556, {Bar(150, 700, 600, 220, 95), Box(600, 0, 696, 700), Box(150, 240, 700, 330)}},
    {53, '5', 556, {Box(250, 570, 750, 660), Box(250, 300, 345, 570), Band(480, 0, 260, 170, 180, 360)}},
    {54, '6', 556, {Box(300, 150, 390, 600), Ring(480, 150, 250, 150)}},
    {55, '7', 556, {Box(200, 600, 800, 690), Bar(800, 600, 280, 100, 95)}},
    {56, '8', 556, {Ring(500, 520, 200, 130), Ring(500, 180, 200, 130)}},
    {57, '9', 556, {Ring(520, 520, 200, 130), Box(600, 0, 690, 520)}},
    {58, ':', 278, {Disc(500, 180, 42), Disc(500, 500, 42)}},
    {59, ';', 278, {Disc(500, 480, 40), Disc(500, 140, 38), Bar(470, 140, 540, 20, 65)}},
    {60, '<', 584, {Bar(760, 620, 300, 350, 90), Bar(760, 80, 300, 350, 90)}},
    {61, '=', 584, {Box(200, 300, 800, 370), Box(200, 430, 800, 500)}},
    {62, '>', 584, {Bar(240, 620, 700, 350, 90), Bar(240, 80, 700, 350, 90)}},
    {63, '?', 556, {Band(500, 540, 180, 100, 30, 330), Box(452, 0, 548, 300), Disc(500, 80, 42)}},
    {64, '@', 778, {Ring(500, 350, 330, 270), Disc(500, 350, 120), Box(700, 220, 800, 300)}},
    {65, 'A', 667, {Bar(52, 0, 452, 700, 100), Bar(548, 700, 948, 0, 100), Box(100, 300, 900, 400)}},
    {66, 'B', 667, {Box(0, 0, 96, 700), Band(520, 350, 300, 204, -90, 90), Box(424, 0, 616, 700), Box(250, 300, 500, 400)}},
    {67, 'C', 722, {Band(500, 350, 350, 250, 30, 330)}},
    {68, 'D', 722, {Box(904, 0, 1000, 700), Band(480, 350, 300, 204, 90, 270), Box(276, 0, 384, 700), Box(180, 300, 400, 400)}},
    {69, 'E', 667, {Box(0, 0, 96, 700), Box(0, 604, 620, 700), Box(0, 300, 420, 400), Box(0, 0, 620, 96)}},
    {70, 'F', 611, {Box(0, 0, 96, 700), Box(0, 604, 640, 700), Box(0, 300, 420, 400)}},
    {71, 'G', 778, {Band(500, 350, 350, 250, 30, 330), Box(650, 250, 750, 380), Bar(750, 250, 900, 0, 95)}},
    {72, 'H', 722, {Box(0, 0, 96, 700), Box(904, 0, 1000, 700), Box(96, 300, 904, 400)}},
    {73, 'I', 278, {Box(452, 0, 548, 700)}},
    {74, 'J', 500, {Bar(640, 100, 120, 0, 95), Box(640, 0, 736, 700)}},
    {75, 'K', 667, {Box(0, 0, 96, 700), Bar(96, 350, 500, 700, 96), Bar(96, 350, 500, 0, 96)}},
    {76, 'L', 556, {Box(0, 0, 96, 700), Box(0, 0, 596, 96)}},
    {77, 'M', 833, {Box(0, 0, 96, 700), Bar(96, 700, 500, 0, 96), Bar(500, 0, 904, 700, 96), Box(904, 0, 1000, 700)}},
    {78, 'N', 722, {Box(0, 0, 96, 700), Bar(96, 700, 904, 0, 96), Box(904, 0, 1000, 700)}},
    {79, 'O', 778, {Ring(500, 350, 350, 250)}},
    {80, 'P', 667, {Box(0, 0, 96, 700), Band(470, 350, 300, 204, 90, 270), Box(170, 0, 404, 96), Box(308, 0, 404, 700)}},
    {81, 'Q', 778, {Band(500, 350, 350, 250, 30, 330), Bar(750, 250, 900, 0, 95)}},
    {82, 'R', 722, {Box(0, 0, 96, 700), Band(480, 350, 300, 204, 90, 270), Box(276, 0, 384, 700), Bar(384, 350, 700, 0, 96)}},
    {83, 'S', 667, {Band(350, 560, 190, 110, 30, 210), Band(650, 140, 190, 110, 210, 390)}},
    {84, 'T', 611, {Box(0, 600, 1000, 700), Box(452, 0, 548, 600)}},
    {85, 'U', 722, {Box(100, 0, 196, 500), Box(804, 0, 900, 500), Band(500, 0, 400, 304, 180, 360)}},
    {86, 'V', 667, {Bar(50, 700, 430, 0, 100), Bar(570, 0, 950, 700, 100)}},
    {87, 'W', 944, {Bar(0, 700, 250, 0, 90), Bar(250, 0, 500, 700, 90), Bar(500, 700, 750, 0, 90), Bar(750, 0, 1000, 700, 90)}},
    {88, 'X', 667, {Bar(0, 700, 1000, 0, 100), Bar(0, 0, 1000, 700, 100)}},
    {89, 'Y', 667, {Bar(0, 700, 452, 350, 96), Bar(548, 350, 1000, 700, 96), Box(452, 0, 548, 350)}},
    {90, 'Z', 611, {Box(0, 600, 1000, 700), Bar(1000, 600, 0, 100, 96), Box(0, 0, 1000, 100)}},
    {91, '[', 333, {Box(300, 0, 360, 700), Box(300, 0, 700, 90), Box(300, 610, 700, 700)}},
    {92, '\\', 278, {Bar(840, 700, 160, 0, 90)}},
    {93, ']', 333, {Box(640, 0, 700, 700), Box(300, 0, 700, 90), Box(300, 610, 700, 700)}},
    {94, '^', 469, {Bar(200, 500, 500, 700, 85), Bar(800, 500, 500, 700, 85)}},
    {95, '_', 500, {Box(50, -60, 950, 0)}},
    {96, '`', 191, {Bar(540, 540, 580, 700, 85)}},
    {97, 'a', 556, {Ring(270, 190, 150, 70), Box(300, 0, 420, 500)}},
    {98, 'b', 556, {Box(90, 0, 186, 500), Ring(400, 190, 150, 70)}},
    {99, 'c', 500, {Band(320, 190, 150, 70, 30, 330)}},
    {100, 'd', 556, {Ring(340, 190, 150, 70), Box(414, 0, 510, 500)}},
    {101, 'e', 556, {Ring(320, 190, 150, 70), Box(140, 160, 360, 230)}},
    {102, 'f', 278, {Box(150, 380, 500, 470), Box(240, 0, 330, 470)}},
    {103, 'g', 556, {Ring(330, 190, 150, 70), Box(306, 0, 384, 190), Ring(400, -120, 95, 45)}},
    {104, 'h', 556, {Box(90, 0, 186, 500), Band(340, 250, 150, 70, -90, 90)}},
    {105, 'i', 222, {Box(454, 0, 546, 500), Disc(500, 610, 36)}},
    {106, 'j', 222, {Box(454, -180, 546, 400), Disc(500, 610, 36)}},
    {107, 'k', 500, {Box(90, 0, 186, 500), Bar(186, 250, 400, 0, 80), Bar(186, 250, 400, 500, 80)}},
    {108, 'l', 222, {Box(454, 0, 546, 500)}},
    {109, 'm', 833, {Box(90, 0, 186, 500), Band(310, 250, 140, 60, -90, 90), Band(530, 250, 140, 60, -90, 90)}},
    {110, 'n', 556, {Box(90, 0, 186, 500), Band(300, 250, 140, 60, -90, 90)}},
    {111, 'o', 556, {Ring(330, 190, 150, 70)}},
    {112, 'p', 556, {Box(90, -180, 186, 500), Ring(340, 190, 150, 70)}},
    {113, 'q', 556, {Ring(310, 190, 150, 70), Box(414, -180, 510, 190)}},
    {114, 'r', 333, {Box(90, 0, 186, 500), Band(300, 300, 120, 50, -90, 90)}},
    {115, 's', 500, {Band(300, 320, 110, 60, 30, 210), Band(500, 120, 110, 60, 210, 390)}},
    {116, 't', 278, {Box(190, 380, 470, 470), Box(240, 0, 330, 470)}},
    {117, 'u', 556, {Box(90, 0, 186, 380), Box(414, 0, 510, 380), Band(300, 0, 210, 120, 180, 360)}},
    {118, 'v', 500, {Bar(50, 380, 400, 0, 90), Bar(600, 0, 950, 380, 90)}},
    {119, 'w', 722, {Bar(40, 380, 240, 0, 85), Bar(240, 0, 460, 380, 85), Bar(460, 380, 700, 0, 85), Bar(700, 0, 960, 380, 85)}},
    {120, 'x', 500, {Bar(90, 380, 910, 0, 85), Bar(90, 0, 910, 380, 85)}},
    {121, 'y', 500, {Bar(90, 380, 450, 0, 85), Bar(550, 0, 910, 380, 85), Box(460, -180, 545, 0)}},
    {122, 'z', 500, {Box(90, 360, 910, 450), Bar(910, 360, 90, 90, 85), Box(90, 0, 910, 90)}},
    {123, '{', 480, {Band(400, 350, 300, 270, 90, 270), Box(400, 320, 480, 380)}},
    {124, '|', 200, {Box(452, 0, 548, 700)}},
    {125, '}', 480, {Band(600, 350, 300, 270, -90, 90), Box(520, 320, 600, 380)}},
    {126, '~', 584, {Bar(120, 300, 480, 160, 70), Bar(880, 300, 520, 160, 70)}},
};
// Codes 32 to 126 make 95 rows. This checks only the number of rows, not their codes:
// build_glyph_set stores each row at code - 32, so a repeated code would overwrite the advance and
// mix the contours of two glyphs, and leave another place empty.
static_assert(std::size(kGlyphTable) == 95);

// Passes the stored numbers on to the matching shape function in the same order, so a change to a
// function's parameters must be made here and in its table helper as well. Shape::None gives an
// empty path.
Path build_shape(const ShapeRow& row) {
    const auto& a = row.args;
    switch (row.shape) {
        case Shape::Bar: return bar(a[0], a[1], a[2], a[3], a[4]);
        case Shape::Box: return box(a[0], a[1], a[2], a[3]);
        case Shape::Band: return band(a[0], a[1], a[2], a[3], a[4], a[5]);
        case Shape::Disc: return disc(a[0], a[1], a[2]);
        case Shape::Ring: return ring(a[0], a[1], a[2], a[3]);
        case Shape::None: break;
    }
    return {};
}

// Bounds with min.x greater than max.x stand for "no point yet", so the first point sets both
// corners. Without that step the starting values would take part in the minimum and maximum and
// distort the box.
void include_point(Glyph& glyph, Point p) {
    if (glyph.min.x > glyph.max.x) {
        glyph.min = glyph.max = p;
        return;
    }
    glyph.min = {std::min(glyph.min.x, p.x), std::min(glyph.min.y, p.y)};
    glyph.max = {std::max(glyph.max.x, p.x), std::max(glyph.max.y, p.y)};
}

// Curve control points are counted along with the end points. A Bézier curve stays within the hull
// of its points, so the box surely holds the curve but can be somewhat larger. For a full disc it
// is exact, since its quarter arcs have control points on the edges of the enclosing square.
void include_bounds(Glyph& glyph, const Path& contour) {
    for (const PathSegment& segment : contour) {
        if (auto* move = std::get_if<MoveTo>(&segment)) include_point(glyph, move->p);
        if (auto* line = std::get_if<LineTo>(&segment)) include_point(glyph, line->p);
        if (auto* curve = std::get_if<CurveTo>(&segment)) {
            include_point(glyph, curve->c1);
            include_point(glyph, curve->c2);
            include_point(glyph, curve->end);
        }
    }
}

GlyphSet build_glyph_set() {
    GlyphSet set;
    for (const GlyphRow& row : kGlyphTable) {
        // The array starts at the space, so '~', code 126, goes to index 94.
        Glyph& glyph = set.glyphs[std::size_t(row.code - 32)];
        glyph.advance = row.advance;
        // Contours keep the table's order. A row without shapes, such as the space, gets its
        // advance but no contours, and its bounds stay as they were created.
        for (const ShapeRow& shape : row.shapes) {
            if (shape.shape == Shape::None) continue;
            glyph.contours.push_back(build_shape(shape));
            include_bounds(glyph, glyph.contours.back());
        }
    }
    return set;
}

}  // namespace

// Builds a rectangle around the centre line by moving both ends half the width to either side, at
// right angles to the line. The ends are cut square and do not reach past the two points. For
// bar(0, 0, 0, 100, 20) the offset is (-10, 0), giving the corners (-10, 0), (-10, 100), (10, 100)
// and (10, 0).
Path bar(double x0, double y0, double x1, double y1, double width) {
    const double length = std::hypot(x1 - x0, y1 - y0);
    // A line of no length has no direction, and the divisions below would fail on it.
    if (length < 1e-6) return {};
    const double ox = width / 2 * (-(y1 - y0) / length);
    const double oy = width / 2 * ((x1 - x0) / length);
    // The last line returns to the first corner, so the outline is closed without a closing
    // segment; box does the same.
    return {MoveTo{{x0 + ox, y0 + oy}}, LineTo{{x1 + ox, y1 + oy}}, LineTo{{x1 - ox, y1 - oy}},
            LineTo{{x0 - ox, y0 - oy}}, LineTo{{x0 + ox, y0 + oy}}};
}

Path box(double x0, double y0, double x1, double y1) {
    return {MoveTo{{x0, y0}}, LineTo{{x1, y0}}, LineTo{{x1, y1}}, LineTo{{x0, y1}},
            LineTo{{x0, y0}}};
}

// Adds a circular arc as Bézier curves, starting with a MoveTo of its own. When a1 is less than a0
// the arc runs clockwise, which band uses for its inner edge. A radius of zero or less, an empty
// sweep or one that is not finite adds nothing.
void append_arc(Path& path, double cx, double cy, double r, double a0, double a1) {
    if (r <= 0 || std::abs(a1 - a0) < 1e-9 || !std::isfinite(a1 - a0)) return;
    // One cubic curve follows a circle closely only over a limited angle, so no piece spans more
    // than 90 degrees. A sweep from 35 to 325 is 290 degrees, which makes four pieces of 72.5
    // each.
    const double pieces = std::ceil(std::abs(a1 - a0) / 90);
    const double delta = (a1 - a0) / pieces;
    // The usual distance of the control points along the tangents, as a share of the radius: about
    // 0.5523 for a quarter circle. It takes the sign of delta, so clockwise arcs need no separate
    // case.
    const double k = 4.0 / 3.0 * std::tan(delta * kDegree / 4);
    double alpha = a0;
    for (int i = 0; i < int(pieces); ++i, alpha += delta) {
        const double beta = alpha + delta;
        const double ca = std::cos(alpha * kDegree), sa = std::sin(alpha * kDegree);
        const double cb = std::cos(beta * kDegree), sb = std::sin(beta * kDegree);
        const Point p{cx + r * ca, cy + r * sa};
        const Point q{cx + r * cb, cy + r * sb};
        if (i == 0) path.push_back(MoveTo{p});
        path.push_back(CurveTo{{p.x + r * k * -sa, p.y + r * k * ca},
                               {q.x + r * k * sb, q.y + r * k * -cb},
                               q});
    }
}

// Goes along the outer arc from a0 to a1, steps in to the inner radius and comes back from a1 to
// a0. The second arc's MoveTo splits this into two subpaths. When they are filled, their implied
// closing edges lie on the same line in opposite directions and cancel out, which leaves just the
// band.
Path band(double cx, double cy, double outer, double inner, double a0, double a1) {
    Path path;
    append_arc(path, cx, cy, outer, a0, a1);
    path.push_back(LineTo{{cx + inner * std::cos(a1 * kDegree), cy + inner * std::sin(a1 * kDegree)}});
    append_arc(path, cx, cy, inner, a1, a0);
    path.push_back(LineTo{{cx + outer * std::cos(a0 * kDegree), cy + outer * std::sin(a0 * kDegree)}});
    return path;
}

Path disc(double cx, double cy, double r) {
    Path path;
    append_arc(path, cx, cy, r, 0, 360);
    // The cosine and sine of 360 degrees come out slightly off in floating point; this line ends
    // the outline exactly on its starting point.
    path.push_back(LineTo{{cx + r, cy}});
    return path;
}

// Both circles run in the same direction, so the middle stays open under the even-odd fill rule,
// whereas the nonzero rule would fill it.
Path ring(double cx, double cy, double outer, double inner) {
    Path path = disc(cx, cy, outer);
    Path hole = disc(cx, cy, inner);
    path.insert(path.end(), hole.begin(), hole.end());
    return path;
}

const GlyphSet& glyph_set() {
    // A local static is initialised once even when several threads make the first call, and the
    // returned reference stays valid until the program ends.
    static const GlyphSet set = build_glyph_set();
    return set;
}

// Drops one leading slash, as PDF names are written, and compares without regard to case. Only the
// start has to match, so "/Arial,Bold" and "TimesNewRoman" count, while a name with a subset tag
// such as "ABCDEF+Arial" does not. An empty key gives false.
bool glyph_set_family(std::string_view key) {
    if (!key.empty() && key.front() == '/') key.remove_prefix(1);
    std::string lower(key);
    // ISO 8859-1 lower-casing only ever maps ASCII letters onto ASCII, so the
    // ASCII rule decides the comparison with the ASCII family names.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (std::string_view family :
         {"helvetica", "arial", "times", "courier", "symbol", "zapfdingbats"})
        if (lower.starts_with(family)) return true;
    return false;
}

}  // namespace zoror
