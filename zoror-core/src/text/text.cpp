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
        if (lines.empty() || !lines.back().words.empty()) lines.emplace_back();
    }
    PageWord& word(const PageGlyph& g) {
        if (lines.empty()) lines.emplace_back();
        if (!word_open) {
            PageWord w;
            w.size = g.size;
            w.vertical = g.vertical;
            const double a = std::atan2(g.direction.y, g.direction.x) * 180 / std::numbers::pi;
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
        const double along = dx * g.direction.x + dy * g.direction.y;
        const double across = g.direction.x * dy - g.direction.y * dx;
        const double line = std::max(g.size, last_size);
        if (std::abs(across) > 0.5 * line) end_line();
        else if (along > g.space || along < -line) end_word();
    }

    void add(const PageGlyph& g) {
        if (g.boxless) {
            for (char32_t c : g.text)
                if (is_shown(c) && !is_space(c) && !is_break(c)) append_utf8(word(g).text, c);
            return;
        }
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
                for (Point p : g.quad) include(w.box, word_empty_box, p);
            }
        }
        have_last = true;
        last_end = g.end;
        last_size = g.size;
    }
};

// Two decimals, without the locale or a library float printer.
void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) v = 0;
    const long long hundredths = std::llround(std::clamp(v, -1e12, 1e12) * 100);
    const long long whole = std::llabs(hundredths) / 100, fraction = std::llabs(hundredths) % 100;
    if (hundredths < 0) out += '-';
    out += std::to_string(whole);
    if (fraction != 0) {
        out += '.';
        out += char('0' + fraction / 10);
        if (fraction % 10) out += char('0' + fraction % 10);
    }
}

void append_json_text(std::string& out, std::string_view utf8) {
    out += '"';
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

void append_box(std::string& out, const Box& b) {
    out += '[';
    append_number(out, b.x0), out += ',', append_number(out, b.y0), out += ',';
    append_number(out, b.x1), out += ',', append_number(out, b.y1);
    out += ']';
}

void append_warnings(std::string& out, const std::vector<std::string>& warnings) {
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (i) out += ',';
        append_json_text(out, warnings[i]);
    }
    out += "]}";
}

}  // namespace

std::vector<PageLine> lay_out_words(const std::vector<PageGlyph>& glyphs) {
    Builder builder;
    for (const PageGlyph& g : glyphs) builder.add(g);
    builder.end_line();
    std::vector<PageLine>& lines = builder.lines;
    if (!lines.empty() && lines.back().words.empty()) lines.pop_back();
    for (PageLine& line : lines) {
        bool empty = true;
        for (const PageWord& w : line.words) include(line.box, empty, w.box);
    }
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
    if (!words) return std::unexpected(std::move(words.error()));
    return words_text(words->lines);
}

std::string page_words_json(const PageWords& words) {
    std::string out = "{\"w\":";
    append_number(out, words.width);
    out += ",\"h\":";
    append_number(out, words.height);
    out += ",\"lines\":[";
    for (std::size_t i = 0; i < words.lines.size(); ++i) {
        const PageLine& line = words.lines[i];
        if (i) out += ',';
        out += "{\"b\":";
        append_box(out, line.box);
        out += ",\"words\":[";
        for (std::size_t j = 0; j < line.words.size(); ++j) {
            const PageWord& w = line.words[j];
            if (j) out += ',';
            out += "{\"t\":";
            append_json_text(out, w.text);
            out += ",\"b\":";
            append_box(out, w.box);
            out += ",\"s\":";
            append_number(out, w.size);
            if (w.angle != 0) out += ",\"a\":", append_number(out, w.angle);
            if (w.vertical) out += ",\"v\":1";
            out += '}';
        }
        out += "]}";
    }
    out += ']';
    append_warnings(out, words.warnings);
    return out;
}

std::string page_glyphs_json(const PageGlyphs& glyphs) {
    std::string out = "{\"w\":";
    append_number(out, glyphs.width);
    out += ",\"h\":";
    append_number(out, glyphs.height);
    std::string text, counts, quads, sizes, vertical;
    for (std::size_t i = 0; i < glyphs.glyphs.size(); ++i) {
        const PageGlyph& g = glyphs.glyphs[i];
        std::size_t units = 0;
        for (char32_t c : g.text)
            if (is_shown(c) || is_space(c)) append_utf8(text, c), units += c > 0xFFFF ? 2 : 1;
        if (i) counts += ',', quads += ',', sizes += ',';
        counts += std::to_string(units);
        for (std::size_t k = 0; k < 4; ++k) {
            if (k) quads += ',';
            append_number(quads, g.quad[k].x), quads += ',', append_number(quads, g.quad[k].y);
        }
        append_number(sizes, g.size);
        if (g.vertical) vertical += (vertical.empty() ? "" : ",") + std::to_string(i);
    }
    out += ",\"text\":";
    append_json_text(out, text);
    out += ",\"n\":[" + counts + "],\"q\":[" + quads + "],\"s\":[" + sizes + "],\"v\":[" + vertical + "]";
    append_warnings(out, glyphs.warnings);
    return out;
}

}  // namespace zoror
