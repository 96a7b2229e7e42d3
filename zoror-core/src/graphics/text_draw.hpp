// Drawing shown strings: each glyph's outline from the font's program,
// filled (nonzero) through the text rendering matrix; the built-in glyph set
// stands in where no program can draw the glyph.
#pragma once

#include "graphics/paint.hpp"

namespace zoror {

// The built-in glyph set when the Tf font's BaseFont (else the resource
// name) is of a family it stands in for, else null. `resources` is the
// current Resources dictionary (null if none).
const GlyphSet* select_font(const Dictionary* resources, Document& doc, std::string_view name);

// Draws `bytes` with state.font (nothing when null) in the built-in glyph
// set and advances state.text_matrix.
void draw_string(Canvas& canvas, GraphicsState& state, double scale, ByteView bytes);

// Paints one glyph of state.pdf_font placed by `trm` (text space at size 1
// to device) under the render mode (Tr: fill, stroke, both or neither;
// modes 4–7 also add the outline to painter.text_clip).
void paint_glyph(Painter& painter, const ShownGlyph& glyph, const Matrix& trm);

// Moves the text matrix past one glyph: its advance, Tc, and Tw for the
// single-byte space, under Tz.
void advance_text(GraphicsState& state, const Font& font, const ShownGlyph& glyph);

// The TJ adjustment `amount` (thousandths of text space) applied to the text matrix.
void adjust_text(GraphicsState& state, double amount);

}  // namespace zoror
