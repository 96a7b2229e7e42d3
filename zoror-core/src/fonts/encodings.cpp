/*
 * Supplies the name, text and width data that simple fonts need: a code gives a glyph name through
 * `base_encoding`, and the name gives Unicode text through `glyph_name_text` and an advance
 * through `standard_glyph_width`. The data comes from the included tables, which are parsed on
 * first use into function-local statics and only read after that, so views and references into
 * them stay valid. A font name has to pass through `standard_font_name` before its widths are
 * looked up, because the metrics are keyed by the exact standard name. `append_utf8` stands apart
 * and writes single code points as bytes.
 */
#include "fonts/encodings.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

namespace zoror {
namespace {

#include "../../data/encodings.inc"
#include "../../data/glyph_list.inc"
#include "../../data/standard_metrics.inc"

// Splits a space-separated table by position, so word n names code n. Words past the 256th are
// ignored, and codes after the last word keep an empty name. The names are views into `text`,
// which must outlive the result.
EncodingNames split_encoding(std::string_view text) {
    EncodingNames names{};
    std::size_t code = 0;
    while (!text.empty() && code < 256) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // A lone `-` holds the place of a code without a glyph, so the words after it keep their
        // codes: "- space" leaves code 0 empty and names code 1 `space`.
        names[code++] = word == "-" ? std::string_view() : word;
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return names;
}

// `name` is a view into storage owned elsewhere, either the table text or the string that
// `unpack_glyph_list` fills, while `text` is owned by the entry.
struct GlyphListEntry {
    std::string_view name;
    std::u32string text;
};

// "name;HEX HEX" lines, already sorted by name bytes.
std::vector<GlyphListEntry> split_glyph_list(std::string_view text) {
    std::vector<GlyphListEntry> entries;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // The clamp covers a last line without a newline, where `end + 1` would step past the end
        // of the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t semi = line.find(';');
        if (semi == std::string_view::npos) continue;
        GlyphListEntry entry{line.substr(0, semi), {}};
        std::string_view values = line.substr(semi + 1);
        while (!values.empty()) {
            std::uint32_t value = 0;
            auto [next, error] = std::from_chars(values.data(), values.data() + values.size(), value, 16);
            // A value that is not hexadecimal ends the line early, but the entry is still kept
            // with the code points read before it.
            if (error != std::errc()) break;
            entry.text += char32_t(value);
            values.remove_prefix(std::size_t(next - values.data()));
            if (!values.empty()) values.remove_prefix(1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The front-coded list: per glyph a shared-prefix length, the rest of the
// name, a code point count (below 0x20) and two bytes per code point.
// Stored this way it takes half the room of plain lines in the module. The
// names are spelled out into `names`, which the entries then point into.
std::vector<GlyphListEntry> unpack_glyph_list(std::string_view packed, std::string& names) {
    // Names are first recorded as offset and length, because `names` may reallocate while it grows
    // and views taken too early would dangle. The views are made once it is complete.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<GlyphListEntry> entries;
    spans.reserve(glyph_list_count);
    entries.reserve(glyph_list_count);
    std::string name;
    std::size_t pos = 0;
    // Reads 0 past the end, so a list that is cut short ends the loops below instead of running
    // over.
    const auto byte = [&] { return pos < packed.size() ? std::uint8_t(packed[pos++]) : std::uint8_t(0); };
    while (pos < packed.size()) {
        // Cuts the previous name to the shared prefix, then extends it: after `abcd`, a prefix of
        // 2 and the bytes `xy` give `abxy`. The first byte below 0x20 is the code point count,
        // which is what ends the name.
        name.resize(std::min<std::size_t>(byte(), name.size()));
        while (pos < packed.size() && std::uint8_t(packed[pos]) >= 0x20) name += packed[pos++];
        std::u32string text;
        for (std::uint8_t count = byte(); count > 0; --count) {
            // The high byte is read in a statement of its own because the two operands of `|` have
            // no fixed order of evaluation. The bytes 0x20 and 0xAC give U+20AC.
            const std::uint8_t high = byte();
            text += char32_t(high << 8 | byte());
        }
        spans.emplace_back(names.size(), name.size());
        names += name;
        entries.push_back({{}, std::move(text)});
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].name = std::string_view(names).substr(spans[i].first, spans[i].second);
    return entries;
}

const std::vector<GlyphListEntry>& glyph_list(bool dingbats) {
    // Has to be declared before `list`, whose initialiser fills it and whose entries point into
    // it.
    static std::string names;
    static const auto list = unpack_glyph_list({glyph_list_packed, sizeof glyph_list_packed - 1}, names);
    static const auto zapf = split_glyph_list(zapf_dingbats_list_text);
    return dingbats ? zapf : list;
}

// Binary search, so both lists must stay sorted by the bytes of their names. The pointer returned
// leads into a static list and stays valid.
const std::u32string* find_glyph(std::string_view name, bool dingbats) {
    const auto& list = glyph_list(dingbats);
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const GlyphListEntry& e, std::string_view n) { return e.name < n; });
    if (it == list.end() || it->name != name) return nullptr;
    return &it->text;
}

bool is_upper_hex(std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool is_scalar(std::uint32_t value) {
    return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

// Looks in the dingbats list if asked, then the glyph list, and only then reads the name as
// hexadecimal, so a listed name wins over its spelling. If unlisted, `uni00410042` gives U+0041
// U+0042 and `u1F600` gives U+1F600.
std::u32string component_text(std::string_view name, bool dingbats) {
    if (dingbats)
        if (const auto* text = find_glyph(name, true)) return *text;
    if (const auto* text = find_glyph(name, false)) return *text;
    if (name.size() >= 7 && name.starts_with("uni") && (name.size() - 3) % 4 == 0 &&
        is_upper_hex(name.substr(3))) {
        std::u32string text;
        for (std::size_t i = 3; i < name.size(); i += 4) {
            std::uint32_t value = 0;
            std::from_chars(name.data() + i, name.data() + i + 4, value, 16);
            // One surrogate voids the whole component, including the code points already read from
            // it.
            if (!is_scalar(value)) return {};
            text += char32_t(value);
        }
        return text;
    }
    if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && is_upper_hex(name.substr(1))) {
        std::uint32_t value = 0;
        std::from_chars(name.data() + 1, name.data() + name.size(), value, 16);
        if (is_scalar(value)) return std::u32string(1, char32_t(value));
    }
    return {};
}

struct StandardMetrics {
    std::map<std::string_view, double, std::less<>> widths;
};

const std::map<std::string_view, StandardMetrics, std::less<>>& standard_metrics() {
    static const auto table = [] {
        std::map<std::string_view, StandardMetrics, std::less<>> out;
        for (const auto& font : standard_metrics_text) {
            StandardMetrics& metrics = out[font.font];
            std::string_view names = font.names, widths = font.widths;
            // Names and widths are paired by position, and the shorter of the two lists ends the
            // pairing.
            while (!names.empty() && !widths.empty()) {
                const std::size_t a = std::min(names.find(' '), names.size());
                const std::size_t b = std::min(widths.find(' '), widths.size());
                int width = 0;
                std::from_chars(widths.data(), widths.data() + b, width);
                // Glyphs with a width of zero or less are left out, so a lookup reports them as
                // absent.
                if (width > 0) metrics.widths.emplace(names.substr(0, a), double(width));
                names.remove_prefix(std::min(a + 1, names.size()));
                widths.remove_prefix(std::min(b + 1, widths.size()));
            }
        }
        return out;
    }();
    return table;
}

}  // namespace

const EncodingNames& base_encoding(BaseEncoding encoding) {
    // The order must match the enumerators of `BaseEncoding`, which index this array.
    static const std::array<EncodingNames, 6> tables = {
        split_encoding(standard_encoding_text), split_encoding(mac_roman_encoding_text),
        split_encoding(win_ansi_encoding_text), split_encoding(pdf_doc_encoding_text),
        split_encoding(symbol_encoding_text),   split_encoding(zapf_dingbats_encoding_text)};
    return tables[std::size_t(encoding)];
}

// The symbol and dingbats encodings have no name here; `load_simple_encoding` chooses them by the
// standard font instead.
std::optional<BaseEncoding> base_encoding_named(std::string_view name) {
    if (name == "StandardEncoding") return BaseEncoding::standard;
    if (name == "MacRomanEncoding") return BaseEncoding::mac_roman;
    if (name == "WinAnsiEncoding") return BaseEncoding::win_ansi;
    if (name == "PDFDocEncoding") return BaseEncoding::pdf_doc;
    return std::nullopt;
}

std::u32string glyph_name_text(std::string_view name, bool dingbats) {
    // The suffix goes before the split at `_`, so `f_i.alt` is read as `f` and `i`. A name that
    // starts with a dot, such as `.notdef`, becomes empty and has no text.
    name = name.substr(0, name.find('.'));
    if (name.empty()) return {};
    if (name.find('_') == std::string_view::npos) return component_text(name, dingbats);
    std::u32string text;
    while (true) {
        const std::size_t cut = name.find('_');
        text += component_text(name.substr(0, cut), dingbats);
        if (cut == std::string_view::npos) break;
        name.remove_prefix(cut + 1);
    }
    return text;
}

std::string font_name_key(std::string_view text) {
    std::string out;
    for (char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
        else if (c >= 'A' && c <= 'Z') out += char(c - 'A' + 'a');
    return out;
}

// Matches by the start of the normalised name, with style words found anywhere in it:
// "ABCDEF+Arial,BoldItalic" becomes `arialbolditalic` and gives "Helvetica-BoldOblique".
std::optional<std::string_view> standard_font_name(std::string_view base_font) {
    // Subset tags ("ABCDEF+") are not standard fonts' names, but some
    // producers keep them on a non-embedded font.
    if (base_font.size() > 7 && base_font[6] == '+') base_font.remove_prefix(7);
    const std::string key = font_name_key(base_font);
    const bool bold = key.find("bold") != std::string::npos || key.find("black") != std::string::npos;
    const bool italic = key.find("italic") != std::string::npos || key.find("oblique") != std::string::npos;
    const auto pick = [&](std::string_view regular, std::string_view b, std::string_view i,
                          std::string_view bi) { return bold ? (italic ? bi : b) : (italic ? i : regular); };
    if (key.starts_with("courier"))
        return pick("Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique");
    if (key.starts_with("helvetica") || key.starts_with("arial"))
        return pick("Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique");
    if (key.starts_with("times"))
        return pick("Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic");
    if (key.starts_with("symbol")) return "Symbol";
    if (key.starts_with("zapfdingbats")) return "ZapfDingbats";
    return std::nullopt;
}

std::optional<double> standard_glyph_width(std::string_view standard_font, std::string_view glyph) {
    const auto& table = standard_metrics();
    const auto font = table.find(standard_font);
    if (font == table.end()) return std::nullopt;
    const auto it = font->second.widths.find(glyph);
    if (it == font->second.widths.end()) return std::nullopt;
    return it->second;
}

// Unlike `split_encoding`, this keeps the words as they are and sets no limit on their number.
static std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t space = std::min(text.find(' '), text.size());
        out.push_back(text.substr(0, space));
        text.remove_prefix(std::min(space + 1, text.size()));
    }
    return out;
}

std::string_view mac_glyph_name(std::size_t index) {
    static const auto names = split_words(mac_glyph_names_text);
    return index < names.size() ? names[index] : std::string_view();
}

std::string_view cff_standard_string(std::size_t sid) {
    static const auto names = split_words(cff_standard_strings_text);
    return sid < names.size() ? names[sid] : std::string_view();
}

void append_utf8(std::string& out, char32_t code) {
    // Replaced before the length is chosen, so the branches below see only encodable values.
    // U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

}  // namespace zoror
