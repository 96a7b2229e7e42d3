/*
 * Builds a `Font` from a PDF font dictionary and then uses it to turn shown strings into glyphs,
 * advances and text. `load_font` runs in a fixed order, since later steps read what earlier ones
 * stored: the program and ToUnicode map come first, then encoding, widths, and last the space
 * width and vertical extent derived from them. `decode_string` splits a string into codes and
 * CIDs, and its glyphs are what `vertical_origin` and `append_glyph_text` take. `find_font` and
 * `load_font_entry` sit in front and keep loaded fonts, so a font is built once per cache slot.
 */
#include "fonts/font.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "fonts/cjk_data.hpp"
#include "fonts/encodings.hpp"
#include "codecs/filters.hpp"
#include "fonts/font_program.hpp"
#include "fonts/substitute.hpp"

namespace zoror {
namespace {

// An entry that is missing or not a name gives an empty view, so callers can compare the result
// without a separate check.
std::string_view name_of(Document& doc, const Dictionary& dict, std::string_view key) {
    const Object* entry = get(dict, key);
    if (!entry) return {};
    const Object* value = resolve_view(doc, *entry);
    auto name = value ? as_name(*value) : std::nullopt;
    return name ? *name : std::string_view();
}

// Follows a reference to the object it stands for; the typed helpers below build on this, and
// treat a value of the wrong type like a missing one.
const Object* entry_view(Document& doc, const Dictionary& dict, std::string_view key) {
    const Object* entry = get(dict, key);
    return entry ? resolve_view(doc, *entry) : nullptr;
}

const Dictionary* dict_entry(Document& doc, const Dictionary& dict, std::string_view key) {
    const Object* value = entry_view(doc, dict, key);
    return value ? as_dict(*value) : nullptr;
}

const Array* array_entry(Document& doc, const Dictionary& dict, std::string_view key) {
    const Object* value = entry_view(doc, dict, key);
    return value ? std::get_if<Array>(value) : nullptr;
}

std::optional<double> number_entry(Document& doc, const Dictionary& dict, std::string_view key) {
    const Object* value = entry_view(doc, dict, key);
    return value ? as_number(*value) : std::nullopt;
}

// A missing object, one that is not a stream and a stream that fails to decode all give the same
// empty result, so callers simply go on without the data.
std::optional<Bytes> stream_bytes(Document& doc, const Object* object) {
    if (!object) return std::nullopt;
    const Object* value = resolve_view(doc, *object);
    const auto* stream = value ? std::get_if<Stream>(value) : nullptr;
    if (!stream) return std::nullopt;
    auto decoded = decode_stream(stream->dict, stream->data);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// Takes off a tag only if it is six capital letters and a plus with a name behind it: "ABCDEF+Foo"
// becomes "Foo", while "Abcdef+Foo" is kept whole.
std::string strip_subset_tag(std::string_view name) {
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        name.remove_prefix(7);
    return std::string(name);
}

bool finite(double v) { return std::isfinite(v); }

// ---- simple fonts ----

void apply_differences(Font& font, const Array& differences) {
    // Starts at -1 so that names before the first number are dropped. A number sets the code and
    // each name after it takes the next one: `[65 /A /B 200 /x]` names codes 65, 66 and 200.
    std::int64_t code = -1;
    for (const Object& item : differences) {
        if (auto n = as_integer(item)) {
            code = *n;
        } else if (auto name = as_name(item)) {
            // A name beyond code 255 is not stored but still counts, which keeps the array index
            // in range.
            if (code >= 0 && code < 256) font.glyph_names[std::size_t(code)] = std::string(*name);
            if (code >= 0) ++code;
        }
    }
}

// Overwrites all 256 names, including those the encoding leaves empty, so it has to run before the
// differences are applied.
void set_base_encoding(Font& font, BaseEncoding encoding) {
    const EncodingNames& names = base_encoding(encoding);
    for (std::size_t i = 0; i < 256; ++i) font.glyph_names[i] = std::string(names[i]);
}

// Fills the glyph names from a base encoding, lays the differences over them and then derives the
// text of each code. `standard` is the standard font that stands in for a font without a program;
// `load_font` leaves it empty when a program was loaded.
void load_simple_encoding(Document& doc, Font& font, const Dictionary& dict,
                          const std::optional<std::string_view>& standard, const FontProgram* program) {
    const Object* encoding = entry_view(doc, dict, "Encoding");
    std::optional<BaseEncoding> base;
    const Array* differences = nullptr;
    if (encoding) {
        if (auto name = as_name(*encoding)) base = base_encoding_named(*name);
        if (const Dictionary* enc = as_dict(*encoding)) {
            // A dictionary without a known BaseEncoding leaves `base` empty, so its differences
            // are laid over the font's own encoding chosen below.
            base = base_encoding_named(name_of(doc, *enc, "BaseEncoding"));
            differences = array_entry(doc, *enc, "Differences");
        }
    }
    // Without a named base: the font's own encoding (the built-in one of
    // Symbol and ZapfDingbats, or the program's), else StandardEncoding.
    if (base) {
        set_base_encoding(font, *base);
    } else if (standard == "Symbol") {
        set_base_encoding(font, BaseEncoding::symbol);
    } else if (standard == "ZapfDingbats") {
        set_base_encoding(font, BaseEncoding::zapf_dingbats);
    } else if (program && program_has_encoding(*program)) {
        for (std::size_t i = 0; i < 256; ++i) font.glyph_names[i] = program_glyph_name(*program, std::uint32_t(i));
    } else if (font.kind != FontKind::type3) {
        // A Type3 font gets no default names, since its glyphs are procedures of its own; what it
        // has comes from a named base or the differences.
        set_base_encoding(font, BaseEncoding::standard);
    }
    if (differences) apply_differences(font, *differences);
    // Tells `append_glyph_text` whether the font names any glyph; if not, it may read the codes as
    // Latin-1.
    font.encoded = std::any_of(font.glyph_names.begin(), font.glyph_names.end(),
                               [](const std::string& name) { return !name.empty(); });
    const bool dingbats = standard == "ZapfDingbats";
    // Done after the differences, so that the text follows the final names.
    for (std::size_t i = 0; i < 256; ++i)
        if (!font.glyph_names[i].empty()) font.code_text[i] = glyph_name_text(font.glyph_names[i], dingbats);
}

void load_simple_widths(Document& doc, Font& font, const Dictionary& dict, const Dictionary* descriptor,
                        const std::optional<std::string_view>& standard) {
    // The width for codes that neither Widths nor the standard metrics cover.
    double missing = descriptor ? number_entry(doc, *descriptor, "MissingWidth").value_or(0) : 0;
    const Array* widths = array_entry(doc, dict, "Widths");
    bool from_standard = !widths && standard;
    // With no source of widths at all, a guess of 500, half an em, keeps glyphs from piling up on
    // one spot. Type3 widths are in the font's own glyph space, where that number would mean
    // nothing, so they stay 0.
    if (!widths && !standard && missing == 0) missing = font.kind == FontKind::type3 ? 0 : 500;
    font.widths.fill(missing);
    if (widths) {
        const std::int64_t first = as_integer(entry_view(doc, dict, "FirstChar") ? *entry_view(doc, dict, "FirstChar") : Object{}).value_or(0);
        for (std::size_t i = 0; i < widths->size(); ++i) {
            // Widths are counted from FirstChar: with 32, the third element belongs to code 34.
            // Codes outside 0 to 255 are skipped, and an element that is not a finite number
            // leaves the missing width in place.
            const std::int64_t code = first + std::int64_t(i);
            if (code < 0 || code > 255) continue;
            const Object* w = resolve_view(doc, (*widths)[i]);
            if (auto value = w ? as_number(*w) : std::nullopt; value && finite(*value))
                font.widths[std::size_t(code)] = *value;
        }
    }
    if (from_standard) {
        // Standard widths are found by glyph name, so `load_simple_encoding` must have run first.
        for (std::size_t i = 0; i < 256; ++i)
            if (auto w = standard_glyph_width(*standard, font.glyph_names[i])) font.widths[i] = *w;
    }
}

// ---- composite fonts ----

void load_cid_widths(Document& doc, Font& font, const Dictionary& cid_font) {
    // Reads the default advance and then W, whose groups have two forms: a first CID with a list,
    // or a first CID, a last CID and one width. `[10 [500 600] 20 29 700]` gives 500 to CID 10,
    // 600 to CID 11 and 700 to CIDs 20 to 29.
    font.default_width = number_entry(doc, cid_font, "DW").value_or(1000);
    if (const Array* w = array_entry(doc, cid_font, "W")) {
        for (std::size_t i = 0; i < w->size();) {
            // Without a number here the start of the next group can't be found, so reading stops
            // and the groups before it are kept.
            auto first = as_integer((*w)[i]);
            if (!first || i + 1 >= w->size()) break;
            const Object* next = resolve_view(doc, (*w)[i + 1]);
            if (const Array* list = next ? std::get_if<Array>(next) : nullptr) {
                std::uint32_t cid = std::uint32_t(*first);
                for (const Object& item : *list) {
                    if (auto width = as_number(item)) font.cid_widths.push_back({cid, cid, *width});
                    // Counts on even when the item is not a number, so that the widths after it
                    // stay with their CIDs.
                    ++cid;
                }
                i += 2;
            } else {
                if (i + 2 >= w->size()) break;
                auto last = as_integer((*w)[i + 1]);
                auto width = as_number((*w)[i + 2]);
                // A reversed range is dropped, but its three elements are still passed over to
                // reach the next group.
                if (last && width && *last >= *first)
                    font.cid_widths.push_back({std::uint32_t(*first), std::uint32_t(*last), *width});
                i += 3;
            }
            // Limits how much memory an oversized array can take; 1 << 20 is 1,048,576 entries,
            // checked after each group.
            if (font.cid_widths.size() > (1u << 20)) break;
        }
    }
    // The pair holds the vertical position of the origin first and the vertical advance second. An
    // array of another size leaves the defaults alone.
    if (const Array* dw2 = array_entry(doc, cid_font, "DW2"); dw2 && dw2->size() == 2) {
        font.default_vy = as_number((*dw2)[0]).value_or(880);
        font.default_w1y = as_number((*dw2)[1]).value_or(-1000);
    }
    if (const Array* w2 = array_entry(doc, cid_font, "W2")) {
        for (std::size_t i = 0; i < w2->size();) {
            auto first = as_integer((*w2)[i]);
            if (!first || i + 1 >= w2->size()) break;
            if (const Array* list = std::get_if<Array>(&(*w2)[i + 1])) {
                std::uint32_t cid = std::uint32_t(*first);
                for (std::size_t k = 0; k + 2 < list->size() + 0 && k + 2 < list->size() + 1; k += 3, ++cid) {
                    if (k + 2 >= list->size()) break;
                    // Three numbers describe one CID: the vertical advance, then the x and y of
                    // its origin. `[7 [-900 450 880]]` gives CID 7 an advance of -900 and the
                    // origin (450, 880).
                    font.cid_vertical.push_back({cid, cid, as_number((*list)[k]).value_or(-1000),
                                                 as_number((*list)[k + 1]).value_or(0),
                                                 as_number((*list)[k + 2]).value_or(880)});
                }
                i += 2;
            } else {
                // The range form takes five elements: first CID, last CID, advance, origin x and
                // origin y.
                if (i + 4 >= w2->size()) break;
                auto last = as_integer((*w2)[i + 1]);
                if (last && *last >= *first)
                    font.cid_vertical.push_back({std::uint32_t(*first), std::uint32_t(*last),
                                                 as_number((*w2)[i + 2]).value_or(-1000),
                                                 as_number((*w2)[i + 3]).value_or(0),
                                                 as_number((*w2)[i + 4]).value_or(880)});
                i += 5;
            }
            if (font.cid_vertical.size() > (1u << 20)) break;
        }
    }
    // `find_cid` searches by `first`, so both lists must be sorted before use. The stable sort
    // keeps entries with the same start in file order, and the search then picks the last of them.
    const auto by_first = [](const CidWidth& a, const CidWidth& b) { return a.first < b.first; };
    std::stable_sort(font.cid_widths.begin(), font.cid_widths.end(), by_first);
    std::stable_sort(font.cid_vertical.begin(), font.cid_vertical.end(), by_first);
}

const CidWidth* find_cid(const std::vector<CidWidth>& ranges, std::uint32_t cid) {
    // Finds the first range starting after `cid` and steps back one, to the last range starting at
    // or before it. With ranges 10 to 10 and 20 to 29, CID 25 is found in the second, while CID 15
    // lands on the first, lies past its end and gives null.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cid,
                               [](std::uint32_t c, const CidWidth& r) { return c < r.first; });
    if (it == ranges.begin()) return nullptr;
    --it;
    return cid <= it->last ? &*it : nullptr;
}

// Settles how codes are split and where their CIDs come from: a predefined encoding, an embedded
// CMap, or two-byte identity when the dictionary names none.
void load_composite_encoding(Document& doc, Font& font, const Dictionary& dict) {
    const Object* encoding = entry_view(doc, dict, "Encoding");
    std::string_view predefined_name;
    if (!encoding) {
        font.predefined = Predefined{PredefinedCMap::identity, false};
    } else if (auto name = as_name(*encoding)) {
        font.predefined = predefined_cmap(*name);
        predefined_name = *name;
        // An unknown name is read as identity, and its ending alone tells the writing direction.
        if (!font.predefined) font.predefined = Predefined{PredefinedCMap::identity, name->ends_with("-V")};
    } else if (std::holds_alternative<Stream>(*encoding)) {
        if (auto bytes = stream_bytes(doc, encoding)) {
            auto cmap = std::make_shared<CMap>(parse_cmap(*bytes));
            // The parent named by usecmap is taken only if the stream has no CID mappings of its
            // own. It then counts as the font's predefined encoding, and its direction and code
            // space replace those read from the stream.
            if (cmap->cids.empty() && !cmap->use_cmap.empty()) {
                font.predefined = predefined_cmap(cmap->use_cmap);
                // The name stays valid after the pointer is moved below, because the CMap itself
                // stays where it is and `font.encoding` keeps it alive.
                if (font.predefined) predefined_name = cmap->use_cmap;
            }
            font.vertical = cmap->vertical;
            font.codespace = cmap->codespace;
            font.encoding = std::move(cmap);
        }
    }
    if (font.predefined) {
        font.vertical = font.predefined->vertical;
        // Codes and CIDs of the Chinese, Japanese and Korean encodings come
        // from their data file (which brings its own code space).
        font.encoding_file = encoding_data_file(predefined_name);
        switch (font.predefined->kind) {
            case PredefinedCMap::identity:
            case PredefinedCMap::ucs2:
                font.codespace = {CodeSpaceRange{0, 0xFFFF, 2}};
                break;
            case PredefinedCMap::utf16:
                // Surrogate pairs are single four-byte codes: the bytes D8 3D DE 00 form
                // 0xD83DDE00. The gap between the two-byte ranges keeps a lone surrogate from
                // being a valid code.
                font.codespace = {CodeSpaceRange{0, 0xD7FF, 2}, CodeSpaceRange{0xD800DC00, 0xDBFFDFFF, 4},
                                  CodeSpaceRange{0xE000, 0xFFFF, 2}};
                break;
            case PredefinedCMap::table:
                // Left empty because `decode_string` takes the code space from the data file;
                // without that file `next_code` falls back to two bytes a code.
                font.codespace.clear();
                break;
        }
    }
}

void load_cid_to_gid(Document& doc, Font& font, const Dictionary& cid_font) {
    const Object* map = get(cid_font, "CIDToGIDMap");
    if (!map) return;
    const Object* value = resolve_view(doc, *map);
    // A map given as a name, such as Identity, is not a stream and leaves the table empty.
    if (!value || !std::holds_alternative<Stream>(*value)) return;
    if (auto bytes = stream_bytes(doc, value)) {
        // Two bytes per CID, high byte first, with an odd last byte dropped. The bytes 00 00 00 05
        // map CID 0 to glyph 0 and CID 1 to glyph 5.
        font.cid_to_gid.resize(bytes->size() / 2);
        for (std::size_t i = 0; i < font.cid_to_gid.size(); ++i)
            font.cid_to_gid[i] = std::uint16_t((*bytes)[2 * i] << 8 | (*bytes)[2 * i + 1]);
    }
}

std::shared_ptr<const FontProgram> load_program(Document& doc, const Dictionary* descriptor,
                                                 FontKind kind) {
    if (!descriptor || kind == FontKind::type3) return nullptr;
    // Tries the three keys in this order and moves on when a stream is missing, can't be decoded
    // or can't be parsed, so one bad entry does not hide a usable one. If none works the result is
    // null, and `load_font` asks for a substitute.
    for (std::string_view key : {"FontFile2", "FontFile3", "FontFile"}) {
        const Object* entry = get(*descriptor, key);
        if (!entry) continue;
        const Object* value = resolve_view(doc, *entry);
        const auto* stream = value ? std::get_if<Stream>(value) : nullptr;
        if (!stream) continue;
        auto bytes = stream_bytes(doc, value);
        if (!bytes) continue;
        std::string_view subtype;
        if (const Object* s = get(stream->dict, "Subtype")) subtype = as_name(*s).value_or("");
        auto program = parse_font_program(std::move(*bytes), key, subtype);
        if (program) return std::make_shared<const FontProgram>(std::move(*program));
    }
    return nullptr;
}

// Estimates the advance of a space for each kind of font, preferring a glyph known to be a space
// and falling back to half the average width.
void find_space_width(Font& font) {
    double width = 0;
    if (font.kind == FontKind::composite) {
        // Composite fonts seldom say which CID is a space; an average glyph
        // halved stands in for it.
        double total = 0;
        std::size_t count = 0;
        for (const CidWidth& w : font.cid_widths)
            if (w.width > 0) total += w.width, ++count;
        // Each range counts once, however many CIDs it spans. Widths of 1000 and 600 average 800,
        // so the guess is 400, stored as 0.4.
        width = (count ? total / double(count) : font.default_width) * 0.5;
        if (font.to_unicode) {
            std::u32string scratch;
            for (const CMapRange& r : font.to_unicode->text)
                if (r.low == r.high && r.items.empty() && r.first == U" ") {
                    const CidWidth* w = find_cid(font.cid_widths, r.low);
                    width = w ? w->width : font.default_width;
                    break;
                }
        }
        font.space_width = width / 1000;
        return;
    }
    for (std::size_t i = 0; i < 256; ++i)
        if (font.glyph_names[i] == "space" && font.widths[i] > 0) width = font.widths[i];
    // Code 32 is taken as the space if no glyph of that name has a width, but only while it has no
    // name, since a named glyph there is something else.
    if (width == 0 && font.widths[32] > 0 && font.glyph_names[32].empty()) width = font.widths[32];
    if (width == 0) {
        double total = 0;
        int count = 0;
        for (double w : font.widths)
            if (w > 0) total += w, ++count;
        // Half the average of the positive widths, or 250 when there are none, which also avoids
        // dividing by zero.
        width = count ? total / count * 0.5 : 250;
    }
    // The matrix brings glyph space to text space, so a Type3 font is scaled by its own
    // FontMatrix.
    font.space_width = width * font.font_matrix.a;
}

// The standard fonts' ascender and descender; a descriptor's own figures
// win when they are sensible.
void load_vertical_extent(Document& doc, Font& font, const Dictionary* descriptor) {
    struct Extent {
        std::string_view family;
        double ascent, descent;
    };
    // Families match by prefix and a later match overwrites an earlier one, so "Times-BoldItalic"
    // must stay after "Times-Bold", which also matches it. "Helvetica" and "Courier" cover their
    // bold and oblique styles the same way.
    static constexpr Extent standard[] = {
        {"Helvetica", 0.718, -0.207}, {"Times-Roman", 0.683, -0.217}, {"Times-Bold", 0.676, -0.205},
        {"Times-Italic", 0.683, -0.205}, {"Times-BoldItalic", 0.699, -0.205}, {"Courier", 0.629, -0.157},
        {"Symbol", 1.010, -0.293}, {"ZapfDingbats", 0.820, -0.143}};
    if (const auto name = standard_font_name(font.base_font))
        for (const Extent& e : standard)
            if (name->starts_with(e.family)) font.ascent = e.ascent, font.descent = e.descent;
    if (font.kind == FontKind::type3) {
        // A Type3 font's glyph space says nothing of its letters' size:
        // readers guess it from a typical glyph's width (an "m" is about 0.6
        // em wide, another letter or any glyph 0.5), and so does this.
        const auto width = [&](std::size_t code) { return font.widths[code] * std::abs(font.font_matrix.a); };
        // The three loops run from the best evidence to the weakest, and each is skipped once a
        // scale is found. An "m" 30 units wide under a matrix with `a` = 0.02 is 0.6 wide, which
        // gives a scale of 1.
        std::optional<double> scale;
        for (std::size_t code = 0; code < 256 && !scale; ++code)
            if (font.glyph_names[code] == "m" && width(code) > 0) scale = width(code) / 0.6;
        for (std::size_t code = 0; code < 256 && !scale; ++code) {
            const std::string& name = font.glyph_names[code];
            if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])) && width(code) > 0)
                scale = width(code) / 0.5;
        }
        for (std::size_t code = 0; code < 256 && !scale; ++code)
            if (width(code) > 0) scale = width(code) / 0.5;
        const Matrix& m = font.font_matrix;
        // The scale was measured across the glyph, but the extent is vertical, so it is corrected
        // by the ratio of the matrix's two scales. The check of `m.a` avoids a division by zero.
        if (scale && m.a != 0) *scale *= std::abs(m.d / m.a);
        if (scale && std::isfinite(*scale)) font.ascent *= *scale, font.descent *= *scale;
        return;
    }
    if (!descriptor) return;
    // Zero counts as not given, and figures of 3000 or more are rejected as implausible. The sign
    // is forced here and below, so a Descent of 207 and one of -207 both give -0.207.
    if (auto a = number_entry(doc, *descriptor, "Ascent"); a && finite(*a) && *a != 0 && std::abs(*a) < 3000)
        font.ascent = std::abs(*a) / 1000;
    if (auto d = number_entry(doc, *descriptor, "Descent"); d && finite(*d) && *d != 0 && std::abs(*d) < 3000)
        font.descent = -std::abs(*d) / 1000;
}

