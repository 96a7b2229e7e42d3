/*
 * Groups positioned glyphs into words and lines and joins these as plain text. page_text builds on
 * page_words, which passes the glyphs from collect_page_glyphs to lay_out_words; there a Builder
 * takes them one by one in the order given, without sorting. Words and lines break on space and
 * line-break characters in the glyph text, and on the distance between the end of one glyph and
 * the origin of the next.
 */
#include "text/text.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fonts/encodings.hpp"

namespace zoror {
namespace {

bool is_space(char32_t c) { return c == ' ' || c == 0xA0 || c == '\t'; }
bool is_break(char32_t c) { return c == '\n' || c == '\r'; }
bool is_shown(char32_t c) { return c >= 0x20 && c != 0xFFFF && c != 0xFEFF && c != 0x7F; }

// The caller keeps the empty flag, since a box of zeros looks the same as a real one at the
// origin. Points that are not finite are left out so that they cannot spoil the extremes.
void include(Box& box, bool& empty, Point p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    if (empty) {
        box = Box{p.x, p.y, p.x, p.y};
        empty = false;
        return;
    }
    box.x0 = std::min(box.x0, p.x), box.y0 = std::min(box.y0, p.y);
    box.x1 = std::max(box.x1, p.x), box.y1 = std::max(box.y1, p.y);
}

void include(Box& box, bool& empty, const Box& other) {
    include(box, empty, Point{other.x0, other.y0});
    include(box, empty, Point{other.x1, other.y1});
}

// While word_open is true, the last word of the last line is the one being filled, and
// word_empty_box refers to its box. The last_ fields describe the latest glyph that was not
// boxless.
struct Builder {
    std::vector<PageLine> lines;
    bool word_open = false;
    bool word_empty_box = true;
    bool have_last = false;
    Point last_end;
    double last_size = 0;

    void end_word() {
        if (!word_open) return;
        word_open = false;
        PageLine& line = lines.back();
        if (line.words.back().text.empty()) line.words.pop_back();
    }
    void end_line() {
        end_word();
        if (!lines.empty() && lines.back().words.empty()) lines.pop_back();
        // Leaves one empty line at the end however many breaks follow each other, so blank lines
        // do not pile up. lay_out_words removes the last one.
        if (lines.empty() || !lines.back().words.empty()) lines.emplace_back();
    }
    PageWord& word(const PageGlyph& g) {
        if (lines.empty()) lines.emplace_back();
        if (!word_open) {
            PageWord w;
            w.size = g.size;
            w.vertical = g.vertical;
            const double a = std::atan2(g.direction.y, g.direction.x) * 180 / std::numbers::pi;
            // Degrees to one decimal, taken from the word's first glyph. Tiny angles are set to 0,
            // as a small negative one would round to -0.
            w.angle = std::abs(a) < 0.05 ? 0 : std::round(a * 10) / 10;
            lines.back().words.push_back(std::move(w));
            word_open = true;
            word_empty_box = true;
        }
        return lines.back().words.back();
    }

    // What goes between the last glyph and this one.
    void separate(const PageGlyph& g) {
        if (!have_last) return;
        const double dx = g.origin.x - last_end.x, dy = g.origin.y - last_end.y;
        // The gap split into a part along the writing direction (dot product) and one at right
        // angles to it (cross product). They are true distances when direction has length 1.
        const double along = dx * g.direction.x + dy * g.direction.y;
        const double across = g.direction.x * dy - g.direction.y * dx;
        const double line = std::max(g.size, last_size);
        // At size 10, a shift of more than 5 to the side starts a new line, and a jump back of
        // more than 10 ends the word. Smaller backward steps, as in kerning, keep the word
        // together.
        if (std::abs(across) > 0.5 * line) end_line();
        else if (along > g.space || along < -line) end_word();
    }

    void add(const PageGlyph& g) {
        // Boxless text joins the open word, or starts one, without touching the box or last_end,
        // so the next gap is still measured from the glyph before it.
        if (g.boxless) {
            for (char32_t c : g.text)
                if (is_shown(c) && !is_space(c) && !is_break(c)) append_utf8(word(g).text, c);
            return;
        }
        // Also true for a glyph with no text. Blank glyphs skip the gap test, but their end is
        // recorded below and the next gap counts from there.
        const bool blank = std::all_of(g.text.begin(), g.text.end(), is_space);
        if (!blank) separate(g);
        for (char32_t c : g.text) {
            if (is_space(c)) {
                end_word();
            } else if (is_break(c)) {
                end_line();
            } else if (is_shown(c)) {
                PageWord& w = word(g);
                append_utf8(w.text, c);
                // A level word's height is its first glyph's: where a word
                // runs on in another font (Latin then CJK, say), later
                // glyphs only lengthen it, as pdftotext measures words.
                const bool level = !g.vertical && g.direction.y == 0 && !word_empty_box;
                // level is fixed before this loop, because the first finite corner clears
                // word_empty_box. The first glyph thus adds its whole quad; later ones pass the
                // existing y0 and change x alone.
                for (Point p : g.quad) include(w.box, word_empty_box, level ? Point{p.x, w.box.y0} : p);
            }
        }
        have_last = true;
        last_end = g.end;
        last_size = g.size;
    }
};

}  // namespace

std::vector<PageLine> lay_out_words(const std::vector<PageGlyph>& glyphs) {
    Builder builder;
    for (const PageGlyph& g : glyphs) builder.add(g);
    // Closes the last word, which no break may have ended, and leaves an empty line to be dropped.
    builder.end_line();
    std::vector<PageLine>& lines = builder.lines;
    if (!lines.empty() && lines.back().words.empty()) lines.pop_back();
    for (PageLine& line : lines) {
        bool empty = true;
        for (const PageWord& w : line.words) include(line.box, empty, w.box);
    }
    // lines is a reference to a member of builder, so without the move the result would be copied.
    return std::move(lines);
}

std::string words_text(const std::vector<PageLine>& lines) {
    std::string out;
    for (const PageLine& line : lines) {
        if (!out.empty()) out += '\n';
        for (std::size_t i = 0; i < line.words.size(); ++i) {
            if (i) out += ' ';
            out += line.words[i].text;
        }
    }
    return out;
}

std::expected<PageWords, std::string> page_words(Document& doc, std::size_t page_index) {
    if (page_index >= doc.pages.size()) return std::unexpected(std::string("页码超出范围"));
    PageGlyphs glyphs = collect_page_glyphs(doc, page_index);
    return PageWords{glyphs.width, glyphs.height, lay_out_words(glyphs.glyphs), std::move(glyphs.warnings)};
}

std::expected<std::string, std::string> page_text(Document& doc, std::size_t page_index) {
    auto words = page_words(doc, page_index);
    // The two results hold different value types, so the error has to be wrapped anew.
    if (!words) return std::unexpected(std::move(words.error()));
    return words_text(words->lines);
}

}  // namespace zoror
