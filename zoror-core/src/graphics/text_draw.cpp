#include "graphics/text_draw.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "fonts/font.hpp"
#include "fonts/font_program.hpp"
#include "fonts/glyphs.hpp"
#include "graphics/raster.hpp"
#include "fonts/substitute.hpp"

namespace zoror {
namespace {

// Null when the font has no program and its stand-in face is not there (yet).
const FontProgram* drawing_program(const Font& font) {
    if (font.program) return font.program.get();
    if (font.substitute.empty()) return nullptr;
    return substitute_face(substitute_fonts(), font.substitute).get();
}

const Path& cached_outline(const Font& font, const FontProgram& program, const ShownGlyph& glyph) {
    const std::uint32_t key = font.kind == FontKind::composite ? glyph.cid : glyph.code;
    auto [it, inserted] = font.outlines.try_emplace(key);
    if (inserted)
        it->second = font.program ? program_outline(program, font, glyph) : substitute_outline(program, font, glyph);
    // A stand-in glyph still waiting for its face is looked up again next time.
    if (it->second.empty() && !font.program && !substitute_fonts().wanted.empty()) {
        font.outlines.erase(it);
        static const Path none;
        return none;
    }
    return it->second;
}

// The built-in glyph of the glyph's text, squeezed to the font's advance:
// its contours (each painted on its own) and their matrix to text space at size 1.
struct BuiltinGlyph {
    const std::vector<Path>* contours = nullptr;
    Matrix to_text;
};

std::optional<BuiltinGlyph> builtin_glyph(const Font& font, const ShownGlyph& glyph) {
    std::u32string text;
    if (!append_glyph_text(font, glyph, text) || text.size() != 1 || text[0] < 33 || text[0] > 126) return std::nullopt;
    const Glyph& g = glyph_set().glyphs[std::size_t(text[0] - 32)];
    const double squeeze = g.advance > 0 && glyph.advance > 0 ? glyph.advance * 1000 / g.advance : 1;
    return BuiltinGlyph{&g.contours, Matrix{0.001 * squeeze, 0, 0, 0.001, 0, 0}};
}

// Upright (or quarter-turned) text sits with its baseline on a pixel edge:
// stems and x-heights then cover whole rows instead of two grey half rows,
// and every glyph of a line moves by the same fraction.
Matrix on_pixel_baseline(Matrix m) {
    const double size = std::fabs(m.a) + std::fabs(m.b) + std::fabs(m.c) + std::fabs(m.d);
    const double slack = 1e-9 * size;
    if (std::fabs(m.b) <= slack && std::fabs(m.c) <= slack && std::isfinite(m.f)) m.f = std::round(m.f);
    else if (std::fabs(m.a) <= slack && std::fabs(m.d) <= slack && std::isfinite(m.e)) m.e = std::round(m.e);
    return m;
}

struct TextModes {
    bool fill = false, stroke = false, clip = false;
};

TextModes text_modes(int render_mode) {
    switch (render_mode) {
        case 0: return {true, false, false};
        case 1: return {false, true, false};
        case 2: return {true, true, false};
        case 3: return {};
        case 4: return {true, false, true};
        case 5: return {false, true, true};
        case 6: return {true, true, true};
        case 7: return {false, false, true};
        default: return {true, false, false};  // out of range: drawn as plain text
    }
}

// Paints one glyph outline (text space at size 1) through `to_device`.
void paint_glyph(Painter& painter, const Path& outline, const Matrix& to_device, TextModes modes) {
    GraphicsState& state = painter.state;
    if (modes.fill && state.fill_pattern == nullptr) {
        fill_path(painter.canvas, outline, to_device, fill_style(state));
        modes.fill = false;
    }
    if (modes.fill || modes.stroke) {
        // Patterns and strokes take the path in user space, as for any path.
        const auto to_user = inverse_of(state.ctm);
        if (to_user) {
            Path saved = std::exchange(painter.path, mapped(outline, multiply(to_device, *to_user)));
            if (modes.fill) painter.fill(FillRule::nonzero);
            if (modes.stroke) painter.stroke();
            painter.path = std::move(saved);
        }
    }
    if (modes.clip) {
        if (!painter.text_clip) painter.text_clip.emplace();
        const Path device = mapped(outline, to_device);
        painter.text_clip->insert(painter.text_clip->end(), device.begin(), device.end());
    }
}

}  // namespace

void paint_glyph(Painter& painter, const ShownGlyph& glyph, const Matrix& trm) {
    const GraphicsState& state = painter.state;
    if (!state.pdf_font) return;
    const Font& font = *state.pdf_font;
    const TextModes modes = text_modes(state.render_mode);
    if (!(modes.fill || modes.stroke || modes.clip)) return;
    const FontProgram* program = drawing_program(font);
    const Matrix to_device = on_pixel_baseline(trm);  // the CTM already ends in device pixels
    const Path* outline = program ? &cached_outline(font, *program, glyph) : nullptr;
    if (outline && !outline->empty()) paint_glyph(painter, *outline, to_device, modes);
    else if (const auto builtin = font.program ? std::nullopt : builtin_glyph(font, glyph))
        for (const Path& contour : *builtin->contours) paint_glyph(painter, contour, multiply(builtin->to_text, to_device), modes);
    // A glyph without a shape still makes its text object clip.
    if (modes.clip && !painter.text_clip) painter.text_clip.emplace();
}

void advance_text(GraphicsState& state, const Font& font, const ShownGlyph& glyph) {
    const double spacing = state.char_spacing + (glyph.word_space ? state.word_spacing : 0);
    if (font.vertical)
        state.text_matrix = multiply(Matrix{1, 0, 0, 1, 0, glyph.advance * state.font_size + spacing}, state.text_matrix);
    else
        state.text_matrix = multiply(
            Matrix{1, 0, 0, 1, (glyph.advance * state.font_size + spacing) * state.horizontal_scaling / 100, 0},
            state.text_matrix);
}

void adjust_text(GraphicsState& state, double amount) {
    const double t = -amount / 1000 * state.font_size;
    if (state.pdf_font && state.pdf_font->vertical)
        state.text_matrix = multiply(Matrix{1, 0, 0, 1, 0, t}, state.text_matrix);
    else
        state.text_matrix = multiply(Matrix{1, 0, 0, 1, t * state.horizontal_scaling / 100, 0}, state.text_matrix);
}

}  // namespace zoror