// Copies the bytes of the string as they are, without decoding them as text.
std::string string_entry(Document& doc, const Dictionary& dict, std::string_view key) {
    const Object* value = entry_view(doc, dict, key);
    const auto bytes = value ? as_string(*value) : std::nullopt;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// CIDSystemInfo's Ordering ("GB1", "Japan1" …), empty when not given.
std::string cid_ordering(Document& doc, const Dictionary* cid_font) {
    const Dictionary* info = cid_font ? dict_entry(doc, *cid_font, "CIDSystemInfo") : nullptr;
    return info ? string_entry(doc, *info, "Ordering") : std::string();
}

// The CID -> Unicode table of the font's character collection: the one its
// CIDSystemInfo names, else the one its predefined encoding belongs to.
std::string cid_text_file(Document& doc, const Dictionary* cid_font, std::string_view encoding_file) {
    const Dictionary* info = cid_font ? dict_entry(doc, *cid_font, "CIDSystemInfo") : nullptr;
    if (info) {
        // Registry and Ordering together choose the file; if they match none, the encoding decides
        // below.
        std::string file = cid_text_data_file(string_entry(doc, *info, "Registry"), string_entry(doc, *info, "Ordering"));
        if (!file.empty()) return file;
    }
    if (encoding_file.empty()) return {};
    // Cuts the ".cmap" ending to get back the encoding's name, so a non-empty `encoding_file` has
    // to carry that ending. A collection called X then gives "X-UCS2.cmap".
    const std::string_view collection =
        encoding_collection(encoding_file.substr(0, encoding_file.size() - std::string_view(".cmap").size()));
    return collection.empty() ? std::string() : std::string(collection) + "-UCS2.cmap";
}

}  // namespace

