/*
 * Turns shown glyphs into page records for text extraction, each with a box, direction, size and
 * word gap worked out from the text matrix. collect_glyph reads the stack of open marked content
 * held in the collector, so begin_marked_text and end_marked_text must run around it in content
 * order. While a span with ActualText is open, its glyphs collapse into one record carrying the
 * replacement text; a span that recorded no glyph can still add a boxless one when it closes.
 */
#include "graphics/shown_text.hpp"

#include <algorithm>
#include <cmath>

namespace zoror {
namespace {

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// All four corners must lie beyond the same edge, so a box that straddles an edge or covers the
// page stays. Four non-finite corners count as outside too.
bool wholly_outside(const std::array<Point, 4>& quad, const Box& page) {
    const auto all = [&](auto outside) { return std::all_of(quad.begin(), quad.end(), outside); };
    return all([&](Point p) { return p.x < page.x0; }) || all([&](Point p) { return p.x > page.x1; }) ||
           all([&](Point p) { return p.y < page.y0; }) || all([&](Point p) { return p.y > page.y1; }) ||
           all([](Point p) { return !std::isfinite(p.x) || !std::isfinite(p.y); });
}

}  // namespace

void collect_glyph(TextCollector& collector, const Font& font, const ShownGlyph& glyph, const GraphicsState& state,
                   const Matrix& unit, Point end) {
    const double size = state.font_size, h = state.horizontal_scaling / 100;
    const Matrix trm = multiply(Matrix{size * h, 0, 0, size, 0, state.text_rise}, unit);
    // The glyph's box in text space at size 1.
    double x0 = 0, x1 = glyph.advance, y0 = font.descent, y1 = font.ascent;
    if (font.vertical) x0 = -0.5, x1 = 0.5, y0 = glyph.advance, y1 = 0;
    PageGlyph out;
    out.quad = {transform(trm, {x0, y0}), transform(trm, {x1, y0}), transform(trm, {x1, y1}), transform(trm, {x0, y1})};
    if (wholly_outside(out.quad, collector.page)) return;
    Point dir = font.vertical ? Point{-unit.c, -unit.d} : Point{unit.a, unit.b};
    const double norm = length(dir.x, dir.y);
    // The negated test also catches NaN; the division below needs a finite, nonzero length.
    if (!(norm > 0) || !std::isfinite(norm)) return;
    out.direction = Point{dir.x / norm, dir.y / norm};
    out.origin = Point{trm.e, trm.f};
    out.end = end;
    out.vertical = font.vertical;
    out.size = std::abs(size) * (font.vertical ? length(unit.a, unit.b) : length(unit.c, unit.d));
    const double em = std::abs(size) * norm;
    // Half the font's space, held between 0.08 and 0.4 em: space_width 0.25 with em 12 and h 1
    // gives 1.5, within 0.96 to 4.8, while space_width 0 gives 0.96.
    out.space = std::clamp(0.5 * font.space_width * em * h, 0.08 * em, 0.4 * em);

    bool replaced = false;
    for (MarkedText& m : collector.marked) {
        if (!m.actual) continue;
        replaced = true;
        if (m.emitted) {
            // Later glyphs of the span widen the one standing for it.
            PageGlyph& first = collector.glyphs[m.record];
            first.quad[1] = out.quad[1], first.quad[2] = out.quad[2], first.end = out.end;
            continue;
        }
        PageGlyph stand_in = out;
        stand_in.text = m.text;
        m.emitted = true;
        // Kept as an index because later push_back calls may move the glyphs in memory.
        m.record = collector.glyphs.size();
        collector.glyphs.push_back(std::move(stand_in));
    }
    if (replaced) return;
    append_glyph_text(font, glyph, out.text);
    collector.glyphs.push_back(std::move(out));
}

void begin_marked_text(TextCollector& collector, std::optional<std::u32string> actual_text) {
    constexpr std::size_t max_marked = 256;
    if (collector.marked.size() >= max_marked) return;
    MarkedText m;
    if (actual_text) m.actual = true, m.text = std::move(*actual_text);
    collector.marked.push_back(std::move(m));
}

void end_marked_text(TextCollector& collector) {
    if (collector.marked.empty()) return;
    MarkedText m = std::move(collector.marked.back());
    collector.marked.pop_back();
    const bool inside_actual = std::any_of(collector.marked.begin(), collector.marked.end(),
                                           [](const MarkedText& outer) { return outer.actual; });
    // An emitted span already has its record, and text inside an outer ActualText is replaced by
    // the outer one.
    if (!m.actual || m.emitted || inside_actual) return;
    PageGlyph text;
    text.text = std::move(m.text);
    text.boxless = true;
    if (!collector.glyphs.empty()) text.origin = text.end = collector.glyphs.back().end;
    collector.glyphs.push_back(std::move(text));
}

}  // namespace zoror
