// The page's words and glyphs as JSON, for the module and the tool.
#include <algorithm>
#include <cmath>

#include "fonts/encodings.hpp"
#include "text/text.hpp"

namespace zoror {
namespace {

// Tested apart from is_shown because a tab lies below 0x20 and would otherwise be dropped with the
// control characters.
bool is_space(char32_t c) { return c == ' ' || c == 0xA0 || c == '\t'; }
bool is_shown(char32_t c) { return c >= 0x20 && c != 0xFFFF && c != 0xFEFF && c != 0x7F; }

// Two decimals, without the locale or a library float printer.
void append_number(std::string& out, double v) {
    // JSON has no NaN or infinity, so both become 0. The clamp keeps v * 100 within 1e14, which
    // llround can return in a long long without overflow.
    if (!std::isfinite(v)) v = 0;
    const long long hundredths = std::llround(std::clamp(v, -1e12, 1e12) * 100);
    const long long whole = std::llabs(hundredths) / 100, fraction = std::llabs(hundredths) % 100;
    // The sign comes from the rounded value and is written apart from the whole part: -0.001
    // rounds to 0 and gives "0", while -0.5 has a whole part of 0 and still gives "-0.5".
    if (hundredths < 0) out += '-';
    out += std::to_string(whole);
    if (fraction != 0) {
        // The tens digit is written even when it is 0, and a trailing zero is left off: 3.05 has
        // fraction 5 and gives "3.05", 2.5 has fraction 50 and gives "2.5".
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

// Also closes the outermost object, so it has to be the last thing a caller appends.
void append_warnings(std::string& out, const std::vector<std::string>& warnings) {
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (i) out += ',';
        append_json_text(out, warnings[i]);
    }
    out += "]}";
}

}  // namespace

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
        // A character is added to the text and to the count together, or to neither, so a reader
        // can cut the text up by the counts. U+1F600 lies above 0xFFFF and counts as 2 units, as
        // UTF-16 needs a surrogate pair for it.
        for (char32_t c : g.text)
            if (is_shown(c) || is_space(c)) append_utf8(text, c), units += c > 0xFFFF ? 2 : 1;
        if (i) counts += ',', quads += ',', sizes += ',';
        // Written even when it is 0, which keeps counts, quads and sizes aligned by glyph index.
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
