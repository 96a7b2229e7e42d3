/*
 * Turns the bytes of an embedded font into a FontProgram, then answers which glyph a code or CID
 * draws, what character it stands for and what its outline is. parse_font_program comes first and
 * settles which of three font kinds the variant holds; the lookups after it branch on that kind.
 * The text helpers read a TrueType cmap backwards or go through glyph names, while program_outline
 * goes forward from a shown glyph to its outline at size 1. In the cmap and CFF lookups glyph 0
 * counts as a miss, which sends the search on to its next source.
 */
#include "fonts/font_program.hpp"

#include <algorithm>

#include "fonts/encodings.hpp"
#include "fonts/font.hpp"

namespace zoror {

// The descriptor key decides first, then the subtype, then the data. A parser's error message is
// passed on as it is, in place of a half-filled program.
std::expected<FontProgram, std::string> parse_font_program(Bytes bytes, std::string_view key,
                                                           std::string_view subtype) {
    FontProgram program;
    if (key == "FontFile") {
        auto font = parse_type1(bytes);
        if (!font) return std::unexpected(std::move(font.error()));
        program.font = std::move(*font);
        return program;
    }
    // An sfnt starts with the bytes 00 01 00 00, "true" or "OTTO", while a bare CFF starts with
    // its major version 1, so the first byte tells them apart even when the subtype does not.
    const bool sfnt = key == "FontFile2" || subtype == "OpenType" ||
                      (bytes.size() >= 4 && (bytes[0] == 0 || bytes[0] == 't' || bytes[0] == 'O'));
    if (sfnt) {
        auto font = parse_truetype(std::move(bytes));
        if (!font) return std::unexpected(std::move(font.error()));
        if (font->cff_outlines) {
            // The CFF table is cut out of the sfnt and parsed alone. The result then behaves like
            // a bare CFF font: the sfnt's own cmaps are not kept.
            Bytes table(font->data.begin() + font->cff.offset, font->data.begin() + font->cff.offset + font->cff.length);
            auto cff = parse_cff(std::move(table));
            if (!cff) return std::unexpected(std::move(cff.error()));
            program.font = std::move(*cff);
        } else {
            // The names must be read before the next line moves the font away.
            program.glyph_names = truetype_glyph_names(*font);
            program.font = std::move(*font);
        }
        return program;
    }
    auto cff = parse_cff(std::move(bytes));
    if (!cff) return std::unexpected(std::move(cff.error()));
    program.font = std::move(*cff);
    return program;
}

bool program_has_encoding(const FontProgram& program) {
    if (auto* t1 = std::get_if<Type1Font>(&program.font)) return !t1->encoding.empty();
    if (auto* cff = std::get_if<CffFont>(&program.font)) return !cff->cid_keyed && !cff->encoding.empty();
    return false;
}

std::string program_glyph_name(const FontProgram& program, std::uint32_t code) {
    if (auto* t1 = std::get_if<Type1Font>(&program.font))
        return code < t1->encoding.size() ? t1->encoding[code] : std::string();
    // A CFF encoding entry of 0 means the code is not encoded, so it gives an empty name instead
    // of the name of glyph 0.
    if (auto* cff = std::get_if<CffFont>(&program.font))
        return code < cff->encoding.size() && cff->encoding[code] ? cff_glyph_name(*cff, cff->encoding[code])
                                                                   : std::string();
    return {};
}

namespace {

// Prefers the full Unicode table (3, 10) to the one limited to 16-bit characters (3, 1), then
// takes the first table of platform 0. Null when the font has none of these.
const CmapSubtable* unicode_cmap(const TrueTypeFont& font) {
    if (auto* t = find_cmap(font, 3, 10)) return t;
    if (auto* t = find_cmap(font, 3, 1)) return t;
    for (const CmapSubtable& t : font.cmaps)
        if (t.platform == 0) return &t;
    return nullptr;
}

}  // namespace

std::vector<std::pair<std::uint32_t, char32_t>> program_unicode_by_cid(const FontProgram& program,
                                                                       const std::vector<std::uint16_t>& cid_to_gid) {
    std::vector<std::pair<std::uint32_t, char32_t>> out;
    const auto* tt = std::get_if<TrueTypeFont>(&program.font);
    if (!tt) return out;
    const CmapSubtable* table = unicode_cmap(*tt);
    if (!table) return out;
    // glyph → first character mapping to it
    std::vector<char32_t> by_glyph(tt->glyph_count, 0);
    // When several characters share a glyph, the first one listed wins; 0 marks a glyph without a
    // character. Both loops below count upwards, which keeps the result sorted by CID.
    for (auto [code, glyph] : cmap_entries(*tt, *table))
        if (glyph < by_glyph.size() && !by_glyph[glyph]) by_glyph[glyph] = char32_t(code);
    if (cid_to_gid.empty()) {
        for (std::size_t g = 0; g < by_glyph.size(); ++g)
            if (by_glyph[g]) out.emplace_back(std::uint32_t(g), by_glyph[g]);
    } else {
        for (std::size_t cid = 0; cid < cid_to_gid.size(); ++cid)
            if (cid_to_gid[cid] < by_glyph.size() && by_glyph[cid_to_gid[cid]])
                out.emplace_back(std::uint32_t(cid), by_glyph[cid_to_gid[cid]]);
    }
    return out;
}

std::vector<std::pair<std::uint32_t, char32_t>> program_unicode_by_code(const FontProgram& program,
                                                                        const Font& font) {
    std::vector<std::pair<std::uint32_t, char32_t>> out;
    // Codes whose encoding names nothing known: the name of the glyph the
    // program draws for them.
    for (std::uint32_t code = 0; code < 256; ++code) {
        if (!font.code_text[code].empty()) continue;
        std::string name;
        if (const auto* tt = std::get_if<TrueTypeFont>(&program.font)) {
            const CmapSubtable* t = find_cmap(*tt, 3, 0);
            std::uint16_t glyph = 0;
            // Symbol cmaps usually hold their codes from 0xF000 up, so code 0x41 is looked up as
            // 0xF041. The (1, 0) table is asked with the bare code only if that finds nothing.
            if (t) glyph = cmap_glyph(*tt, *t, 0xF000 + code);
            if (!glyph && (t = find_cmap(*tt, 1, 0))) glyph = cmap_glyph(*tt, *t, code);
            if (glyph && glyph < program.glyph_names.size()) name = program.glyph_names[glyph];
        }
        if (name.empty()) continue;
        const std::u32string text = glyph_name_text(name);
        // A pair holds a single character, so names that stand for several, such as ligatures, are
        // left out.
        if (text.size() == 1) out.emplace_back(code, text[0]);
    }
    return out;
}

namespace {

// Tries the encoding's glyph name first, but only for fonts not marked symbolic, then the raw code
// in each cmap in turn. The order matters: the first hit decides which glyph is drawn.
std::uint16_t truetype_simple_glyph(const FontProgram& program, const TrueTypeFont& tt, const Font& font,
                                    std::uint32_t code) {
    const std::string& name = font.glyph_names[code & 0xFF];
    if (!font.symbolic && !name.empty()) {
        if (const CmapSubtable* t = unicode_cmap(tt)) {
            const std::u32string text = glyph_name_text(name);
            if (text.size() == 1)
                if (const std::uint16_t g = cmap_glyph(tt, *t, std::uint32_t(text[0]))) return g;
        }
        for (std::size_t g = 0; g < program.glyph_names.size(); ++g)
            if (program.glyph_names[g] == name) return std::uint16_t(g);
    }
    if (const CmapSubtable* t = find_cmap(tt, 3, 0)) {
        for (std::uint32_t base : {0u, 0xF000u, 0xF100u, 0xF200u})
            if (const std::uint16_t g = cmap_glyph(tt, *t, base + code)) return g;
    }
    if (const CmapSubtable* t = find_cmap(tt, 1, 0))
        if (const std::uint16_t g = cmap_glyph(tt, *t, code)) return g;
    if (const CmapSubtable* t = unicode_cmap(tt)) {
        if (const std::uint16_t g = cmap_glyph(tt, *t, code)) return g;
        if (const std::uint16_t g = cmap_glyph(tt, *t, 0xF000 + code)) return g;
    }
    // Only a font without any cmap has its codes taken as glyph indices; otherwise an unmatched
    // code ends at glyph 0.
    if (!tt.cmaps.empty()) return 0;
    return code < tt.glyph_count ? std::uint16_t(code) : 0;
}

}  // namespace

// Works on its own copy of the path. Segments other than moves, lines and curves carry through
// unchanged.
Path mapped(Path path, const Matrix& m) {
    for (PathSegment& segment : path)
        std::visit([&](auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, MoveTo> || std::is_same_v<S, LineTo>) s.p = transform(m, s.p);
            else if constexpr (std::is_same_v<S, CurveTo>) s.c1 = transform(m, s.c1), s.c2 = transform(m, s.c2), s.end = transform(m, s.end);
        }, segment);
    return path;
}

