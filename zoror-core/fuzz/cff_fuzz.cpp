// A CFF font program: indexes, dictionaries, charset, encoding, FDSelect and
// the Type 2 charstrings of the first glyphs.
#include <cstddef>
#include <cstdint>

#include "fonts/cff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto font = zoror::parse_cff(zoror::Bytes(data, data + size));
    if (!font) return 0;
    for (std::uint16_t glyph = 0; glyph < 64 && glyph < font->charstrings.items.size(); ++glyph) {
        (void)zoror::cff_outline(*font, glyph);
        (void)zoror::cff_glyph_name(*font, glyph);
    }
    (void)zoror::cff_glyph_of_cid(*font, 1);
    (void)zoror::cff_glyph_of_name(*font, "A");
    return 0;
}
