// A TrueType/OpenType font file: tables, every cmap subtable, glyph names
// and the outlines of the first glyphs.
#include <cstddef>
#include <cstdint>

#include "fonts/truetype.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto font = zoror::parse_truetype(zoror::Bytes(data, data + size));
    if (!font) return 0;
    for (const auto& table : font->cmaps) {
        (void)zoror::cmap_entries(*font, table);
        (void)zoror::cmap_glyph(*font, table, 0x41);
        (void)zoror::cmap_glyph(*font, table, 0xF041);
    }
    (void)zoror::truetype_glyph_names(*font);
    for (std::uint16_t glyph = 0; glyph < 64 && glyph <= font->glyph_count; ++glyph) {
        (void)zoror::truetype_outline(*font, glyph);
        (void)zoror::truetype_advance(*font, glyph);
    }
    return 0;
}
