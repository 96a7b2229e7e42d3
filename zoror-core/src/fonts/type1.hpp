// Type 1 font programs (FontFile): the clear-text encoding, then the eexec
// section's subroutines and charstrings, drawn with seac and flex.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "geometry/geometry.hpp"
#include "syntax/object.hpp"

namespace zoror {

struct Type1Font {
    std::vector<std::string> encoding;  // 256 names when the program has its own encoding
    bool standard_encoding = false;
    Matrix font_matrix{0.001, 0, 0, 0.001, 0, 0};
    std::vector<Bytes> subrs;                         // decrypted
    std::map<std::string, Bytes, std::less<>> glyphs;  // decrypted charstrings by name
};

std::expected<Type1Font, std::string> parse_type1(ByteView data);

// The outline of glyph `name` in glyph space (font matrix not applied).
Path type1_outline(const Type1Font& font, std::string_view name);

// The outline and the advance width (hsbw / sbw), both in glyph space.
struct Type1Glyph {
    Path path;
    double advance = 0;
};
Type1Glyph type1_glyph(const Type1Font& font, std::string_view name);

}  // namespace zoror
