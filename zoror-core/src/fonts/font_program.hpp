// An embedded font program of any kind behind one face: which glyph a code
// or CID draws, its outline, and what the program itself says about text.
#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "fonts/cff.hpp"
#include "fonts/truetype.hpp"
#include "fonts/type1.hpp"

namespace zoror {

struct Font;
struct ShownGlyph;

struct FontProgram {
    std::variant<TrueTypeFont, CffFont, Type1Font> font;
    std::vector<std::string> glyph_names;  // by glyph index (TrueType post; CFF charset)
};

// `key` is the descriptor entry (FontFile, FontFile2, FontFile3), `subtype`
// the stream's Subtype (Type1C, CIDFontType0C, OpenType).
std::expected<FontProgram, std::string> parse_font_program(Bytes bytes, std::string_view key,
                                                           std::string_view subtype);

// The program's built-in encoding, for simple fonts that name none.
bool program_has_encoding(const FontProgram& program);
std::string program_glyph_name(const FontProgram& program, std::uint32_t code);

// (CID, character) pairs read backwards from a TrueType Unicode cmap, or
// (code, character) for simple fonts; sorted.
std::vector<std::pair<std::uint32_t, char32_t>> program_unicode_by_cid(const FontProgram& program,
                                                                       const std::vector<std::uint16_t>& cid_to_gid);
std::vector<std::pair<std::uint32_t, char32_t>> program_unicode_by_code(const FontProgram& program,
                                                                        const Font& font);

// The glyph outline of one shown glyph in text space at size 1 (glyph
// space already mapped through the font matrix). Empty when the program has
// no such glyph.
Path program_outline(const FontProgram& program, const Font& font, const ShownGlyph& glyph);

// `path` with every point taken through `m`.
Path mapped(Path path, const Matrix& m);

}  // namespace zoror
