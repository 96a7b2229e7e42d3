// A Type 1 font program: clear-text encoding, eexec section, subroutines
// and the charstrings of its glyphs (flex, seac, othersubrs).
#include <cstddef>
#include <cstdint>

#include "fonts/type1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto font = zoror::parse_type1(zoror::ByteView(data, size));
    if (!font) return 0;
    int drawn = 0;
    for (const auto& [name, charstring] : font->glyphs) {
        (void)zoror::type1_outline(*font, name);
        if (++drawn == 64) break;
    }
    return 0;
}
