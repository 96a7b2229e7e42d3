// A page's fonts as the content needs them: how a shown string splits into
// codes, what text each code stands for, how far each glyph advances, and
// (for drawing) which glyph of which font program it is. Loaded once per
// document for every font object.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "geometry/geometry.hpp"
#include "fonts/cmap.hpp"
#include "file/document.hpp"

namespace zoror {

struct FontProgram;  // glyph outlines of an embedded or substituted font

enum class FontKind { simple, type3, composite };

struct CidWidth {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    double width = 0;    // horizontal: advance; vertical: w1y
    double vx = 0, vy = 0;  // vertical origin (W2 only)
};

struct Font {
    FontKind kind = FontKind::simple;
    std::string base_font;  // subset tag removed
    std::int64_t flags = 0;  // FontDescriptor Flags
    bool symbolic = false;

    // Simple fonts: the encoding's glyph name and text of each code, and
    // widths in glyph space (1/1000 text space; Type3: font-matrix units).
    std::array<std::string, 256> glyph_names;
    std::array<std::u32string, 256> code_text;
    std::array<double, 256> widths{};

    // Composite fonts.
    std::vector<CodeSpaceRange> codespace;
    std::optional<Predefined> predefined;
    std::shared_ptr<const CMap> encoding;  // embedded encoding CMap
    // A predefined Chinese, Japanese or Korean encoding's data file
    // ("GBK-EUC-H.cmap") and the CID -> Unicode file of the font's character
    // collection ("Adobe-GB1-UCS2.cmap"); empty when there is none. Both are
    // looked up in cjk_tables() when used, so a file handed over later counts.
    std::string encoding_file;
    std::string cid_text_file;
    bool vertical = false;  // writing mode: from the encoding's name or WMode
    double default_width = 1000;
    std::vector<CidWidth> cid_widths;  // sorted by first
    double default_vy = 880, default_w1y = -1000;
    std::vector<CidWidth> cid_vertical;
    std::vector<std::uint16_t> cid_to_gid;  // empty: identity
    // Text of CIDs (or, for simple TrueType fonts, of codes) read backwards
    // from the embedded font's own cmap, when nothing else tells.
    std::vector<std::pair<std::uint32_t, char32_t>> program_text;  // sorted

    std::shared_ptr<const CMap> to_unicode;
    Matrix font_matrix{0.001, 0, 0, 0.001, 0, 0};
    double space_width = 0.25;  // text-space units at size 1
    // How far text of this font reaches above and below its baseline
    // (text space at size 1), as readers box it.
    double ascent = 0.95, descent = -0.35;
    // Whether the font has an encoding at all: codes it leaves undefined then
    // stand for no text.
    bool encoded = false;
    const Object* type3_procs = nullptr;      // CharProcs (Type3)
    const Object* type3_resources = nullptr;  // Resources (Type3)
    std::shared_ptr<const FontProgram> program;
    // Without a program: the stand-in face file that draws the glyphs.
    std::string substitute;
    // Outlines drawn so far, by code (simple) or CID (composite); they go
    // with the font.
    mutable std::map<std::uint32_t, Path> outlines;
};

// One glyph of a shown string.
struct ShownGlyph {
    std::uint32_t code = 0;
    std::uint32_t cid = 0;   // composite fonts: the CID; simple fonts: the code
    std::uint8_t bytes = 1;
    double advance = 0;      // text space at size 1 (w0 or, vertical, w1y)
    bool word_space = false; // the single-byte code 32, where Tw applies
};

void decode_string(const Font& font, ByteView string, std::vector<ShownGlyph>& out);

// In vertical writing, where a glyph's horizontal origin lies from the pen
// position, in text space at size 1 (W2 / DW2, else half the horizontal
// advance across and 0.88 up): the glyph is drawn at pen - origin. Zero for
// horizontal fonts.
struct VerticalOrigin {
    double x = 0, y = 0;
};
VerticalOrigin vertical_origin(const Font& font, const ShownGlyph& glyph);

// The text of one glyph, in the order readers use (ToUnicode, then the
// encoding's glyph names, then the font program). Appended to `out`; false
// when nothing is known.
bool append_glyph_text(const Font& font, const ShownGlyph& glyph, std::u32string& out);

// Fonts whose dictionary is written in place (inside a resource
// dictionary, not an object of its own): they live as long as the content
// walk that met them, since their dictionary may go with a dropped stream.
struct LocalFonts {
    std::map<const Object*, std::unique_ptr<Font>> by_dictionary;
};

// The font named `name` in the resource dictionary `resources` (whose
// entries may be references). A font dictionary that is an object of its
// own is loaded once per document and kept by its object number; one
// written in place is kept in `local`. Null when there is no such font
// dictionary.
const Font* find_font(Document& doc, const Dictionary* resources, std::string_view name, LocalFonts& local);

// The same for a font given by its resource entry (a reference or a
// dictionary), as a graphics state's Font names it.
const Font* load_font_entry(Document& doc, const Object& entry, LocalFonts& local);

// Loads one font dictionary (no caching); exposed for tests.
Font load_font(Document& doc, const Object& font_dict);

// The document's fonts, by the object of their dictionary. Dictionaries
// are never dropped from the object cache (only streams are), so what a
// Type3 font points into stays.
struct FontStore {
    std::map<ObjectRef, std::unique_ptr<Font>> by_ref;
};

}  // namespace zoror
