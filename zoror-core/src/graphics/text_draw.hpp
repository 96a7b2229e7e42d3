// Drawing shown strings: each glyph's outline from the font's program,
// filled (nonzero) through the text rendering matrix; the built-in glyph set
// stands in where no program can draw the glyph.
#pragma once

#include "graphics/paint.hpp"

namespace zoror {

// Draws `string` with the painter's state.pdf_font under its render mode
// (Tr: fill, stroke, both or neither; modes 4–7 also add the outlines to
// painter.text_clip) and advances state.text_matrix by each glyph's advance
// through the text matrix.
void draw_text(Painter& painter, ByteView string);

// The TJ adjustment `amount` (thousandths of text space) applied to the text matrix.
void adjust_text(GraphicsState& state, double amount);

}  // namespace zoror
