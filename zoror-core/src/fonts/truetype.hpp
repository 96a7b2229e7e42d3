// TrueType (and OpenType) font files: the table directory, character maps,
// glyph names, advance widths and glyf outlines. No hinting.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "geometry/geometry.hpp"
#include "syntax/object.hpp"

namespace zoror {

struct TableSpan {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct CmapSubtable {
    std::uint16_t platform = 0;
    std::uint16_t encoding = 0;
    std::uint32_t offset = 0;  // from the start of the file
};

struct TrueTypeFont {
    Bytes data;
    bool cff_outlines = false;  // an OpenType font whose outlines are CFF
    TableSpan cff;
    TableSpan glyf, loca, hmtx, post;
    std::vector<CmapSubtable> cmaps;
    std::uint16_t units_per_em = 1000;
    std::uint16_t glyph_count = 0;
    std::uint16_t long_metrics = 0;
    bool long_offsets = false;
};

std::expected<TrueTypeFont, std::string> parse_truetype(Bytes data);

// The glyph of `code` in one subtable (formats 0, 4, 6, 12); 0 when none.
std::uint16_t cmap_glyph(const TrueTypeFont& font, const CmapSubtable& table, std::uint32_t code);
const CmapSubtable* find_cmap(const TrueTypeFont& font, std::uint16_t platform, std::uint16_t encoding);
// Every (code, glyph) pair of a subtable, codes ascending; capped in size.
std::vector<std::pair<std::uint32_t, std::uint16_t>> cmap_entries(const TrueTypeFont& font,
                                                                  const CmapSubtable& table);
// Glyph names from the post table (format 2, or the standard Macintosh set).
std::vector<std::string> truetype_glyph_names(const TrueTypeFont& font);
double truetype_advance(const TrueTypeFont& font, std::uint16_t glyph);  // font units

// The outline of `glyph` in font units (composites resolved, at most a few
// levels deep). Empty for an empty or missing glyph.
Path truetype_outline(const TrueTypeFont& font, std::uint16_t glyph);

}  // namespace zoror