// An object that is not a dictionary gives a default `Font` rather than an error. Entries that are
// missing or malformed likewise leave defaults or fall back in the helpers.
Font load_font(Document& doc, const Object& font_object) {
    Font font;
    const Dictionary* dict = as_dict(font_object);
    if (!dict) return font;
    const std::string_view subtype = name_of(doc, *dict, "Subtype");
    // Any subtype other than Type0 and Type3, a missing one included, is handled as a simple font.
    font.kind = subtype == "Type0" ? FontKind::composite : subtype == "Type3" ? FontKind::type3 : FontKind::simple;
    font.base_font = strip_subset_tag(name_of(doc, *dict, "BaseFont"));

    const Dictionary* cid_font = nullptr;
    if (font.kind == FontKind::composite) {
        // The first descendant supplies the widths, the glyph map and the descriptor of a
        // composite font; further elements are ignored.
        if (const Array* descendants = array_entry(doc, *dict, "DescendantFonts"); descendants && !descendants->empty()) {
            const Object* d = resolve_view(doc, descendants->front());
            cid_font = d ? as_dict(*d) : nullptr;
        }
    }
    const Dictionary* descriptor = dict_entry(doc, cid_font ? *cid_font : *dict, "FontDescriptor");
    if (descriptor) {
        if (auto flags = number_entry(doc, *descriptor, "Flags")) font.flags = std::int64_t(*flags);
        // The value 4 is the Symbolic flag of a PDF font descriptor.
        font.symbolic = (font.flags & 4) != 0;
    }
    font.program = load_program(doc, descriptor, font.kind);
    // Type3 fonts carry their glyphs as procedures, so they need no substitute.
    if (!font.program && font.kind != FontKind::type3)
        font.substitute = substitute_asset(font.base_font, font.flags, cid_ordering(doc, cid_font));
    if (const Object* tu = get(*dict, "ToUnicode"))
        if (auto bytes = stream_bytes(doc, tu)) font.to_unicode = std::make_shared<const CMap>(parse_cmap(*bytes));

    if (font.kind == FontKind::composite) {
        load_composite_encoding(doc, font, *dict);
        // Needs `encoding_file`, which `load_composite_encoding` has just set.
        font.cid_text_file = cid_text_file(doc, cid_font, font.encoding_file);
        if (cid_font) {
            load_cid_widths(doc, font, *cid_font);
            load_cid_to_gid(doc, font, *cid_font);
        }
        // Comes after `load_cid_to_gid`, because the table is built by way of the CID to glyph
        // map.
        if (font.program) font.program_text = program_unicode_by_cid(*font.program, font.cid_to_gid);
    } else {
        if (font.kind == FontKind::type3) {
            if (const Array* m = array_entry(doc, *dict, "FontMatrix"); m && m->size() == 6) {
                double v[6];
                // An element that is not a number counts as 0, and an array without exactly six
                // elements leaves the default matrix in place.
                for (int i = 0; i < 6; ++i) v[i] = as_number((*m)[std::size_t(i)]).value_or(0);
                font.font_matrix = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
            }
            font.type3_procs = entry_view(doc, *dict, "CharProcs");
            font.type3_resources = entry_view(doc, *dict, "Resources");
        }
        // An embedded program switches off the standard encodings and metrics, even if the font
        // bears a standard name.
        const auto standard = font.program ? std::nullopt : standard_font_name(font.base_font);
        // The encoding goes before the widths, which look up standard metrics by glyph name.
        load_simple_encoding(doc, font, *dict, standard, font.program.get());
        load_simple_widths(doc, font, *dict, descriptor, standard);
        if (font.program) font.program_text = program_unicode_by_code(*font.program, font);
    }
    // Both last steps read the widths, glyph names and matrix stored above, so they have to stay
    // at the end.
    find_space_width(font);
    load_vertical_extent(doc, font, descriptor);
    return font;
}

