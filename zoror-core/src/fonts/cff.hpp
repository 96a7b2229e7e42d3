// CFF font programs (FontFile3 Type1C / CIDFontType0C, and the CFF table of
// OpenType fonts): charset, encoding, FDSelect and Type 2 charstrings.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "geometry/geometry.hpp"
#include "syntax/object.hpp"

namespace zoror {

struct CffIndex {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> items;  // (offset, length) in data
};

struct CffPrivate {
    CffIndex subrs;
    double default_width = 0;
    double nominal_width = 0;
};

struct CffFont {
    Bytes data;
    bool cid_keyed = false;
    Matrix font_matrix{0.001, 0, 0, 0.001, 0, 0};
    CffIndex charstrings;
    CffIndex global_subrs;
    std::vector<CffPrivate> privates;        // one, or one per font dict
    std::vector<std::uint8_t> fd_select;     // by glyph, for CID-keyed fonts
    std::vector<std::uint16_t> charset;      // glyph → SID (or CID)
    std::vector<std::uint16_t> encoding;     // code → glyph (256), empty when standard
    std::vector<std::string> strings;        // the String INDEX
};

std::expected<CffFont, std::string> parse_cff(Bytes data);

std::string cff_glyph_name(const CffFont& font, std::uint16_t glyph);
std::string cff_glyph_name_of_sid(const CffFont& font, std::uint16_t sid);
// The glyph of CID `cid` (CID-keyed) through the charset; 0 when none.
std::uint16_t cff_glyph_of_cid(const CffFont& font, std::uint32_t cid);
std::uint16_t cff_glyph_of_name(const CffFont& font, std::string_view name);

// The outline of `glyph` in glyph space (font matrix not applied).
Path cff_outline(const CffFont& font, std::uint16_t glyph);

}  // namespace zoror
