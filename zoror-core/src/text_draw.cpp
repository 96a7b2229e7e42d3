/*
 * Paints the glyphs of a shown string onto the canvas and moves the text matrix past each one.
 * draw_text decodes the string, takes the outline of each glyph from a cache kept on the document,
 * and falls back to a built-in character when a font without its own program yields no outline.
 * The text matrix in the graphics state is the running position: each glyph is placed by it before
 * it is advanced, and adjust_text shifts it between strings.
 */
#include "text_draw.hpp"

#include <cmath>

#include "font.hpp"
#include "font_program.hpp"
#include "glyphs.hpp"
#include "raster.hpp"
#include "substitute.hpp"

namespace zoror {
namespace {

// Null when the font has no program and its stand-in face is not there (yet).
const FontProgram* drawing_program(const Font& font) {
    if (font.program) return font.program.get();
    if (font.substitute.empty()) return nullptr;
    return substitute_face(substitute_fonts(), font.substitute).get();
}

// The cache key holds the font's address, so a Font must stay where it is while its entries are in
// use. Composite fonts are keyed by cid, others by character code.
const Path& cached_outline(Document& doc, const Font& font, const FontProgram& program, const ShownGlyph& glyph) {
    if (!doc.fonts) doc.fonts = std::make_shared<FontStore>();
    const std::uint32_t key = font.kind == FontKind::composite ? glyph.cid : glyph.code;
    auto [it, inserted] = doc.fonts->outlines.try_emplace({&font, key});
    if (inserted)
        it->second = font.program ? program_outline(program, font, glyph) : substitute_outline(program, font, glyph);
    // A stand-in glyph still waiting for its face is looked up again next time.
    if (it->second.empty() && !font.program && !substitute_fonts().wanted.empty()) {
        // Erasing destroys the path that `it` refers to, so a static empty path is returned in its
        // place.
        doc.fonts->outlines.erase(it);
        static const Path none;
        return none;
    }
    return it->second;
}

// The built-in glyph of the glyph's text, squeezed to the font's advance.
void draw_builtin(Canvas& canvas, const Font& font, const ShownGlyph& glyph, const Matrix& to_device,
                  const FillStyle& style) {
    std::u32string text;
    if (!append_glyph_text(font, glyph, text) || text.size() != 1 || text[0] < 33 || text[0] > 126) return;
    const Glyph& g = glyph_set().glyphs[std::size_t(text[0] - 32)];
    // An advance of 0.5 against a built-in advance of 600 gives 0.5 * 1000 / 600, about 0.83 of
    // the normal width.
    const double squeeze = g.advance > 0 && glyph.advance > 0 ? glyph.advance * 1000 / g.advance : 1;
    const Matrix m = multiply(Matrix{0.001 * squeeze, 0, 0, 0.001, 0, 0}, to_device);
    for (const Path& contour : g.contours) fill_path(canvas, contour, m, style);
}

}  // namespace

void draw_text(Document& doc, Canvas& canvas, GraphicsState& state, double scale, ByteView string) {
    if (!state.pdf_font) return;
    const Font& font = *state.pdf_font;
    std::vector<ShownGlyph> glyphs;
    decode_string(font, string, glyphs);
    const double h = state.horizontal_scaling / 100;
    (void)scale;
    const Matrix device;  // the CTM already ends in device pixels
    const int mode = state.render_mode;
    // Modes 3 and 7 paint nothing here, yet the loop still runs so that the text matrix moves on.
    const bool paint = mode != 3 && mode != 7;
    const FillStyle style{(mode == 1 || mode == 5) ? state.stroke : state.fill,
                          (mode == 1 || mode == 5) ? state.stroke_alpha : state.fill_alpha, FillRule::nonzero,
                          state.mask.get()};
    const FontProgram* program = paint ? drawing_program(font) : nullptr;
    for (const ShownGlyph& glyph : glyphs) {
        if (paint && font.kind != FontKind::type3) {
            // Applied from left to right: font size, horizontal scaling and rise first, then the
            // text matrix, then the CTM.
            const Matrix render = multiply(Matrix{state.font_size * h, 0, 0, state.font_size, 0, state.text_rise},
                                           multiply(state.text_matrix, state.ctm));
            const Matrix to_device = multiply(render, device);
            const Path* outline = program ? &cached_outline(doc, font, *program, glyph) : nullptr;
            if (outline && !outline->empty()) fill_path(canvas, *outline, to_device, style);
            else if (!font.program) draw_builtin(canvas, font, glyph, to_device, style);
        }
        const double spacing = state.char_spacing + (glyph.word_space ? state.word_spacing : 0);
        double tx = 0, ty = 0;
        if (font.vertical) ty = glyph.advance * state.font_size + spacing;
        else tx = (glyph.advance * state.font_size + spacing) * h;
        // The shift goes in front of the text matrix, so it is measured in text space and follows
        // rotated or scaled baselines.
        state.text_matrix = multiply(Matrix{1, 0, 0, 1, tx, ty}, state.text_matrix);
    }
}

void adjust_text(GraphicsState& state, double amount) {
    // Positive amounts move back: 120 at font size 10 gives t = -1.2, and at 50 percent horizontal
    // scaling the x shift is -0.6.
    const double t = -amount / 1000 * state.font_size;
    if (state.pdf_font && state.pdf_font->vertical)
        state.text_matrix = multiply(Matrix{1, 0, 0, 1, 0, t}, state.text_matrix);
    else
        state.text_matrix = multiply(Matrix{1, 0, 0, 1, t * state.horizontal_scaling / 100, 0}, state.text_matrix);
}

}  // namespace zoror
