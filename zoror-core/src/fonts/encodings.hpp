// Glyph names and the simple-font encodings: the published tables (glyph
// list, standard encodings, standard-14 widths) kept under zoror-core/data.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zoror {

enum class BaseEncoding { standard, mac_roman, win_ansi, pdf_doc, symbol, zapf_dingbats };

// 256 glyph names in code order; an empty name is no glyph.
using EncodingNames = std::array<std::string_view, 256>;

const EncodingNames& base_encoding(BaseEncoding encoding);
std::optional<BaseEncoding> base_encoding_named(std::string_view name);

// The Unicode text of a glyph name: the glyph list (and, for ZapfDingbats,
// the dingbats list), `uniXXXX…`, `uXXXX[XX]`, components joined by `_`, a
// suffix after `.` dropped. Empty when the name tells nothing.
std::u32string glyph_name_text(std::string_view name, bool dingbats = false);

// A font name for matching: lower-case letters and digits only
// ("Times New Roman,Bold" → "timesnewromanbold").
std::string font_name_key(std::string_view name);

// Standard-14 metrics: the advance of `glyph` (1/1000 em) in the standard
// font `font` (a PDF BaseFont such as "Helvetica-Bold", aliases such as
// "Arial,Bold" included). Absent when the font or the glyph is unknown.
std::optional<std::string_view> standard_font_name(std::string_view base_font);
std::optional<double> standard_glyph_width(std::string_view standard_font, std::string_view glyph);

// The standard Macintosh glyph name `index` (0..257) of TrueType post tables.
std::string_view mac_glyph_name(std::size_t index);

// The CFF standard string `sid` (0..390).
std::string_view cff_standard_string(std::size_t sid);

// Text as UTF-8 (code points outside Unicode and surrogates become U+FFFD).
void append_utf8(std::string& out, char32_t code);

}  // namespace zoror