// Appends one glyph per code to `out` and keeps what is already there. Advances come out in text
// space for a font size of 1, so a width of 500 becomes 0.5.
void decode_string(const Font& font, ByteView string, std::vector<ShownGlyph>& out) {
    if (font.kind != FontKind::composite) {
        // In a simple font each byte is a code, and the same number serves as its CID. Type3
        // widths go through the font's matrix, the others are in thousandths.
        for (std::uint8_t byte : string) {
            const double advance = font.kind == FontKind::type3 ? font.widths[byte] * font.font_matrix.a
                                                                : font.widths[byte] / 1000;
            out.push_back(ShownGlyph{byte, byte, 1, advance, byte == 32});
        }
        return;
    }
    // A predefined encoding's data file splits the codes and gives the CIDs;
    // while it is missing, the codes of a data-only encoding show nothing.
    const std::shared_ptr<const CMap> table =
        font.encoding_file.empty() ? nullptr : cjk_table(cjk_tables(), font.encoding_file);
    const bool unknown_cids = !table && font.predefined && font.predefined->kind == PredefinedCMap::table;
    // The table brings its own code space, since the font's may have been left empty for it;
    // `table` holds it for the whole loop.
    const std::vector<CodeSpaceRange>& codespace = table ? table->codespace : font.codespace;
    std::size_t pos = 0;
    while (pos < string.size()) {
        const CharCode code = next_code(codespace, string, pos);
        // The CID starts out equal to the code, which is the result for identity. The last field
        // is true only for the one-byte code 32, so a two-byte 0x0020 does not count.
        ShownGlyph glyph{code.code, code.code, code.bytes, 0, code.bytes == 1 && code.code == 32};
        // The data file comes first, then an embedded CMap if no predefined encoding is set. A
        // code they don't map gets CID 0, the missing glyph.
        if (table) glyph.cid = lookup_cid(*table, code.code).value_or(0);
        else if (unknown_cids) glyph.cid = 0;
        else if (font.encoding && !font.predefined) glyph.cid = lookup_cid(*font.encoding, code.code).value_or(0);
        if (font.vertical) {
            const CidWidth* w = find_cid(font.cid_vertical, glyph.cid);
            // Vertical advances are usually negative, as the text runs down the page: the fallback
            // of -1000 gives -1.
            glyph.advance = (w ? w->width : font.default_w1y) / 1000;
        } else {
            const CidWidth* w = find_cid(font.cid_widths, glyph.cid);
            glyph.advance = (w ? w->width : font.default_width) / 1000;
        }
        out.push_back(glyph);
    }
}

