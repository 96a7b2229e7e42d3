#include "substitute.hpp"

#include <algorithm>
#include <array>

#include "encodings.hpp"
#include "font.hpp"

namespace zoror {
namespace {

// Plain case-sensitive substring search, so the key must already be in lower case to match these
// word lists.
bool contains_any(std::string_view key, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return key.find(w) != key.npos; });
}

enum class Family { sans, serif, mono, symbol };

// Names tell more than flags: producers set Serif and FixedPitch loosely.
Family family_of(std::string_view key, std::int64_t flags) {
    // The order of the tests decides names that match several lists: `lucidaconsole` must reach
    // the mono list before `lucida` makes it sans, and `sansserif` must be seen as sans before
    // `serif` matches.
    if (contains_any(key, {"symbol", "dingbat", "wingding", "webding"})) return Family::symbol;
    if (contains_any(key, {"courier", "mono", "consol", "typewriter", "fixed", "lucidaconsole"})) return Family::mono;
    if (contains_any(key, {"helvetica", "arial", "sans", "verdana", "tahoma", "calibri", "gothic", "grotesk",
                           "futura", "frutiger", "univers", "segoe", "trebuchet", "lucida"}))
        return Family::sans;
    if (contains_any(key, {"times", "roman", "serif", "georgia", "garamond", "cambria", "palatino", "book",
                           "minion", "baskerville", "bodoni", "cmr", "song", "ming"}))
        return Family::serif;
    // Font descriptor bits: 1 fixed pitch, 2 serif, 4 symbolic, 32 nonsymbolic. Flags of 34 give
    // serif, 4 gives symbol, and 36 falls through to sans.
    if (flags & 1) return Family::mono;
    if (flags & 2) return Family::serif;
    if (flags & 4 && !(flags & 32)) return Family::symbol;
    return Family::sans;
}

}  // namespace

// The order is part of the contract: four styles per family (regular, bold, italic, bold italic)
// for sans, serif and mono, then the symbol face at index 12. substitute_asset computes positions
// in it.
const std::vector<std::string_view>& substitute_assets() {
    static const std::vector<std::string_view> names = {
        "LiberationSans-Regular.ttf",  "LiberationSans-Bold.ttf",  "LiberationSans-Italic.ttf",
        "LiberationSans-BoldItalic.ttf", "LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
        "LiberationSerif-Italic.ttf",  "LiberationSerif-BoldItalic.ttf", "LiberationMono-Regular.ttf",
        "LiberationMono-Bold.ttf",     "LiberationMono-Italic.ttf", "LiberationMono-BoldItalic.ttf",
        "DejaVuSans.ttf",
    };
    return names;
}

std::string_view substitute_asset(std::string_view base_font, std::int64_t flags) {
    const std::string key = font_name_key(base_font);
    const Family family = family_of(key, flags);
    if (family == Family::symbol) return substitute_assets()[12];
    // Bit 18 is the descriptor's force-bold flag, and 64 below is its italic flag; either the name
    // or the flag is enough.
    const bool bold = contains_any(key, {"bold", "black", "heavy", "semibold", "demi"}) || (flags & (1 << 18));
    const bool italic = contains_any(key, {"italic", "oblique", "slanted"}) || (flags & 64);
    const std::size_t family_index = family == Family::sans ? 0 : family == Family::serif ? 1 : 2;
    // A bold italic serif gives 1 · 4 + 1 + 2 = 7, LiberationSerif-BoldItalic.ttf.
    return substitute_assets()[family_index * 4 + (bold ? 1 : 0) + (italic ? 2 : 0)];
}

SubstituteFonts& substitute_fonts() {
    static SubstituteFonts fonts;
    return fonts;
}

// Registers a face under one of the known names, replacing an earlier entry, even a null one. On
// failure the registry stays unchanged. Only TrueType programs are accepted, as substitute_outline
// reads no other kind.
std::expected<void, std::string> add_substitute(SubstituteFonts& fonts, std::string_view name, Bytes bytes) {
    const auto& known = substitute_assets();
    if (std::find(known.begin(), known.end(), name) == known.end()) return std::unexpected("未知的替代字体");
    auto program = parse_font_program(std::move(bytes), "FontFile2", "");
    if (!program || !std::holds_alternative<TrueTypeFont>(program->font)) return std::unexpected("替代字体无法读取");
    fonts.faces.insert_or_assign(std::string(name), std::make_shared<const FontProgram>(std::move(*program)));
    fonts.wanted.erase(std::string(name));
    return {};
}

std::shared_ptr<const FontProgram> substitute_face(SubstituteFonts& fonts, std::string_view name) {
    // The entry found may be null, which marks a face that failed to load before.
    if (auto it = fonts.faces.find(name); it != fonts.faces.end()) return it->second;
    if (fonts.loader) {
        // A face that cannot be read is not asked for again.
        std::optional<Bytes> bytes = fonts.loader(name);
        if (!bytes || !add_substitute(fonts, name, std::move(*bytes))) fonts.faces.emplace(std::string(name), nullptr);
        return fonts.faces.find(name)->second;
    }
    // Nothing is stored in faces here, so a later add_substitute makes the next call succeed.
    fonts.wanted.emplace(name);
    return nullptr;
}

std::vector<std::string> take_wanted(SubstituteFonts& fonts) {
    std::vector<std::string> out(fonts.wanted.begin(), fonts.wanted.end());
    fonts.wanted.clear();
    return out;
}

Path substitute_outline(const FontProgram& face, const Font& font, const ShownGlyph& glyph) {
    const auto* tt = std::get_if<TrueTypeFont>(&face.font);
    if (!tt) return {};
    std::u32string text;
    // Text of several characters, such as a ligature's, has no single code point to look up in the
    // cmap.
    if (!append_glyph_text(font, glyph, text) || text.size() != 1) return {};
    // The full Unicode table is preferred; (3, 1) covers only the Basic Multilingual Plane.
    const CmapSubtable* table = find_cmap(*tt, 3, 10);
    if (!table) table = find_cmap(*tt, 3, 1);
    if (!table) return {};
    const std::uint16_t gid = cmap_glyph(*tt, *table, std::uint32_t(text[0]));
    // Glyph 0 is the missing-glyph shape, so an empty path is returned instead of drawing it.
    if (!gid) return {};
    Path path = truetype_outline(*tt, gid);
    // The face's advance is bent to the document's, so lines keep their length.
    const double s = 1.0 / tt->units_per_em;
    const double own = truetype_advance(*tt, gid) * s;
    double sx = s;
    // Only the width is stretched, within limits that keep letters legible: an own advance of 0.5
    // against 0.6 in the document gives 1.2, while 1.5 would give 3 and is held at 2.
    if (own > 0 && glyph.advance > 0 && !font.vertical) sx *= std::clamp(glyph.advance / own, 0.5, 2.0);
    for (PathSegment& segment : path)
        std::visit([&](auto& seg) {
            using S = std::decay_t<decltype(seg)>;
            const auto scale = [&](Point& p) { p = Point{p.x * sx, p.y * s}; };
            if constexpr (std::is_same_v<S, MoveTo> || std::is_same_v<S, LineTo>) scale(seg.p);
            else if constexpr (std::is_same_v<S, CurveTo>) scale(seg.c1), scale(seg.c2), scale(seg.end);
        }, segment);
    return path;
}

}  // namespace zoror
