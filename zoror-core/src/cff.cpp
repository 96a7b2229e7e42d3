/*
 * Refuses every CFF font: parse_cff returns an error whatever the data holds, and the lookups and
 * the outline function return empty or zero results.
 */
#include "cff.hpp"

namespace zoror {

std::expected<CffFont, std::string> parse_cff(Bytes data) {
    CffFont font;
    font.data = std::move(data);
    return std::unexpected(std::string("CFF 字体尚不支持"));
}

std::string cff_glyph_name(const CffFont&, std::uint16_t) { return {}; }
std::uint16_t cff_glyph_of_cid(const CffFont&, std::uint32_t) { return 0; }
std::uint16_t cff_glyph_of_name(const CffFont&, std::string_view) { return 0; }
Path cff_outline(const CffFont&, std::uint16_t) { return {}; }

}  // namespace zoror
