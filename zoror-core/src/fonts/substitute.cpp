#include "fonts/substitute.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "fonts/encodings.hpp"
#include "fonts/font.hpp"

namespace zoror {
namespace {

bool contains_any(std::string_view key, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return key.find(w) != key.npos; });
}

enum class Family { sans, serif, mono, symbol };

// Names tell more than flags: producers set Serif and FixedPitch loosely.
std::optional<Family> named_family(std::string_view key) {
    // The order of these tests matters, since keys often match several lists. "dejavusansmono"
    // must meet "mono" before "sans", and "sansserif" must meet "sans" before "serif".
    if (contains_any(key, {"symbol", "dingbat", "wingding", "webding"})) return Family::symbol;
    if (contains_any(key, {"courier", "mono", "consol", "typewriter", "fixed", "lucidaconsole"})) return Family::mono;
    if (contains_any(key, {"helvetica", "arial", "sans", "verdana", "tahoma", "calibri", "gothic", "grotesk",
                           "futura", "frutiger", "univers", "segoe", "trebuchet", "lucida"}))
        return Family::sans;
    if (contains_any(key, {"times", "roman", "serif", "georgia", "garamond", "cambria", "palatino", "book",
                           "minion", "baskerville", "bodoni", "cmr", "song", "ming"}))
        return Family::serif;
    return std::nullopt;
}

// The name wins over the flags. Of the flags, 1 is FixedPitch, 2 Serif, 4 Symbolic and 32
// Nonsymbolic: 34 gives serif, 4 gives symbol, and 36 gives sans because the Nonsymbolic bit
// cancels the Symbolic one.
Family family_of(std::string_view key, std::int64_t flags) {
    if (auto family = named_family(key)) return *family;
    if (flags & 1) return Family::mono;
    if (flags & 2) return Family::serif;
    if (flags & 4 && !(flags & 32)) return Family::symbol;
    return Family::sans;
}

constexpr std::string_view kCjkFace = "DroidSansFallbackFull.ttf";

// Chinese, Japanese and Korean font names as producers write them: romanised
// (SimSun, STSong-Light, MS-Mincho, Batang …) or in the script itself, whose
// bytes (GBK, Shift-JIS, UTF-8 …) are never plain ASCII.
bool cjk_font(std::string_view base_font, std::string_view key, std::string_view cid_ordering) {
    if (cid_ordering == "GB1" || cid_ordering == "Japan1" || cid_ordering == "CNS1" || cid_ordering == "Korea1" ||
        cid_ordering == "KR")
        return true;
    // The cast matters where char is signed: a byte such as 0xCB would otherwise be negative and
    // never reach 0x80.
    if (std::any_of(base_font.begin(), base_font.end(), [](char c) { return std::uint8_t(c) >= 0x80; })) return true;
    return contains_any(key, {"simsun", "simhei", "simkai", "simfang", "simli", "simyou", "stsong", "stheiti",
                              "stkaiti", "stfangsong", "stxihei", "stzhongsong", "fangsong", "kaiti", "yahei",
                              "mingliu", "dfkai", "msung", "mhei", "adobesong", "adobeming", "adobeheiti",
                              "adobekaiti", "adobemyungjo", "mincho", "msgothic", "mspgothic", "msuigothic",
                              "yugothic", "meiryo", "kozmin", "kozgo", "heiseimin", "heiseikaku", "ryumin",
                              "gothicbbb", "batang", "gulim", "dotum", "gungsuh", "malgun", "myeongjo",
                              "hygothic", "wenquanyi", "wqy", "notosanscjk", "notoserifcjk", "sourcehan",
                              "droidsansfallback", "arplu"});
}