Path program_outline(const FontProgram& program, const Font& font, const ShownGlyph& glyph) {
    const bool composite = font.kind == FontKind::composite;
    if (const auto* tt = std::get_if<TrueTypeFont>(&program.font)) {
        std::uint16_t gid;
        if (composite) {
            // An empty map means the CID is the glyph index; a CID past the end of a map gives
            // glyph 0.
            gid = font.cid_to_gid.empty() ? std::uint16_t(glyph.cid)
                  : glyph.cid < font.cid_to_gid.size() ? font.cid_to_gid[glyph.cid] : 0;
        } else {
            gid = truetype_simple_glyph(program, *tt, font, glyph.code);
        }
        // Scales font units to size 1: with 2048 units per em, a point at x = 1024 lands at 0.5.
        const double s = 1.0 / tt->units_per_em;
        return mapped(truetype_outline(*tt, gid), Matrix{s, 0, 0, s, 0, 0});
    }
    if (const auto* cff = std::get_if<CffFont>(&program.font)) {
        std::uint16_t gid = 0;
        if (composite) {
            gid = cff_glyph_of_cid(*cff, glyph.cid);
        } else {
            gid = cff_glyph_of_name(*cff, font.glyph_names[glyph.code & 0xFF]);
            // The built-in encoding steps in when the name is missing and also when the font has
            // no glyph of that name.
            if (!gid && glyph.code < cff->encoding.size()) gid = cff->encoding[glyph.code];
        }
        return mapped(cff_outline(*cff, gid), cff->font_matrix);
    }
    if (const auto* t1 = std::get_if<Type1Font>(&program.font)) {
        std::string_view name = font.glyph_names[glyph.code & 0xFF];
        if (name.empty() && glyph.code < t1->encoding.size()) name = t1->encoding[glyph.code];
        return mapped(type1_outline(*t1, name), t1->font_matrix);
    }
    return {};
}

}  // namespace zoror
