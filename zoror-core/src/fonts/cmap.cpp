/*
 * Parses CMap programs into sorted range lists and uses such lists to split strings into codes and
 * map codes to text or CIDs. Reader scans the program, stacking operands until a keyword gives
 * them meaning; parse_cmap then sorts what it collected, because find_range searches by binary
 * search. On the lookup side next_code cuts one code off a string by the code space, and
 * lookup_text and lookup_cid take its value. A parent named by usecmap is only recorded here, not
 * followed.
 */
#include "fonts/cmap.hpp"

#include <algorithm>

#include "fonts/cjk_data.hpp"
#include "syntax/token.hpp"

namespace zoror {
namespace {

// Takes at most the first four bytes, so 81 40 gives 0x8140 and an empty view gives 0.
std::uint32_t big_endian(ByteView bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) value = value << 8 | bytes[i];
    return value;
}

// Increments the last code point (the last UTF-16 unit of the base value).
std::u32string offset_text(std::u32string text, std::uint32_t offset) {
    // Only the last character changes, with no carry into the ones before it: `fi` with offset 1
    // becomes `fj`.
    if (!text.empty()) text.back() = char32_t(std::uint32_t(text.back()) + offset);
    return text;
}

enum class Section { none, codespace, bfchar, bfrange, cidchar, cidrange, notdefchar, notdefrange };

// `section` says how the operands collected so far are to be read, and `cmap` is filled as each
// section ends.
struct Reader {
    ByteView bytes;
    std::size_t pos = 0;
    std::vector<Object> operands;
    CMap cmap;
    Section section = Section::none;

    // Applies to each of the text, CID and notdef lists separately; entries past it are dropped
    // without an error.
    static constexpr std::size_t max_ranges = 1 << 20;

    // A string is the text of `low`, and later codes count up from it at lookup. An array gives
    // each code its own text, and an integer is taken as a character value.
    void add_text(std::uint32_t low, std::uint32_t high, const Object& value) {
        if (cmap.text.size() >= max_ranges || low > high) return;
        CMapRange range{low, high, {}, 0, {}};
        if (auto s = as_string(value)) {
            range.first = utf16be_text(*s);
        } else if (auto* array = std::get_if<Array>(&value)) {
            for (const Object& item : *array) {
                // Stops once there is an item for every code: for 0x10..0x12, `high - low` is 2
                // and the loop ends after three.
                if (range.items.size() > high - low) break;
                auto s = as_string(item);
                // An item that is not a string still takes its place as empty text, or the items
                // after it would shift to the wrong codes.
                range.items.push_back(s ? utf16be_text(*s) : std::u32string());
            }
            // A short array shortens the range: two items for 0x10..0x1F leave 0x10..0x11. The
            // minimum of one keeps the subtraction from wrapping for an empty array, which is
            // dropped next.
            range.high = low + std::uint32_t(std::max<std::size_t>(range.items.size(), 1) - 1);
            if (range.items.empty()) return;
        } else if (auto n = as_integer(value)) {
            range.first = std::u32string(1, char32_t(std::uint32_t(*n)));
        } else {
            return;
        }
        cmap.text.push_back(std::move(range));
    }

    void add_cid(std::vector<CMapRange>& to, std::uint32_t low, std::uint32_t high, const Object& value) {
        auto cid = as_integer(value);
        if (!cid || *cid < 0 || low > high || to.size() >= max_ranges) return;
        to.push_back(CMapRange{low, high, {}, std::uint32_t(*cid), {}});
    }

    // Gives the code's value without its byte length, which matters only in the code space.
    std::optional<std::uint32_t> code_of(const Object& object) {
        auto s = as_string(object);
        if (!s || s->empty()) return std::nullopt;
        return big_endian(*s);
    }

    void take_entries() {
        // The char sections hold pairs of code and value, the range sections triples of low, high
        // and value.
        const std::size_t group = section == Section::bfchar || section == Section::cidchar ||
                                          section == Section::notdefchar
                                      ? 2
                                      : 3;
        // An incomplete group at the end is ignored. A bad code skips its whole group, so the
        // following groups stay aligned.
        for (std::size_t i = 0; i + group <= operands.size(); i += group) {
            auto low = code_of(operands[i]);
            if (!low) continue;
            // Reached when some other end word closes a codespace section, whose operands are not
            // mappings.
            if (section == Section::codespace) continue;
            std::uint32_t high = *low;
            if (group == 3) {
                auto h = code_of(operands[i + 1]);
                if (!h) continue;
                high = *h;
            }
            const Object& value = operands[i + group - 1];
            switch (section) {
                case Section::bfchar:
                case Section::bfrange:
                    add_text(*low, high, value);
                    break;
                case Section::cidchar:
                case Section::cidrange:
                    add_cid(cmap.cids, *low, high, value);
                    break;
                case Section::notdefchar:
                case Section::notdefrange:
                    add_cid(cmap.notdef, *low, high, value);
                    break;
                default:
                    break;
            }
        }
    }

