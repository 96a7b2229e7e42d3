// Drawing shown strings: each glyph's outline from the font's program,
// filled (nonzero) through the text rendering matrix; the built-in glyph set
// stands in where no program can draw the glyph.
#pragma once

#include "render.hpp"

namespace zoror {

// Draws `string` with state.pdf_font and advances state.text_matrix by each
// glyph's advance through the text matrix.
void draw_text(Document& doc, Canvas& canvas, GraphicsState& state, double scale, ByteView string);

// The TJ adjustment `amount` (thousandths of text space) applied to the text matrix.
void adjust_text(GraphicsState& state, double amount);

}  // namespace zoror
