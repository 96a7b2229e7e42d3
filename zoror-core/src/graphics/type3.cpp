// Type3 fonts: each glyph is a content stream (CharProcs) run by the content
// interpreter in glyph space, mapped to text space by the font's FontMatrix.
#include "codecs/filters.hpp"
#include "fonts/font.hpp"
#include "graphics/paint.hpp"

namespace zoror {

namespace {

// A glyph procedure showing Type3 text again is drawn to this depth only:
// real fonts never nest, and nesting multiplies the work at every level.
constexpr int max_glyph_nesting = 2;

void run_glyph(Painter& outer, const Font& font, const Dictionary& procs, const Dictionary* resources,
               const ShownGlyph& glyph, const Matrix& text_to_device) {
    const std::string& name = font.glyph_names[glyph.code & 0xFF];
    const Object* entry = name.empty() ? nullptr : get(procs, name);
    if (entry == nullptr) return;
    const auto* ref = std::get_if<ObjectRef>(&entry->value());
    const std::optional<ObjectRef> id = ref ? std::optional(*ref) : std::nullopt;
    if (id && outer.active && outer.active->contains(*id)) return;
    const Object* proc = resolve_view(outer.doc, *entry);
    const auto* stream = proc ? std::get_if<Stream>(&proc->value()) : nullptr;
    if (stream == nullptr) return;
    auto content = decode_stream(stream->dict, stream->data);
    if (!content) return;
    GraphicsState state = outer.state;
    state.ctm = multiply(font.font_matrix, text_to_device);
    Painter inner{outer.doc, outer.canvas, resources ? resources : outer.resources, state.ctm, state,
                  outer.depth + 1, outer.active, outer.images};
    inner.glyph_depth = outer.glyph_depth + 1;
    if (id && outer.active) outer.active->insert(*id);
    inner.run_stream(*content);
    if (id && outer.active) outer.active->erase(*id);
}

}  // namespace

void draw_type3_text(Painter& painter, ByteView string) {
    GraphicsState& state = painter.state;
    const Font& font = *state.pdf_font;
    std::vector<ShownGlyph> glyphs;
    decode_string(font, string, glyphs);
    const Dictionary* procs = dict_of(painter.doc, font.type3_procs);
    const Dictionary* resources = dict_of(painter.doc, font.type3_resources);
    const bool paint = state.render_mode != 3 && state.render_mode != 7 && procs != nullptr &&
                       painter.depth < max_nesting && painter.glyph_depth < max_glyph_nesting;
    const double h = state.horizontal_scaling / 100;
    for (const ShownGlyph& glyph : glyphs) {
        if (paint) {
            const Matrix text_to_device = multiply(Matrix{state.font_size * h, 0, 0, state.font_size, 0, state.text_rise},
                                                   multiply(state.text_matrix, state.ctm));
            run_glyph(painter, font, *procs, resources, glyph, text_to_device);
        }
        const double spacing = state.char_spacing + (glyph.word_space ? state.word_spacing : 0);
        const double tx = (glyph.advance * state.font_size + spacing) * h;
        state.text_matrix = multiply(Matrix{1, 0, 0, 1, tx, 0}, state.text_matrix);
    }
}

}  // namespace zoror