// Gives the offset of the vertical origin from the horizontal one, and zero for horizontal fonts.
// Without a W2 entry x is half the glyph's width, hence the 2000: a width of 1000 gives 0.5.
VerticalOrigin vertical_origin(const Font& font, const ShownGlyph& glyph) {
    if (!font.vertical) return {};
    if (const CidWidth* w = find_cid(font.cid_vertical, glyph.cid)) return {w->vx / 1000, w->vy / 1000};
    const CidWidth* across = find_cid(font.cid_widths, glyph.cid);
    return {(across ? across->width : font.default_width) / 2000, font.default_vy / 1000};
}

// Asks the sources from the most to the least specific and stops at the first with text:
// ToUnicode, the encoding, the character collection, the font program, and last Latin-1. If none
// answers, it returns false and leaves `out` unchanged.
bool append_glyph_text(const Font& font, const ShownGlyph& glyph, std::u32string& out) {
    if (font.to_unicode) {
        std::u32string scratch;
        // An empty mapping counts as none, so the later sources still get their turn.
        if (const std::u32string* text = lookup_text(*font.to_unicode, glyph.code, scratch); text && !text->empty()) {
            out += *text;
            return true;
        }
    }
    if (font.kind != FontKind::composite) {
        const std::u32string& text = font.code_text[glyph.code & 0xFF];
        if (!text.empty()) {
            out += text;
            return true;
        }
    } else if (font.predefined && (font.predefined->kind == PredefinedCMap::ucs2 || font.predefined->kind == PredefinedCMap::utf16)) {
        if (glyph.bytes == 4) {
            // Joins the two halves of a surrogate pair: 0xD83DDE00 splits into D83D and DE00 and
            // gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            const std::uint32_t high = glyph.code >> 16, low = glyph.code & 0xFFFF;
            out += char32_t(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
        } else {
            out += char32_t(glyph.code);
        }
        return true;
    }
    // CID 0 is the missing glyph and stands for no character, so it is not looked up.
    if (!font.cid_text_file.empty() && glyph.cid != 0) {
        if (const auto table = cjk_table(cjk_tables(), font.cid_text_file)) {
            std::u32string scratch;
            if (const std::u32string* text = lookup_text(*table, glyph.cid, scratch); text && !text->empty()) {
                out += *text;
                return true;
            }
        }
    }
    const auto& table = font.program_text;
    // The table must be sorted by its first member, the CID or, in a simple font, the code.
    // Pairing the key with 0 lands on the first entry for it.
    auto it = std::lower_bound(table.begin(), table.end(), std::pair<std::uint32_t, char32_t>(glyph.cid, 0));
    if (it != table.end() && it->first == glyph.cid) {
        out += it->second;
        return true;
    }
    // A simple font that says nothing else: the code as Latin-1, printable only.
    if (font.kind != FontKind::composite && !font.encoded &&
        glyph.code >= 32 && glyph.code != 127 && !(glyph.code >= 0x80 && glyph.code < 0xA0)) {
        // Latin-1 codes equal their Unicode values, so 0xE9 becomes U+00E9; the control codes were
        // ruled out above.
        out += char32_t(glyph.code);
        return true;
    }
    return false;
}

// Returns null when the resources, their Font dictionary or the name is missing, and leaves
// loading and caching to `load_font_entry`.
const Font* find_font(Document& doc, const Dictionary* resources, std::string_view name, LocalFonts& local) {
    if (!resources) return nullptr;
    const Dictionary* fonts = dict_entry(doc, *resources, "Font");
    const Object* entry = fonts ? get(*fonts, name) : nullptr;
    return entry ? load_font_entry(doc, *entry, local) : nullptr;
}

// Chooses between two caches: fonts reached by reference are shared through the document, and
// those written directly in a dictionary stay in `local`. The pointer returned belongs to the
// cache, so callers must not delete it.
const Font* load_font_entry(Document& doc, const Object& entry, LocalFonts& local) {
    const Object* font_object = resolve_view(doc, entry);
    if (!font_object || !as_dict(*font_object)) return nullptr;
    // Tests the entry as written, not the resolved object, because only the reference gives a key
    // that holds across the document.
    const auto* ref = std::get_if<ObjectRef>(&entry.value());
    // A stream standing for a font dictionary leaves the cache with the streams.
    if (ref && !std::holds_alternative<Stream>(font_object->value())) {
        if (!doc.fonts) doc.fonts = std::make_shared<FontStore>();
        auto& slot = doc.fonts->by_ref[*ref];
        // The font is held through a pointer, so its address stays the same when the map grows and
        // earlier results remain valid.
        if (!slot) slot = std::make_unique<Font>(load_font(doc, *font_object));
        return slot.get();
    }
    // A direct object has no number, so its address is the key, which holds only as long as that
    // object stays in place.
    auto& slot = local.by_dictionary[font_object];
    if (!slot) slot = std::make_unique<Font>(load_font(doc, *font_object));
    return slot.get();
}

}  // namespace zoror