    void take_codespace() {
        for (std::size_t i = 0; i + 2 <= operands.size(); i += 2) {
            auto low = as_string(operands[i]);
            auto high = as_string(operands[i + 1]);
            // Both bounds must have the same length of one to four bytes, since that length
            // becomes the length of the codes.
            if (!low || !high || low->empty() || low->size() > 4 || high->size() != low->size()) continue;
            // next_code goes through this list for every code it reads, so its length is bounded.
            if (cmap.codespace.size() < 256)
                cmap.codespace.push_back(
                    CodeSpaceRange{big_endian(*low), big_endian(*high), std::uint8_t(low->size())});
        }
    }

    // The open section, not the end word, decides how operands are read, so a mismatched end word
    // still closes it. The test for endcodespacerange must come before the general one for `end`,
    // which would discard those operands.
    void keyword(std::string_view word) {
        if (word == "begincodespacerange") section = Section::codespace;
        else if (word == "beginbfchar") section = Section::bfchar;
        else if (word == "beginbfrange") section = Section::bfrange;
        else if (word == "begincidchar") section = Section::cidchar;
        else if (word == "begincidrange") section = Section::cidrange;
        else if (word == "beginnotdefchar") section = Section::notdefchar;
        else if (word == "beginnotdefrange") section = Section::notdefrange;
        else if (word == "endcodespacerange") take_codespace(), section = Section::none;
        else if (word.starts_with("end") && section != Section::none) take_entries(), section = Section::none;
        else if (word == "usecmap" && !operands.empty()) {
            if (auto name = as_name(operands.back())) cmap.use_cmap = std::string(*name);
        } else if (word == "def" && operands.size() >= 2) {
            // Reads `/WMode 1 def` from the top of the stack, so anything left below the pair does
            // not matter.
            auto key = as_name(operands[operands.size() - 2]);
            auto value = as_integer(operands.back());
            if (key && *key == "WMode" && value) cmap.vertical = *value == 1;
        }
        // A begin word must drop the count before it: in `2 beginbfchar <01> <0041>` a leftover 2
        // would shift every pair by one. Other words inside a section leave its operands in place.
        if (section == Section::none || word.starts_with("begin")) operands.clear();
    }

    // Each pass either returns or moves `pos` forward, so broken input is stepped over and cannot
    // stall the loop.
    void run() {
        while (true) {
            pos = skip_whitespace(bytes, pos);
            if (pos >= bytes.size()) return;
            const std::uint8_t byte = bytes[pos];
            if (byte == '{' || byte == '}' || byte == ')' || byte == '>' || byte == ']') {
                ++pos;
                continue;
            }
            const bool object = byte == '(' || byte == '<' || byte == '[' || byte == '/' || byte == '+' ||
                                byte == '-' || byte == '.' || (byte >= '0' && byte <= '9');
            if (object) {
                auto parsed = parse_object(bytes, pos);
                if (!parsed) {
                    ++pos;
                    continue;
                }
                // Past this limit objects are still parsed, to find where they end, but are not
                // kept.
                if (operands.size() < 3 * 100000) operands.push_back(std::move(parsed->object));
                // Moves on by at least one byte and never past the data, whatever end the parser
                // reports.
                pos = std::max(pos + 1, std::min(parsed->end, bytes.size()));
                continue;
            }
            std::size_t end = pos;
            while (end < bytes.size() && !is_whitespace(bytes[end]) && !is_delimiter(bytes[end])) ++end;
            // A delimiter that none of the tests above took makes an empty word.
            if (end == pos) {
                ++pos;
                continue;
            }
            keyword(std::string_view(reinterpret_cast<const char*>(bytes.data()) + pos, end - pos));
            pos = end;
        }
    }
};

void sort_ranges(std::vector<CMapRange>& ranges) {
    // Stability matters: among ranges with the same start the one defined last stays last, and
    // find_range meets it first.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CMapRange& a, const CMapRange& b) { return a.low < b.low; });
}

// The last range (in definition order among equals) holding `code`.
const CMapRange* find_range(const std::vector<CMapRange>& ranges, std::uint32_t code) {
    // Finds the first range starting after `code`; candidates lie before it. With 1..100 and
    // 10..12, code 50 steps back over 10..12 and is found in 1..100.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                               [](std::uint32_t c, const CMapRange& r) { return c < r.low; });
    // Ranges rarely overlap; a few steps back cover the usual cases.
    for (int steps = 0; it != ranges.begin() && steps < 8; ++steps) {
        --it;
        if (code <= it->high) return &*it;
    }
    return nullptr;
}

}  // namespace

CMap parse_cmap(ByteView bytes) {
    Reader reader{bytes, 0, {}, {}, Section::none};
    reader.run();
    sort_ranges(reader.cmap.text);
    sort_ranges(reader.cmap.cids);
    sort_ranges(reader.cmap.notdef);
    // `cmap` is a member of a local, which a plain return would copy.
    return std::move(reader.cmap);
}

