// Outline fonts that stand in for fonts a document names but does not
// embed. The faces are files shipped beside the engine (never inside it):
// the caller hands them over by name, or gives a loader that reads them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font_program.hpp"

namespace zoror {

struct Font;
struct ShownGlyph;

// Every face file there is, in a fixed order (their names are all a caller
// is ever asked to fetch).
const std::vector<std::string_view>& substitute_assets();

// The face file standing in for a font named `base_font` (subset tag
// removed) with descriptor `flags`: the CJK face for a Chinese, Japanese or
// Korean name or CID ordering (`cid_ordering`: CIDSystemInfo's Ordering);
// else by family words in the name, else the FixedPitch / Serif / Symbolic
// flags; bold and italic from the name or the ForceBold / Italic flags.
std::string_view substitute_asset(std::string_view base_font, std::int64_t flags, std::string_view cid_ordering = {});

// The faces handed over so far, and the names asked for but not there.
struct SubstituteFonts {
    std::map<std::string, std::shared_ptr<const FontProgram>, std::less<>> faces;
    std::set<std::string, std::less<>> wanted;
    std::function<std::optional<Bytes>(std::string_view name)> loader;
};

// The process's one set of faces (the module and the tool each have one).
SubstituteFonts& substitute_fonts();

// Parses and keeps the face `name` (one of substitute_assets()).
std::expected<void, std::string> add_substitute(SubstituteFonts& fonts, std::string_view name, Bytes bytes);

// The face `name`: kept, else read through the loader, else null and the
// name is remembered as wanted.
std::shared_ptr<const FontProgram> substitute_face(SubstituteFonts& fonts, std::string_view name);

// The wanted names, sorted; the set is emptied.
std::vector<std::string> take_wanted(SubstituteFonts& fonts);

// The outline of `glyph` from a stand-in face, in text space at size 1,
// squeezed or stretched to the document's advance. A glyph the face lacks
// comes from the other kind of face (CJK for ideographs in a Latin stand-in,
// Latin for letters in the CJK one), which may be wanted first. Empty when
// no face there has it.
Path substitute_outline(const FontProgram& face, const Font& font, const ShownGlyph& glyph);

}  // namespace zoror
