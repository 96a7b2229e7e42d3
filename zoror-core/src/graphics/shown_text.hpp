// What the content interpreter tells the text collector: each glyph shown on
// the page with its Unicode text and where it stands, in the coordinates of
// the rendered page at scale 1 (CropBox origin, Rotate applied, y down).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "file/document.hpp"
#include "fonts/font.hpp"
#include "graphics/graphics_state.hpp"

namespace zoror {

struct PageGlyph {
    std::u32string text;        // empty when the font does not tell
    std::array<Point, 4> quad{};  // baseline start, baseline end, top end, top start
    Point origin, end;          // the pen before the glyph and after it (spacing included)
    Point direction{1, 0};      // along the line, unit length
    double size = 0;            // font size on the page
    double space = 0;           // a gap along the line this wide breaks a word
    bool vertical = false;
    bool boxless = false;       // ActualText that spans no glyph: text without a place
};

// Marked content open around the glyphs; ActualText replaces the glyphs it spans.
struct MarkedText {
    bool actual = false;
    bool emitted = false;
    std::u32string text;
    std::size_t record = 0;  // the glyph standing for the ActualText once emitted
};

struct TextCollector {
    Box page;  // glyphs wholly outside are left out
    std::vector<PageGlyph> glyphs;
    std::vector<MarkedText> marked;
};

// Records one glyph about to be shown: `unit` is the text matrix times the
// CTM before the glyph, `end` the pen after it.
void collect_glyph(TextCollector& collector, const Font& font, const ShownGlyph& glyph, const GraphicsState& state,
                   const Matrix& unit, Point end);
// BMC/BDC (with the span's ActualText, when it has one) and EMC.
void begin_marked_text(TextCollector& collector, std::optional<std::u32string> actual_text);
void end_marked_text(TextCollector& collector);

// A page's glyphs, its size at scale 1, and what was skipped reading it.
struct PageGlyphs {
    double width = 0, height = 0;
    std::vector<PageGlyph> glyphs;
    std::vector<std::string> warnings;
};
// Runs the page's content for its text only: nothing is drawn and no image
// decoded. An out-of-range index gives an empty page.
PageGlyphs collect_page_glyphs(Document& doc, std::size_t page_index);

// The document's own warnings: a rebuilt cross-reference, AES-256 Perms
// that do not match.
std::vector<std::string> document_warnings(const Document& doc);

}  // namespace zoror
