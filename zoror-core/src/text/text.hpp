// Page text: the page's glyphs, as the content interpreter collects them,
// laid out into lines and words; the page text shown everywhere is made from
// these words, so text panel, find and selection agree.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "file/document.hpp"
#include "graphics/shown_text.hpp"

namespace zoror {

struct PageWord {
    std::string text;  // UTF-8
    Box box;           // rendered page at scale 1, y down
    double size = 0;   // font size on the page
    double angle = 0;  // baseline angle, degrees clockwise on the rendered page
    bool vertical = false;
};

struct PageLine {
    Box box;
    std::vector<PageWord> words;
};

struct PageWords {
    double width = 0, height = 0;  // the rendered page at scale 1
    std::vector<PageLine> lines;   // in reading order
    std::vector<std::string> warnings;
};

// Words and lines of a page's glyphs, in content order: a new line where the
// baseline moves across by half a line, a new word where the gap along it
// exceeds the font's space or the text holds a space.
std::vector<PageLine> lay_out_words(const std::vector<PageGlyph>& glyphs);

// The page's words. Fails with "页码超出范围" for a bad index.
std::expected<PageWords, std::string> page_words(Document& doc, std::size_t page_index);

// Lines joined by line feeds, words by spaces.
std::string words_text(const std::vector<PageLine>& lines);

// The text of one page as UTF-8: words_text of its words. Fails with
// "页码超出范围" for a bad index.
std::expected<std::string, std::string> page_text(Document& doc, std::size_t page_index);

// {"w":W,"h":H,"lines":[{"b":[x0,y0,x1,y1],"words":[{"t":"…","b":[…],"s":S,"a":A,"v":1}]}],"warnings":["…"]}
// ("a" only when not 0, "v" only for vertical writing).
std::string page_words_json(const PageWords& words);

// {"w":W,"h":H,"text":"…","n":[…],"q":[…],"s":[…],"v":[…],"warnings":[…]}: every glyph's
// text concatenated in "text", glyph i's share of it in UTF-16 units n[i],
// its quad q[8i..8i+7] (baseline start, baseline end, top end, top start as
// x,y pairs), its font size s[i], and the indexes of vertical glyphs in "v".
std::string page_glyphs_json(const PageGlyphs& glyphs);

}  // namespace zoror