// Decides whether a character missing from a Latin face is worth looking up in the CJK face. The
// ranges take in kana, ideographs, Hangul, and the full-width and vertical forms.
bool cjk_text(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation and brackets in a column take their vertical presentation
// forms (Unicode's <vertical> compatibility characters), as a vertical font's
// own glyphs would look.
char32_t vertical_form(char32_t c) {
    // Must stay sorted by the first member, because the lookup below is a binary search.
    static constexpr std::pair<char32_t, char32_t> forms[] = {
        {0x2013, 0xFE32}, {0x2014, 0xFE31}, {0x2025, 0xFE30}, {0x2026, 0xFE19}, {0x3001, 0xFE11},
        {0x3002, 0xFE12}, {0x3008, 0xFE3F}, {0x3009, 0xFE40}, {0x300A, 0xFE3D}, {0x300B, 0xFE3E},
        {0x300C, 0xFE41}, {0x300D, 0xFE42}, {0x300E, 0xFE43}, {0x300F, 0xFE44}, {0x3010, 0xFE3B},
        {0x3011, 0xFE3C}, {0x3014, 0xFE39}, {0x3015, 0xFE3A}, {0x3016, 0xFE17}, {0x3017, 0xFE18},
        {0xFF01, 0xFE15}, {0xFF08, 0xFE35}, {0xFF09, 0xFE36}, {0xFF0C, 0xFE10}, {0xFF1A, 0xFE13},
        {0xFF1B, 0xFE14}, {0xFF1F, 0xFE16}, {0xFF3B, 0xFE47}, {0xFF3D, 0xFE48}, {0xFF3F, 0xFE33},
        {0xFF5B, 0xFE37}, {0xFF5D, 0xFE38},
    };
    // Pairing c with 0 sorts it just before the entry for c, so the search lands on that entry if
    // there is one. For 0x3001 it stops at {0x3001, 0xFE11}; a character not in the table stops
    // elsewhere and comes back unchanged.
    const auto* it = std::lower_bound(std::begin(forms), std::end(forms), std::pair<char32_t, char32_t>(c, 0));
    return it != std::end(forms) && it->first == c ? it->second : c;
}

// Positions in substitute_assets(): twelve Liberation faces from 0, the general symbol face at 12,
// the CJK face at 13, and the URW faces from 14. They must change together with that list.
constexpr std::size_t kLiberation = 0, kSymbolFace = 12, kUrw = 14;

// Adobe's standard names get URW's clones of them; Microsoft's names
// (Arial, Times New Roman, Courier New) get Liberation, their metric clone.
bool adobe_standard_name(std::string_view key) {
    if (key.starts_with("helvetica")) return true;
    if (key.starts_with("times")) return !key.starts_with("timesnewroman");
    if (key.starts_with("courier")) return !key.starts_with("couriernew");
    return false;
}

// With `urw` false the result is always one of the first thirteen files, all TrueType.
// unicode_sibling relies on this to get a face that can be searched by Unicode.
std::string_view latin_asset(std::string_view key, std::int64_t flags, bool urw = true) {
    const Family family = family_of(key, flags);
    if (urw && key.starts_with("symbol")) return substitute_assets()[kUrw + 12];
    if (urw && key.starts_with("zapfdingbats")) return substitute_assets()[kUrw + 13];
    if (family == Family::symbol) return substitute_assets()[kSymbolFace];
    const bool bold = contains_any(key, {"bold", "black", "heavy", "semibold", "demi"}) || (flags & (1 << 18));
    const bool italic = contains_any(key, {"italic", "oblique", "slanted"}) || (flags & 64);
    const std::size_t family_index = family == Family::sans ? 0 : family == Family::serif ? 1 : 2;
    // A font known only by its flags looks most like the standard fonts.
    const bool standard = urw && (adobe_standard_name(key) || !named_family(key));
    // Each family holds four files in the order regular, bold, italic, bold italic.
    // "helveticabold" gives 14 + 0 + 1 = 15, NimbusSans-Bold; "arial" with the Italic flag gives 0
    // + 0 + 2 = 2, LiberationSans-Italic.
    return substitute_assets()[(standard ? kUrw : kLiberation) + family_index * 4 + (bold ? 1 : 0) + (italic ? 2 : 0)];
}

// The same face's Liberation sibling, which draws by Unicode what a URW
// face has no glyph name for.
std::string_view unicode_sibling(const Font& font) {
    return latin_asset(font_name_key(font.base_font), font.flags, false);
}

// The glyph of `c` from `face`, in text space at size 1, its advance bent to
// the document's so lines keep their length. Absent when the face lacks it.
Path bent_to_advance(Path path, double s, double own, const Font& font, const ShownGlyph& glyph) {
    double sx = s;
    // Only the width is bent, and by no more than half or double. A face advance of 0.5 against a
    // document advance of 0.6 widens by 1.2; 0.25 against 0.6 would be 2.4 and stops at 2.
    // Vertical fonts and zero advances keep the face's own proportions.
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

// A Type 1 face draws by the glyph name the font's encoding gives the code.
std::optional<Path> named_outline(const Type1Font& face, const Font& font, const ShownGlyph& glyph) {
    if (font.kind != FontKind::simple) return std::nullopt;
    Type1Glyph found = type1_glyph(face, font.glyph_names[glyph.code & 0xFF]);
    // An empty path counts as not found, so a blank glyph also goes on to the Unicode route in
    // substitute_outline.
    if (found.path.empty()) return std::nullopt;
    const double s = face.font_matrix.d;
    return bent_to_advance(std::move(found.path), s, found.advance * s, font, glyph);
}

std::optional<Path> face_outline(const FontProgram& face, const Font& font, const ShownGlyph& glyph, char32_t c) {
    const auto* tt = std::get_if<TrueTypeFont>(&face.font);
    if (!tt) return std::nullopt;
    // Subtable 3,10 covers all of Unicode and 3,1 only the first 65536 characters, so the fuller
    // one is tried first.
    const CmapSubtable* table = find_cmap(*tt, 3, 10);
    if (!table) table = find_cmap(*tt, 3, 1);
    if (!table) return std::nullopt;
    const std::uint16_t gid = cmap_glyph(*tt, *table, std::uint32_t(c));
    // Glyph 0 is the missing-glyph box. Returning nothing instead of drawing it lets the caller
    // try another face.
    if (!gid) return std::nullopt;
    const double s = 1.0 / tt->units_per_em;
    return bent_to_advance(truetype_outline(*tt, gid), s, truetype_advance(*tt, gid) * s, font, glyph);
}

}  // namespace

// The order is part of the contract with latin_asset, which computes indices into this list. The
// views point at string literals, so they can be kept for the life of the process.
const std::vector<std::string_view>& substitute_assets() {
    static const std::vector<std::string_view> names = {
        "LiberationSans-Regular.ttf",  "LiberationSans-Bold.ttf",  "LiberationSans-Italic.ttf",
        "LiberationSans-BoldItalic.ttf", "LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
        "LiberationSerif-Italic.ttf",  "LiberationSerif-BoldItalic.ttf", "LiberationMono-Regular.ttf",
        "LiberationMono-Bold.ttf",     "LiberationMono-Italic.ttf", "LiberationMono-BoldItalic.ttf",
        "DejaVuSans.ttf",              kCjkFace,
        "NimbusSans-Regular.t1",       "NimbusSans-Bold.t1",      "NimbusSans-Italic.t1",
        "NimbusSans-BoldItalic.t1",    "NimbusRoman-Regular.t1",  "NimbusRoman-Bold.t1",
        "NimbusRoman-Italic.t1",       "NimbusRoman-BoldItalic.t1", "NimbusMonoPS-Regular.t1",
        "NimbusMonoPS-Bold.t1",        "NimbusMonoPS-Italic.t1",  "NimbusMonoPS-BoldItalic.t1",
        "StandardSymbolsPS.t1",        "D050000L.t1",
    };
    return names;
}

std::string_view substitute_asset(std::string_view base_font, std::int64_t flags, std::string_view cid_ordering) {
    const std::string key = font_name_key(base_font);
    // This has to come before the Latin families: "msgothic" also contains "gothic" and would
    // otherwise be taken for a sans face.
    if (cjk_font(base_font, key, cid_ordering)) return kCjkFace;
    return latin_asset(key, flags);
}

SubstituteFonts& substitute_fonts() {
    static SubstituteFonts fonts;
    return fonts;
}

// Accepts only names from substitute_assets(), and the extension decides how the bytes are parsed.
// On an error neither the faces nor the wanted names change.
std::expected<void, std::string> add_substitute(SubstituteFonts& fonts, std::string_view name, Bytes bytes) {
    const auto& known = substitute_assets();
    if (std::find(known.begin(), known.end(), name) == known.end()) return std::unexpected("未知的替代字体");
    const bool type1 = name.ends_with(".t1");
    auto program = parse_font_program(std::move(bytes), type1 ? "FontFile" : "FontFile2", "");
    // The numbers are positions in the variant FontProgram::font, so they depend on the order of
    // its alternatives. A file whose contents don't match its extension is refused here.
    if (!program || program->font.index() != (type1 ? 2u : 0u)) return std::unexpected("替代字体无法读取");
    // Replaces an earlier face or a null left by a failed load. Anyone still holding the old
    // pointer keeps the old program alive.
    fonts.faces.insert_or_assign(std::string(name), std::make_shared<const FontProgram>(std::move(*program)));
    fonts.wanted.erase(std::string(name));
    return {};
}

std::shared_ptr<const FontProgram> substitute_face(SubstituteFonts& fonts, std::string_view name) {
    if (auto it = fonts.faces.find(name); it != fonts.faces.end()) return it->second;
    if (fonts.loader) {
        // A face that cannot be read is not asked for again.
        std::optional<Bytes> bytes = fonts.loader(name);
        // A null entry marks the failure, and the lookup at the top then returns it without
        // calling the loader. On success add_substitute has already stored the face, so the find
        // below has an entry either way.
        if (!bytes || !add_substitute(fonts, name, std::move(*bytes))) fonts.faces.emplace(std::string(name), nullptr);
        return fonts.faces.find(name)->second;
    }
    // No null is stored here, so a face added later is picked up by the next call.
    fonts.wanted.emplace(name);
    return nullptr;
}

std::vector<std::string> take_wanted(SubstituteFonts& fonts) {
    std::vector<std::string> out(fonts.wanted.begin(), fonts.wanted.end());
    fonts.wanted.clear();
    return out;
}

Path substitute_outline(const FontProgram& face, const Font& font, const ShownGlyph& glyph) {
    std::u32string text;
    if (const auto* t1 = std::get_if<Type1Font>(&face.font)) {
        if (auto path = named_outline(*t1, font, glyph)) return std::move(*path);
        // Only a glyph that stands for exactly one character can be looked up by Unicode; one that
        // maps to several, or to none, draws nothing.
        if (!append_glyph_text(font, glyph, text) || text.size() != 1) return {};
        const auto sibling = substitute_face(substitute_fonts(), unicode_sibling(font));
        if (!sibling) return {};
        // The sibling is a TrueType face, so this call takes the branch below and goes no deeper.
        return substitute_outline(*sibling, font, glyph);
    }
    if (!append_glyph_text(font, glyph, text) || text.size() != 1) return {};
    // The upright form is still tried afterwards when the face has no vertical one.
    if (font.vertical && vertical_form(text[0]) != text[0])
        if (auto path = face_outline(face, font, glyph, vertical_form(text[0]))) return std::move(*path);
    if (auto path = face_outline(face, font, glyph, text[0])) return std::move(*path);
    // The CJK face has no Latin letters, and the Latin faces no ideographs:
    // a glyph missing from the font's own face comes from the other kind.
    const bool cjk_face = font.substitute == kCjkFace;
    // Other characters stop here, so a stray symbol does not cause the CJK file to be loaded or
    // wanted.
    if (!cjk_face && !cjk_text(text[0])) return {};
    const std::string_view other = cjk_face ? unicode_sibling(font) : kCjkFace;
    const auto other_face = substitute_face(substitute_fonts(), other);
    if (!other_face) return {};
    return face_outline(*other_face, font, glyph, text[0]).value_or(Path{});
}

}  // namespace zoror
