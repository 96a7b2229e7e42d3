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
    if (id && outer.walk.active.contains(*id)) return;
    const Object* proc = resolve_view(outer.doc, *entry);
    const auto* stream = proc ? std::get_if<Stream>(&proc->value()) : nullptr;
    const Bytes* content = stream ? decoded_content(outer.walk, *stream) : nullptr;
    if (content == nullptr) return;
    GraphicsState state = outer.state;
    state.ctm = multiply(font.font_matrix, text_to_device);
    Painter inner{outer.doc, outer.canvas, resources ? resources : outer.resources, state.ctm, state,
                  outer.depth + 1, outer.walk};
    inner.glyph_depth = outer.glyph_depth + 1;
    if (id) outer.walk.active.insert(*id);
    inner.run_stream(*content);
    if (id) outer.walk.active.erase(*id);
}

}  // namespace

void paint_type3_glyph(Painter& painter, const ShownGlyph& glyph, const Matrix& trm) {
    const GraphicsState& state = painter.state;
    const Font& font = *state.pdf_font;
    const Dictionary* procs = dict_of(painter.doc, font.type3_procs);
    if (state.render_mode == 3 || state.render_mode == 7 || procs == nullptr || painter.depth >= max_nesting ||
        painter.glyph_depth >= max_glyph_nesting)
        return;
    run_glyph(painter, font, *procs, dict_of(painter.doc, font.type3_resources), glyph, trm);
}

}  // namespace zoror