// The suffix gives the writing mode and the rest of the name the kind. The Unicode patterns are
// tested before the encoding list, so UniKS-UCS2-H is `ucs2` even if it is listed too.
std::optional<Predefined> predefined_cmap(std::string_view name) {
    const bool vertical = name.ends_with("-V") || name == "V";
    if (!vertical && !name.ends_with("-H") && name != "H") return std::nullopt;
    if (name == "Identity-H" || name == "Identity-V") return Predefined{PredefinedCMap::identity, vertical};
    if (name.starts_with("Uni") && name.find("-UCS2-") != std::string_view::npos)
        return Predefined{PredefinedCMap::ucs2, vertical};
    if (name.starts_with("Uni") && name.find("-UTF16-") != std::string_view::npos)
        return Predefined{PredefinedCMap::utf16, vertical};
    if (!encoding_collection(name).empty()) return Predefined{PredefinedCMap::table, vertical};
    return std::nullopt;
}

// `pos` must not be beyond the end, or `left` wraps around. At the end itself the result is a code
// of no bytes and `pos` stays, so callers should loop only while bytes remain.
CharCode next_code(const std::vector<CodeSpaceRange>& codespace, ByteView string, std::size_t& pos) {
    const std::size_t left = string.size() - pos;
    // Without a code space, codes are two bytes long, and a single byte left over is a code of its
    // own.
    if (codespace.empty()) {
        const std::size_t n = std::min<std::size_t>(2, left);
        CharCode code{big_endian(string.subspan(pos, n)), std::uint8_t(n)};
        pos += n;
        return code;
    }
    std::uint8_t shortest = 0;
    // Shorter codes win. With <00>-<80> and <8140>-<FEFE>, the bytes 82 A0 fail as one byte and
    // match as two, giving 0x82A0.
    for (std::uint8_t n = 1; n <= 4 && n <= left; ++n) {
        const std::uint32_t value = big_endian(string.subspan(pos, n));
        for (const CodeSpaceRange& range : codespace) {
            if (range.bytes != n) continue;
            // Each byte must lie within the range's bytes.
            bool inside = true;
            // Comparing whole values would not do: 0x8220 lies between 0x8140 and 0xFEFE, but its
            // second byte 20 is below 40.
            for (int b = 0; b < n && inside; ++b) {
                const int shift = 8 * (n - 1 - b);
                const std::uint32_t v = (value >> shift) & 0xFF;
                inside = v >= ((range.low >> shift) & 0xFF) && v <= ((range.high >> shift) & 0xFF);
            }
            if (inside) {
                pos += n;
                return CharCode{value, n};
            }
            // Remembers the shortest range whose first byte fits, for when nothing matches fully:
            // 82 20 is then consumed as one two-byte code, and the next code starts after both.
            if (!shortest && ((range.low >> 8 * (n - 1)) & 0xFF) <= string[pos] &&
                string[pos] <= ((range.high >> 8 * (n - 1)) & 0xFF))
                shortest = n;
        }
    }
    // No first byte fits either, so the shortest length in the code space is skipped.
    if (!shortest) {
        shortest = 4;
        for (const CodeSpaceRange& range : codespace) shortest = std::min(shortest, range.bytes);
    }
    const std::size_t n = std::min<std::size_t>(shortest, left);
    CharCode code{big_endian(string.subspan(pos, n)), std::uint8_t(n)};
    pos += n;
    return code;
}

// The result points into `cmap` or at `scratch`, so it lasts only until either changes. Null means
// no mapping, while an empty string is a mapping to no text.
const std::u32string* lookup_text(const CMap& cmap, std::uint32_t code, std::u32string& scratch) {
    const CMapRange* range = find_range(cmap.text, code);
    if (!range) return nullptr;
    const std::uint32_t offset = code - range->low;
    if (!range->items.empty()) return offset < range->items.size() ? &range->items[offset] : nullptr;
    if (offset == 0) return &range->first;
    // For 0x20..0x7E starting at U+0020, code 0x41 has offset 0x21 and becomes U+0041.
    scratch = offset_text(range->first, offset);
    return &scratch;
}

std::optional<std::uint32_t> lookup_cid(const CMap& cmap, std::uint32_t code) {
    // CIDs count up along the range: 0x20..0x7E from CID 1 gives 34 for 0x41.
    if (const CMapRange* range = find_range(cmap.cids, code)) return range->first_cid + (code - range->low);
    // Asked only when no CID range holds the code, and every code of a notdef range shares the one
    // CID.
    if (const CMapRange* range = find_range(cmap.notdef, code)) return range->first_cid;
    return std::nullopt;
}

std::u32string utf16be_text(ByteView bytes) {
    std::u32string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const std::uint32_t unit = std::uint32_t(bytes[i]) << 8 | bytes[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = std::uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step over
                // the low half adds to the loop's own.
                text += char32_t(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner is kept as its bare value.
        text += char32_t(unit);
    }
    // One byte alone is a code written short: its value is the character.
    if (bytes.size() == 1) text += char32_t(bytes[0]);
    return text;
}

}  // namespace zoror
