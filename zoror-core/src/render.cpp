/*
 * Turns a page's content streams into pixels. render_page fixes the canvas size, decodes and
 * parses each stream, and feeds the operations in order to an Executor, which holds the graphics
 * state, the q/Q stack and the path being built. Painting operators flatten the path in user
 * space, map its points to device pixels and pass them to fill_polygons, which finds the crossings
 * on each row and writes them through paint_span. Text and images go to their own units with the
 * same canvas. All drawing uses the scale returned by canvas_size, which may be lower than the one
 * requested.
 */
#include "render.hpp"

#include "image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "content.hpp"
#include "filters.hpp"
#include "font.hpp"
#include "glyphs.hpp"
#include "text_draw.hpp"

namespace zoror {

namespace {

// ---- colours ----

double clamp_unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Truncates instead of rounding: 0.5 gives 127, and 255 needs a full 1.0. NaN becomes 0 in
// clamp_unit, so the conversion to an integer is always in range.
Colour component(double v) { return Colour(clamp_unit(v) * 255.0); }

// The alpha byte is fixed at 255, so colours set by the colour operators are opaque. (1, 0.5, 0)
// packs to 0xFF007FFF, with red in the lowest byte.
Colour rgb_colour(double r, double g, double b) {
    return component(r) | component(g) << 8 | component(b) << 16 | 0xFF000000u;
}

// The inputs are clamped before the products because two out-of-range values could otherwise
// cancel out: c = 2 with k = 2 would give (-1)·(-1) = 1, full red. With c = k = 0.5 the red part
// is 0.25, stored as 63.
Colour cmyk_colour(double c, double m, double y, double k) {
    c = clamp_unit(c), m = clamp_unit(m), y = clamp_unit(y), k = clamp_unit(k);
    return rgb_colour((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k));
}

std::uint8_t alpha_of(Colour colour) { return std::uint8_t(colour >> 24); }

// ---- curves ----

double distance_squared(Point a, Point b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Squared distances from p1 and p2 to the segment p0–p3; the larger one
// counts, and one that is not a number is ignored.
double flatness(Point p0, Point p1, Point p2, Point p3) {
    const double vx = p3.x - p0.x, vy = p3.y - p0.y;
    // A curve that ends where it starts has a chord of no length, and projecting onto it would
    // divide by zero, so distances are then taken to the point itself.
    const bool point = p0.x == p3.x && p0.y == p3.y;
    const double length2 = vx * vx + vy * vy;
    const auto distance = [&](Point q) {
        if (point) return distance_squared(q, p0);
        // t is the position of q's projection along the chord. Clamping it to 0..1 measures to the
        // nearer end point when a control point lies beyond the chord, so a curve that overshoots
        // its ends is not mistaken for a flat one.
        double t = ((q.x - p0.x) * vx + (q.y - p0.y) * vy) / length2;
        if (t < 0) t = 0;
        if (t > 1) t = 1;
        return distance_squared(q, Point{p0.x + t * vx, p0.y + t * vy});
    };
    double d = 0;
    const double d1 = distance(p1), d2 = distance(p2);
    if (d1 > d) d = d1;
    if (d2 > d) d = d2;
    return d;
}

Point midpoint(Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Splits the curve at its middle by repeated midpoints until the control points lie close enough
// to the chord. It appends end points but never p0, which the caller must already have in `out`.
// The tolerance is squared, to match flatness.
void flatten_cubic(Point p0, Point p1, Point p2, Point p3, double tolerance2, int depth,
                   Polyline& out) {
    while (true) {
        if (flatness(p0, p1, p2, p3) < tolerance2 || depth >= max_curve_depth) {
            out.push_back(p3);
            return;
        }
        const Point p01 = midpoint(p0, p1), p12 = midpoint(p1, p2), p23 = midpoint(p2, p3);
        const Point p012 = midpoint(p01, p12), p123 = midpoint(p12, p23);
        const Point mid = midpoint(p012, p123);
        ++depth;
        // The left half goes first so that points come out in curve order. The right half reuses
        // this frame through the loop, and depth was raised once for both, so recursion never goes
        // deeper than max_curve_depth.
        flatten_cubic(p0, p01, p012, mid, tolerance2, depth, out);
        p0 = mid, p1 = p123, p2 = p23;
    }
}

// ---- spans ----

struct Edge {
    Point a, b;  // as given: the crossing is measured from a
    double low, high;
    std::int64_t first_row;  // no crossing before this row
};

// Paints one row between two crossings, taking only pixels from ceil(xa) up to but not including
// floor(xb): 2.3 to 5.7 paints pixels 3 and 4. The ends are clamped as doubles before the cast, so
// infinite or huge crossings convert cleanly; NaN must be filtered out by the caller.
void paint_span(Canvas& canvas, std::int64_t row, double xa, double xb, Colour colour) {
    const double width = canvas.width;
    const auto first = std::int64_t(std::clamp(std::ceil(xa), 0.0, width));
    auto end = std::int64_t(std::clamp(std::floor(xb), 0.0, width));
    // Pixels whose bytes would fall outside the buffer are skipped.
    const std::uint64_t buffer_pixels = canvas.rgba.size() / 4;
    const std::uint64_t row_start = std::uint64_t(row) * canvas.width;
    if (row_start >= buffer_pixels) return;
    end = std::min<std::int64_t>(end, std::int64_t(buffer_pixels - row_start));
    // The comparison is signed because a thin span can end before it starts: 2.3 to 2.9 gives
    // first = 3 and end = 2, which paints nothing.
    if (first >= end) return;
    std::uint8_t* pixel = canvas.rgba.data() + (row_start + first) * 4;
    const std::uint8_t src[4] = {std::uint8_t(colour), std::uint8_t(colour >> 8),
                                 std::uint8_t(colour >> 16), std::uint8_t(colour >> 24)};
    if (src[3] == 255) {
        for (std::int64_t i = first; i < end; ++i, pixel += 4)
            pixel[0] = src[0], pixel[1] = src[1], pixel[2] = src[2], pixel[3] = 255;
        return;
    }
    // Source-over blending on colours that are stored without premultiplied alpha, hence the
    // division by the resulting alpha. Black at alpha 51 (a = 0.2) over opaque white gives alpha 1
    // and channels of 0.8 · 255 = 204.
    const double a = src[3] / 255.0;
    for (std::int64_t i = first; i < end; ++i, pixel += 4) {
        const double under = pixel[3] / 255.0;
        const double alpha = a + (1 - a) * under;
        // Reached when both source and canvas are fully transparent, since one alpha step is
        // already 1/255. There is no colour to compute then, and the division would be by zero.
        if (alpha < 1e-6) continue;
        for (int k = 0; k < 3; ++k) {
            const double v = (a * src[k] + (1 - a) * under * pixel[k]) / alpha;
            pixel[k] = std::uint8_t(std::clamp(v, 0.0, 255.0));
        }
        pixel[3] = std::uint8_t(std::clamp(alpha * 255.0, 0.0, 255.0));
    }
}

// ---- execution ----

// Real pages nest q a few dozen deep; without a bound a stream of nothing
// but `q` would copy the whole state (some 250 bytes) for every two bytes
// of content. Deeper saves are counted and undone by Q without a copy.
constexpr std::size_t max_saved_states = 4096;

// Runs the operations of one content stream. It borrows the document, resources, canvas and image
// cache, which must outlive it. render_page initialises it by position, so the order of the fields
// matters.
struct Executor {
    Document& doc;
    const Dictionary* resources;
    Canvas& canvas;
    // Device pixels per user-space unit before the CTM, as returned by canvas_size.
    double scale;
    GraphicsState state;
    std::vector<GraphicsState> saved;
    std::size_t unsaved = 0;  // q beyond max_saved_states, matched by Q first
    Path path;
    // Shared by the executors of all streams on a page, and handed to load_image.
    ImageCache* images = nullptr;

    // Allowed curve error in path units, before the CTM is applied. Scale 2 gives 0.25 units,
    // which is half a pixel under an identity CTM.
    double tolerance() const { return 0.5 / scale; }

    // The unit square through the CTM to device pixels.
    Matrix image_matrix() const {
        // The same mapping as to_device, written as a matrix: the negative scale and the offset by
        // the canvas height turn y upwards into rows downwards. At scale 2 on a canvas 800 high,
        // (10, 100) lands on (20, 600).
        return multiply(state.ctm, Matrix{scale, 0, 0, -scale, 0, double(canvas.height)});
    }

    // Image XObjects only; an image that cannot be read (damaged, or
    // "图像过大") is left out and the page goes on.
    void paint_xobject(std::string_view name) {
        if (!resources) return;
        // Each lookup passes null on to the next, so a missing group, an unknown name or an entry
        // that is not a stream all end as a null subtype, and one test below covers them.
        const Object* group = get(*resources, "XObject");
        group = group ? resolve_view(doc, *group) : nullptr;
        const Dictionary* xobjects = group ? as_dict(*group) : nullptr;
        const Object* entry = xobjects ? get(*xobjects, name) : nullptr;
        const Object* xobject = entry ? resolve_view(doc, *entry) : nullptr;
        const Stream* stream = xobject ? std::get_if<Stream>(&xobject->value()) : nullptr;
        const Object* subtype = stream ? get(stream->dict, "Subtype") : nullptr;
        if (!subtype || as_name(*subtype) != "Image") return;
        if (auto image = load_image(doc, *entry, resources, images))
            paint_image(canvas, **image, image_matrix(), ImagePaint{state.fill, 1, nullptr});
    }

    Point device(Point p) const { return to_device(state.ctm, scale, canvas.height, p); }

    void fill() {
        if (alpha_of(state.fill) == 0) return;
        std::vector<Polyline> polygons = flatten_path(path, tolerance());
        // A lone move leaves a polyline of one point, which encloses nothing. A line between two
        // points has three by now, because flatten_path repeats the first.
        std::erase_if(polygons, [](const Polyline& p) { return p.size() < 3; });
        for (Polyline& polygon : polygons)
            for (Point& p : polygon) p = device(p);
        fill_polygons(canvas, polygons, state.fill);
    }

    // Fills one rectangle per flattened segment, each as wide as the line. The width is scaled by
    // the page scale, not by the CTM.
    void stroke() {
        if (alpha_of(state.stroke) == 0) return;
        double half = scale * state.line_width * 0.5;
        // NaN has to be replaced before the max below, because std::max would return it unchanged.
        if (std::isnan(half)) half = 0.5;
        // Keeps every stroke at least one pixel wide, so hairlines stay visible: width 1 at scale
        // 0.5 gives half = 0.25, raised to 0.5.
        half = std::max(half, 0.5);
        // One buffer serves all segments. It has five points because fill_polygons adds no closing
        // edge, so the first corner is repeated at the end.
        std::vector<Polyline> quad(1, Polyline(5));
        for (const Polyline& line : flatten_path(path, tolerance())) {
            for (std::size_t i = 0; i + 1 < line.size(); ++i) {
                const Point p0 = device(line[i]), p1 = device(line[i + 1]);
                const double dx = p1.x - p0.x, dy = p1.y - p0.y;
                const double length = std::sqrt(dx * dx + dy * dy);
                // A segment without length has no direction, and the normal below would divide by
                // zero.
                if (length < 1e-6) continue;
                // The segment's unit normal times half the width. From (0, 5) to (10, 5) with half
                // = 1 the offset is (0, 1), so the rectangle spans y = 4 to 6.
                const double ox = half * (-dy / length), oy = half * (dx / length);
                Polyline& q = quad[0];
                q[0] = {p0.x + ox, p0.y + oy};
                q[1] = {p1.x + ox, p1.y + oy};
                q[2] = {p1.x - ox, p1.y - oy};
                q[3] = {p0.x - ox, p0.y - oy};
                q[4] = q[0];
                // Each quad is filled on its own. Filled together, the places where neighbouring
                // quads overlap would be crossed twice and come out as holes under the even-odd
                // rule.
                fill_polygons(canvas, quad, state.stroke);
            }
        }
    }

    // The end point of the last segment when it is a move or a line.
    std::optional<Point> last_move_or_line() const {
        if (path.empty()) return std::nullopt;
        if (auto* move = std::get_if<MoveTo>(&path.back())) return move->p;
        if (auto* line = std::get_if<LineTo>(&path.back())) return line->p;
        return std::nullopt;
    }

    // The document's own font when it loaded, else the built-in glyph set.
    void show(ByteView string) {
        if (state.pdf_font) draw_text(doc, canvas, state, scale, string);
        else draw_string(canvas, state, scale, string);
    }

    // Td moves in text space: through the line matrix, not in user space.
    void next_line(double dx, double dy) {
        state.text_line_matrix = multiply(Matrix{1, 0, 0, 1, dx, dy}, state.text_line_matrix);
        // The text matrix restarts from the new line origin, which drops the advance of strings
        // already shown on the old line.
        state.text_matrix = state.text_line_matrix;
    }

    // Applies one operation to the state, the path or the canvas. Operands are read from
    // op.numbers by position, so each kind must arrive with as many slots as its case reads.
    void run(const Operation& op) {
        const auto& n = op.numbers;
        switch (op.kind) {
            case OpKind::Save:
                if (saved.size() < max_saved_states)
                    saved.push_back(state);
                else
                    ++unsaved;
                break;
            case OpKind::Restore:
                // The counted saves are the innermost ones, so they are undone first. After 4098
                // q, the first two Q only lower the counter and leave the state as it is; the
                // third restores a copy. A Q with nothing saved is ignored.
                if (unsaved > 0) {
                    --unsaved;
                } else if (!saved.empty()) {
                    state = std::move(saved.back());
                    saved.pop_back();
                }
                break;
            case OpKind::ConcatMatrix:
                // The new matrix goes on the left so that it acts on coordinates before the
                // existing CTM: a shift by 10 under a CTM that doubles moves things by 20.
                state.ctm = multiply(Matrix{n[0], n[1], n[2], n[3], n[4], n[5]}, state.ctm);
                break;
            case OpKind::MoveTo:
                path.push_back(MoveTo{{n[0], n[1]}});
                break;
            case OpKind::LineTo:
                path.push_back(LineTo{{n[0], n[1]}});
                break;
            case OpKind::CurveTo:
                path.push_back(CurveTo{{n[0], n[1]}, {n[2], n[3]}, {n[4], n[5]}});
                break;
            case OpKind::CurveToV:
                // The v operator gives no first control point; the current point takes its place.
                if (auto current = last_move_or_line())
                    path.push_back(CurveTo{*current, {n[0], n[1]}, {n[2], n[3]}});
                break;
            case OpKind::CurveToY:
                // The y operator's second control point coincides with the end point, so n[2] and
                // n[3] are used twice.
                if (last_move_or_line())
                    path.push_back(CurveTo{{n[0], n[1]}, {n[2], n[3]}, {n[2], n[3]}});
                break;
            case OpKind::Rectangle:
                // Negative widths or heights need no special case: they only reverse the direction
                // of the outline, which even-odd filling does not look at.
                path.push_back(MoveTo{{n[0], n[1]}});
                path.push_back(LineTo{{n[0] + n[2], n[1]}});
                path.push_back(LineTo{{n[0] + n[2], n[1] + n[3]}});
                path.push_back(LineTo{{n[0], n[1] + n[3]}});
                path.push_back(ClosePath{});
                break;
            case OpKind::ClosePath:
                path.push_back(ClosePath{});
                break;
            case OpKind::Fill:
            case OpKind::FillEvenOdd:
            case OpKind::FillStroke:
            case OpKind::FillStrokeEvenOdd:
            case OpKind::CloseFillStroke:
            case OpKind::CloseFillStrokeEvenOdd:
                // The closing variants need no ClosePath of their own, because flatten_path closes
                // every polyline. The path is consumed by painting and must be cleared, or the
                // next shape would be added to it.
                fill();
                path.clear();
                break;
            case OpKind::Stroke:
            case OpKind::CloseStroke:
                stroke();
                path.clear();
                break;
            case OpKind::Clip:
            case OpKind::ClipEvenOdd:
                path.clear();
                break;
            case OpKind::LineWidth:
                state.line_width = n[0];
                break;
            case OpKind::FillGray:
                state.fill = rgb_colour(n[0], n[0], n[0]);
                break;
            case OpKind::StrokeGray:
                state.stroke = rgb_colour(n[0], n[0], n[0]);
                break;
            case OpKind::FillRgb:
                state.fill = rgb_colour(n[0], n[1], n[2]);
                break;
            case OpKind::StrokeRgb:
                state.stroke = rgb_colour(n[0], n[1], n[2]);
                break;
            case OpKind::FillCmyk:
                state.fill = cmyk_colour(n[0], n[1], n[2], n[3]);
                break;
            case OpKind::StrokeCmyk:
                state.stroke = cmyk_colour(n[0], n[1], n[2], n[3]);
                break;
            case OpKind::BeginText:
                state.text_matrix = state.text_line_matrix = Matrix{};
                break;
            case OpKind::TextMatrix:
                state.text_matrix = state.text_line_matrix =
                    Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
                break;
            case OpKind::TextMove:
                next_line(n[0], n[1]);
                break;
            case OpKind::TextMoveLeading:
                // The leading is the negated vertical move: `0 -14 TD` sets it to 14, so a
                // following T* goes down by 14 again.
                state.leading = -n[1];
                next_line(n[0], n[1]);
                break;
            case OpKind::NextLine:
                next_line(0, -state.leading);
                break;
            case OpKind::Leading:
                state.leading = n[0];
                break;
            case OpKind::HorizontalScaling:
                state.horizontal_scaling = n[0];
                break;
            case OpKind::CharSpacing:
                state.char_spacing = n[0];
                break;
            case OpKind::WordSpacing:
                state.word_spacing = n[0];
                break;
            case OpKind::TextRise:
                state.text_rise = n[0];
                break;
            case OpKind::TextRenderMode:
                state.render_mode = op.integer;
                break;
            case OpKind::Font:
                state.font_name = op.name;
                state.font_size = n[0];
                // Both lookups are stored so that show can choose later: pdf_font wins when it is
                // set, and the built-in glyph set is used otherwise.
                state.font = select_font(resources, doc, op.name);
                state.pdf_font = find_font(doc, resources, op.name);
                break;
            case OpKind::SpacingNextLineShowText:
                // Word spacing comes first, then character spacing. Both stay in the state after
                // this string, and the case falls through to the line move and then to the
                // drawing.
                state.word_spacing = n[0];
                state.char_spacing = n[1];
                [[fallthrough]];
            case OpKind::NextLineShowText:
                next_line(0, -state.leading);
                [[fallthrough]];
            case OpKind::ShowText:
                for (const Bytes& string : op.strings) show(string);
                break;
            case OpKind::ShowTextArray:
                for (const TextItem& item : op.items) {
                    if (auto* number = std::get_if<double>(&item))
                        adjust_text(state, *number);
                    else
                        show(std::get<Bytes>(item));
                }
                break;
            case OpKind::PaintXObject:
                paint_xobject(op.name);
                break;
            case OpKind::InlineImage:
                if (op.inline_image)
                    if (auto image = load_inline_image(doc, op.inline_image->dict, op.inline_image->data, resources))
                        paint_image(canvas, *image, image_matrix(), ImagePaint{state.fill, 1, nullptr});
                break;
            default:  // caps, joins, dashes, colour spaces, forms...: not drawn
                break;
        }
    }
};

// Rounds a side up to whole pixels and keeps it in 1..2^32-1: 595.3 gives 596, while zero,
// negative or NaN extents give 1. The upper limit is tested first because converting a larger
// double to uint32 is undefined.
std::uint32_t dimension(double extent) {
    if (std::isnan(extent)) extent = 1;
    extent = std::ceil(std::max(extent, 1.0));
    if (extent >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(extent);
}

// The product is taken in 64 bits, where even two saturated sides cannot overflow.
std::uint64_t pixel_count(double width, double height, double scale) {
    return std::uint64_t(dimension(width * scale)) * dimension(height * scale);
}

}  // namespace

CanvasSize canvas_size(double width, double height, double scale) {
    if (pixel_count(width, height, scale) > max_canvas_pixels) {
        // The largest scale in (0, scale) that fits, by bisection; no side
        // may exceed the budget, which bounds the search from above.
        double high = std::min(scale, std::numeric_limits<double>::max());
        // Beyond this bound one side alone would break the budget. A page of 134217728 × 1 at
        // scale 1 gets high = 0.5, which already fits as 67108864 × 1, so no search is needed.
        for (double side : {width, height})
            if (side > 0) high = std::min(high, double(max_canvas_pixels) / side);
        // `low` always fits, as scale 0 gives a 1 × 1 canvas, and `high` never does. For 10000 ×
        // 10000 at scale 1 they close in on 0.8192, which is 8192 × 8192 and exactly the budget.
        double low = 0;
        if (pixel_count(width, height, high) <= max_canvas_pixels) {
            low = high;
        } else {
            // A hundred halvings go past the precision of a double for ordinary scales; the fixed
            // count guarantees an end.
            for (int i = 0; i < 100; ++i) {
                const double mid = low + (high - low) / 2;
                (pixel_count(width, height, mid) <= max_canvas_pixels ? low : high) = mid;
            }
        }
        scale = low;
    }
    return CanvasSize{dimension(width * scale), dimension(height * scale), scale};
}

std::vector<Polyline> flatten_path(std::span<const PathSegment> path, double tolerance) {
    std::vector<Polyline> out;
    Polyline current;
    Point cp;
    bool has_current = false;
    const auto close = [&] {
        if (current.empty()) return;
        // Copied, because `current` is moved away before cp is set from it.
        const Point first = current.front();
        if (std::abs(first.x - cp.x) > 1e-6 || std::abs(first.y - cp.y) > 1e-6)
            current.push_back(first);
        out.push_back(std::move(current));
        // A moved-from vector has no guaranteed content, so it is reset before new points are
        // added.
        current = {};
        // A curve that follows the close starts from cp, so cp goes back to where the closed
        // outline began.
        cp = first;
    };
    for (const PathSegment& segment : path) {
        if (auto* move = std::get_if<MoveTo>(&segment)) {
            current.push_back(move->p);
            cp = move->p;
            has_current = true;
        } else if (auto* line = std::get_if<LineTo>(&segment)) {
            current.push_back(line->p);
            cp = line->p;
        } else if (auto* curve = std::get_if<CurveTo>(&segment)) {
            // Only a move sets has_current. Before the first one a curve adds no points and just
            // moves cp.
            if (has_current)
                flatten_cubic(cp, curve->c1, curve->c2, curve->end, tolerance * tolerance, 0,
                              current);
            cp = curve->end;
        } else {
            close();
        }
    }
    // Closes an outline the path left open; after a final ClosePath there is nothing left and this
    // does nothing.
    close();
    return out;
}

void fill_polygons(Canvas& canvas, std::span<const Polyline> polygons, Colour colour) {
    // Rows from the lowest ⌊y⌋ − 1 to the highest ⌈y⌉ + 1, within the canvas.
    const double height = canvas.height;
    double top = std::numeric_limits<double>::infinity();
    double bottom = -top;
    for (const Polyline& polygon : polygons)
        for (const Point& p : polygon) {
            if (std::isnan(p.y)) continue;
            top = std::min(top, std::floor(p.y) - 1);
            bottom = std::max(bottom, std::ceil(p.y) + 1);
        }
    // With no usable y at all, top is still +infinity and bottom -infinity, so this also covers
    // empty input.
    if (!(top < bottom)) return;
    const auto first_row = std::int64_t(std::clamp(top, 0.0, height));
    const auto end_row = std::int64_t(std::clamp(bottom, 0.0, height));
    if (first_row >= end_row) return;

    std::size_t edge_count = 0;
    for (const Polyline& polygon : polygons) edge_count += polygon.size();
    std::vector<Edge> edges;
    edges.reserve(edge_count);
    for (const Polyline& polygon : polygons)
        for (std::size_t i = 0; i + 1 < polygon.size(); ++i) {
            const Point a = polygon[i], b = polygon[i + 1];
            if (!(a.y != b.y)) continue;  // horizontal, or not a number: never crosses
            const double low = std::min(a.y, b.y), high = std::max(a.y, b.y);
            if (high < double(first_row) || low > double(end_row)) continue;
            // A deliberately early first row: for low = 10.2 it gives 8, although the first sample
            // line that can cross is 10.5 on row 10. Being early costs a few tests, being late
            // would lose crossings.
            const double start =
                std::clamp(std::floor(low - 0.5) - 1, double(first_row), double(end_row));
            edges.push_back(Edge{a, b, low, high, std::int64_t(start)});
        }

    std::vector<double> crossings;
    // Handles one row for both strategies below; `each_edge` decides which edges are offered to
    // the crossing test.
    const auto scan_row = [&](std::int64_t row, const auto& each_edge) {
        const double yc = double(row) + 0.5;
        crossings.clear();
        each_edge([&](const Edge& e) {
            const Point a = e.a, b = e.b;
            // The lower end counts and the upper end does not, so a vertex exactly on the sample
            // line is counted once where the outline passes through it, and twice or not at all at
            // a tip. That keeps the crossings in pairs.
            if ((a.y <= yc && yc < b.y) || (b.y <= yc && yc < a.y)) {
                // Linear interpolation along the edge: from (0, 0) to (10, 20) at yc = 5.5 it
                // gives x = 2.75. The test above rules out a zero divisor.
                const double x = a.x + (b.x - a.x) * (yc - a.y) / (b.y - a.y);
                // NaN would break the ordering std::sort relies on.
                if (!std::isnan(x)) crossings.push_back(x);
            }
        });
        if (crossings.size() < 2) return;
        std::sort(crossings.begin(), crossings.end());
        // Crossings are taken two by two, so 2.75, 8, 12 and 20 paint pixels 3..7 and 12..19 and
        // leave a hole between them. An unpaired last crossing is dropped.
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2)
            paint_span(canvas, row, crossings[i], crossings[i + 1], colour);
    };

    // A short run of rows (a glyph) tests every edge on every row; taller
    // shapes keep the edges sorted by their first row and test only those
    // still active. Both apply the same rule a.y <= yc < b.y (or reversed).
    if (end_row - first_row <= 32) {
        for (std::int64_t row = first_row; row < end_row; ++row)
            scan_row(row, [&](const auto& visit) {
                for (const Edge& e : edges) visit(e);
            });
        return;
    }
    std::sort(edges.begin(), edges.end(),
              [](const Edge& x, const Edge& y) { return x.first_row < y.first_row; });
    // Points into `edges`, which must not grow or be reordered from here on.
    std::vector<const Edge*> active;
    std::size_t next = 0;
    for (std::int64_t row = first_row; row < end_row; ++row) {
        const double yc = double(row) + 0.5;
        while (next < edges.size() && edges[next].first_row <= row) active.push_back(&edges[next++]);
        // Sample lines only move down the page, so an edge whose high end is at or above yc cannot
        // be crossed again. Equality matches the excluded upper end in scan_row.
        std::erase_if(active, [yc](const Edge* e) { return e->high <= yc; });
        scan_row(row, [&](const auto& visit) {
            for (const Edge* e : active) visit(*e);
        });
    }
}

Canvas render_page(Document& doc, std::size_t page_index, double scale) {
    if (page_index >= doc.pages.size()) return make_canvas(1, 1);
    const Page& page = doc.pages[page_index];
    const CanvasSize size = canvas_size(page.width, page.height, scale);
    Canvas canvas = make_canvas(size.width, size.height);

    // Owns the resolved dictionary. resource_dict points into it and every executor uses that
    // pointer, so it has to live until the last stream is done.
    std::optional<Object> resources;
    if (const Object* entry = get(page.node, "Resources")) resources = resolve(doc, *entry);
    ImageCache images;
    const Dictionary* resource_dict = resources ? as_dict(*resources) : nullptr;

    for (const Object& object : page_content_streams(doc, page)) {
        const auto& stream = std::get<Stream>(object);
        auto decoded = decode_stream(stream.dict, stream.data);
        // A stream that cannot be decoded or parsed is skipped, and the remaining ones are still
        // drawn.
        if (!decoded) continue;
        auto operations = parse_operations(*decoded);
        if (!operations) continue;
        // Fresh state, stack and path for every stream; only the canvas carries over.
        Executor executor{doc, resource_dict, canvas, size.scale, {}, {}, 0, {}, &images};
        for (const Operation& op : *operations) executor.run(op);
    }
    return canvas;
}

}  // namespace zoror
