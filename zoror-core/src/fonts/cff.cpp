/*
 * Parses a Compact Font Format font into a CffFont and turns its glyph programs into outlines.
 * parse_cff makes one pass through the header, the INDEX structures and the dictionaries, storing
 * absolute positions and lengths into the font's own copy of the bytes. The name, CID and charset
 * lookups and cff_outline then work from that parsed font. cff_outline runs a small stack machine,
 * Type2, over one glyph's charstring and any subroutines it calls. Byte reads go through helpers
 * that yield zero past the end, so truncated data tends to look like empty tables instead of being
 * read out of bounds.
 */
#include "fonts/cff.hpp"

#include <algorithm>
#include <cmath>

#include "fonts/charstring_pen.hpp"
#include "fonts/encodings.hpp"

namespace zoror {
namespace {

// Reading past the end gives 0, so callers can fetch a field first and check its plausibility
// afterwards.
std::uint32_t u8(const Bytes& d, std::size_t at) { return at < d.size() ? d[at] : 0; }
std::uint32_t u16(const Bytes& d, std::size_t at) { return u8(d, at) << 8 | u8(d, at + 1); }

// Big-endian value of `size` bytes; bytes 01 02 with size 2 give 258. read_index keeps size within
// 1 to 4, so the result fits 32 bits.
std::uint32_t offset_value(const Bytes& d, std::size_t at, std::uint32_t size) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < size; ++i) v = v << 8 | u8(d, at + i);
    return v;
}

// An INDEX at `pos`; `end` receives the position after it.
std::optional<CffIndex> read_index(const Bytes& d, std::size_t pos, std::size_t& end) {
    CffIndex index;
    // A position past the data also reads as count 0 and so yields an empty index, not a failure.
    // Callers that need items have to test for emptiness themselves.
    const std::uint32_t count = u16(d, pos);
    if (count == 0) {
        end = pos + 2;
        return index;
    }
    // The byte after the count is the width of each offset. An index of n items stores n + 1
    // offsets, the extra one marking the end of the last item.
    const std::uint32_t size = u8(d, pos + 2);
    if (size < 1 || size > 4) return std::nullopt;
    const std::size_t offsets = pos + 3;
    // Offsets count from 1, relative to the byte before the item data, hence the -1. With pos 0,
    // two items and 1-byte offsets, the offsets occupy bytes 3 to 5, base is 5, and offset 1
    // points at byte 6.
    const std::size_t base = offsets + std::size_t(count + 1) * size - 1;
    if (base >= d.size()) return std::nullopt;
    index.items.reserve(count);
    std::uint32_t previous = offset_value(d, offsets, size);
    for (std::uint32_t i = 1; i <= count; ++i) {
        const std::uint32_t next = offset_value(d, offsets + std::size_t(i) * size, size);
        // Offsets may repeat, which makes an empty item, but must not decrease, or the unsigned
        // length would wrap. Checking the end of each item here lets later code use the stored
        // ranges without testing them again.
        if (next < previous || base + next > d.size()) return std::nullopt;
        index.items.emplace_back(std::uint32_t(base + previous), next - previous);
        previous = next;
    }
    end = base + previous;
    return index;
}

using DictEntries = std::vector<std::pair<int, std::vector<double>>>;

// A dictionary number used as an offset or size: 0 unless it lies in the data.
std::size_t offset_in(double value, std::size_t size) {
    // The range test comes before the cast because converting an out-of-range double to an integer
    // is undefined. NaN fails both comparisons and gives 0 too. Callers read 0 as "absent", which
    // works because the font header occupies position 0.
    return value >= 0 && value < double(size) ? std::size_t(value) : 0;
}

// Operands come before their operator, so numbers pile up until an operator byte takes them all as
// its entry. Values stay doubles whatever their encoding.
DictEntries read_dict(const Bytes& d, std::size_t pos, std::size_t length) {
    DictEntries entries;
    std::vector<double> operands;
    const std::size_t end = std::min(d.size(), pos + length);
    while (pos < end) {
        const std::uint32_t b = d[pos];
        if (b <= 21) {
            int op = int(b);
            ++pos;
            // Operator 12 is an escape whose second byte selects the real operator. It is stored
            // as 1200 plus that byte, so 12 7 becomes key 1207 and cannot collide with the
            // one-byte operators 0 to 21.
            if (b == 12) op = 1200 + int(u8(d, pos++));
            entries.emplace_back(op, std::move(operands));
            // A moved-from vector has an unspecified content, so it is cleared before the next
            // operands are collected.
            operands.clear();
        } else if (b == 28) {
            operands.push_back(std::int16_t(u16(d, pos + 1))), pos += 3;
        } else if (b == 29) {
            operands.push_back(std::int32_t(u16(d, pos + 1) << 16 | u16(d, pos + 3))), pos += 5;
        } else if (b == 30) {
            // Real numbers are packed as two decimal digits or symbols per byte, high nibble
            // first, and end at nibble 15. Bytes E2 A2 5F spell "-2.25". The loop's own increment
            // steps past the byte that holds the terminator.
            std::string text;
            ++pos;
            for (bool done = false; pos < end && !done; ++pos) {
                for (int shift : {4, 0}) {
                    const int nibble = (d[pos] >> shift) & 15;
                    if (nibble <= 9) text += char('0' + nibble);
                    else if (nibble == 10) text += '.';
                    else if (nibble == 11) text += 'E';
                    else if (nibble == 12) text += "E-";
                    else if (nibble == 14) text += '-';
                    else if (nibble == 15) { done = true; break; }
                }
            }
            operands.push_back(std::strtod(text.c_str(), nullptr));
        } else if (b >= 32 && b <= 246) {
            // One-byte integers are centred on 139: byte 139 is 0, 32 is -107 and 246 is 107.
            operands.push_back(double(int(b) - 139)), ++pos;
        } else if (b >= 247 && b <= 250) {
            // Two-byte integers carry on where the one-byte form stops: 247 0 is 108 and 250 255
            // is 3 * 256 + 255 + 108 = 1131. The next branch mirrors this for -108 to -1131.
            operands.push_back(double((int(b) - 247) * 256 + int(u8(d, pos + 1)) + 108)), pos += 2;
        } else if (b >= 251 && b <= 254) {
            operands.push_back(double(-(int(b) - 251) * 256 - int(u8(d, pos + 1)) - 108)), pos += 2;
        } else {
            ++pos;
        }
        // Bounds the memory that a long run of numbers without an operator can take; 48 is the
        // operand limit of the format.
        if (operands.size() > 48) operands.clear();
    }
    return entries;
}

// The first entry wins when an operator is repeated. The pointer refers into `entries` and lasts
// only as long as they do.
const std::vector<double>* find_entry(const DictEntries& entries, int op) {
    for (const auto& [key, values] : entries)
        if (key == op) return &values;
    return nullptr;
}

// The fallback covers both a missing operator and one with too few operands.
double entry_number(const DictEntries& entries, int op, std::size_t i, double fallback) {
    const auto* v = find_entry(entries, op);
    return v && i < v->size() ? (*v)[i] : fallback;
}

// Operator 18 holds the size and then the position of the private dictionary. A missing or
// unusable one leaves the defaults, so the font still loads with no local subroutines.
CffPrivate read_private(const Bytes& d, const DictEntries& top) {
    CffPrivate result;
    const auto* p = find_entry(top, 18);
    if (!p || p->size() < 2) return result;
    const std::size_t size = offset_in((*p)[0], d.size()), offset = offset_in((*p)[1], d.size());
    if (offset == 0) return result;
    const DictEntries entries = read_dict(d, offset, size);
    result.default_width = entry_number(entries, 20, 0, 0);
    result.nominal_width = entry_number(entries, 21, 0, 0);
    // The local subroutine offset is relative to the start of the private dictionary, not to the
    // file, so `offset` is added when the index is read.
    const std::size_t subrs = offset_in(entry_number(entries, 19, 0, 0), d.size());
    if (subrs > 0) {
        std::size_t end = 0;
        if (auto index = read_index(d, offset + subrs, end)) result.subrs = std::move(*index);
    }
    return result;
}

// Maps each glyph to its SID, or to its CID in a CID-keyed font. Glyph 0 is not stored in the data
// and is put in first. The list can end up shorter than `glyphs` when the data runs out, so
// readers check its size.
void read_charset(CffFont& font, std::size_t offset, std::size_t glyphs) {
    const Bytes& d = font.data;
    font.charset.assign(1, 0);
    if (offset <= 2) {  // predefined: ISOAdobe (SIDs 1..228), the others treated alike
        for (std::size_t g = 1; g < glyphs; ++g) font.charset.push_back(std::uint16_t(g < 229 ? g : 0));
        return;
    }
    const std::uint32_t format = u8(d, offset);
    std::size_t p = offset + 1;
    while (font.charset.size() < glyphs && p < d.size()) {
        if (format == 0) {
            font.charset.push_back(std::uint16_t(u16(d, p))), p += 2;
        } else {
            const std::uint32_t first = u16(d, p);
            // `left` counts the values after the first, so first 5 with left 2 covers 5, 6 and 7.
            // Format 1 stores it in one byte, the other range format in two.
            const std::uint32_t left = format == 1 ? u8(d, p + 2) : u16(d, p + 2);
            p += format == 1 ? 3 : 4;
            for (std::uint32_t i = 0; i <= left && font.charset.size() < glyphs; ++i)
                font.charset.push_back(std::uint16_t(first + i));
            if (format != 1 && format != 2) break;
        }
    }
}

// Fills a table from character code to glyph, 0 meaning unmapped. For a predefined encoding the
// table stays empty, which tells it apart from a custom one. Strings and charset must already be
// loaded, because the supplement is resolved through glyph names.
void read_encoding(CffFont& font, std::size_t offset) {
    if (offset <= 1) return;  // standard or expert: by names
    const Bytes& d = font.data;
    font.encoding.assign(256, 0);
    const std::uint32_t format = u8(d, offset);
    std::size_t p = offset + 1;
    // The low seven bits choose the layout and the top bit announces a supplement, so they are
    // tested separately.
    if ((format & 0x7F) == 0) {
        const std::uint32_t count = u8(d, p++);
        // Format 0 lists one code per glyph in glyph order, starting at glyph 1.
        for (std::uint32_t g = 1; g <= count; ++g) font.encoding[u8(d, p++)] = std::uint16_t(g);
    } else if ((format & 0x7F) == 1) {
        const std::uint32_t ranges = u8(d, p++);
        // Glyph numbers run on from one range to the next. Ranges (65, left 1) and (97, left 0)
        // map 65 to 1, 66 to 2 and 97 to 3.
        std::uint32_t g = 1;
        for (std::uint32_t r = 0; r < ranges; ++r, p += 2)
            for (std::uint32_t c = u8(d, p); c <= u8(d, p) + u8(d, p + 1) && c < 256; ++c) font.encoding[c] = std::uint16_t(g++);
    }
    if (format & 0x80) {
        // The supplement gives extra codes to glyphs that already have one. Each record is a code
        // byte and a two-byte SID; a SID that matches no glyph leaves the existing mapping alone.
        const std::uint32_t count = u8(d, p++);
        for (std::uint32_t i = 0; i < count; ++i, p += 3) {
            const std::uint16_t glyph = cff_glyph_of_name(font, cff_glyph_name_of_sid(font, std::uint16_t(u16(d, p + 1))));
            if (glyph) font.encoding[u8(d, p)] = glyph;
        }
    }
}

}  // namespace

// SIDs below 391 are the standard strings built into the format; later ones index the font's own
// strings, so 391 is strings[0]. A SID beyond both gives an empty name.
std::string cff_glyph_name_of_sid(const CffFont& font, std::uint16_t sid) {
    if (sid < 391) return std::string(cff_standard_string(sid));
    return sid - 391u < font.strings.size() ? font.strings[sid - 391u] : std::string();
}

// Header, name, top dictionary and glyph indexes are required, while damaged global subroutines or
// private data only leave their part empty. A returned font has at least one entry in `privates`.
std::expected<CffFont, std::string> parse_cff(Bytes data) {
    CffFont font;
    // The bytes move into the font before parsing, and tables keep positions instead of pointers,
    // so they stay valid when the font itself is moved.
    font.data = std::move(data);
    const Bytes& d = font.data;
    if (d.size() < 4 || d[0] != 1) return std::unexpected(std::string("不是 CFF 字体"));
    // Byte 2 is the header size, and the first INDEX starts there.
    std::size_t pos = d[2];
    std::size_t end = 0;
    auto names = read_index(d, pos, end);
    if (!names) return std::unexpected(std::string("CFF 名称索引损坏"));
    // The indexes lie back to back, so `end` is both where this one starts and where the next
    // start is stored. That works because read_index takes the position by value.
    auto tops = read_index(d, end, end);
    if (!tops || tops->items.empty()) return std::unexpected(std::string("CFF 顶层字典损坏"));
    auto strings = read_index(d, end, end);
    if (!strings) return std::unexpected(std::string("CFF 字符串索引损坏"));
    for (auto [offset, length] : strings->items)
        font.strings.emplace_back(reinterpret_cast<const char*>(d.data()) + offset, length);
    if (auto global = read_index(d, end, end)) font.global_subrs = std::move(*global);
    // Only the first font of the set is used.
    const DictEntries top = read_dict(d, tops->items[0].first, tops->items[0].second);
    if (const auto* m = find_entry(top, 1207); m && m->size() == 6)
        font.font_matrix = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
    const std::size_t charstrings = offset_in(entry_number(top, 17, 0, 0), d.size());
    if (charstrings == 0) return std::unexpected(std::string("CFF 字体没有字形"));
    auto glyphs = read_index(d, charstrings, end);
    if (!glyphs) return std::unexpected(std::string("CFF 字形索引损坏"));
    font.charstrings = std::move(*glyphs);
    const std::size_t count = font.charstrings.items.size();
    // Operator 12 30 marks a CID-keyed font. The flag is set before the encoding is read because
    // name lookups return nothing while it is set.
    font.cid_keyed = find_entry(top, 1230) != nullptr;
    read_charset(font, offset_in(entry_number(top, 15, 0, 0), d.size()), count);
    if (font.cid_keyed) {
        std::size_t fd_end = 0;
        const std::size_t fd_array = offset_in(entry_number(top, 1236, 0, 0), d.size());
        if (auto fds = fd_array > 0 ? read_index(d, fd_array, fd_end) : std::nullopt) {
            // Each font dictionary has its own private dictionary. The list stops at 256 because
            // fd_select keeps its index in one byte.
            for (auto [offset, length] : fds->items)
                if (font.privates.size() < 256) font.privates.push_back(read_private(d, read_dict(d, offset, length)));
        }
        const std::size_t select = offset_in(entry_number(top, 1237, 0, 0), d.size());
        font.fd_select.assign(count, 0);
        if (select > 0) {
            const std::size_t s = select;
            if (u8(d, s) == 0) {
                for (std::size_t g = 0; g < count; ++g) font.fd_select[g] = std::uint8_t(u8(d, s + 1 + g));
            } else if (u8(d, s) == 3) {
                const std::uint32_t ranges = u16(d, s + 1);
                for (std::uint32_t r = 0; r < ranges; ++r) {
                    const std::size_t at = s + 3 + 3 * std::size_t(r);
                    // A format 3 record is a first glyph and a dictionary index, and it runs up to
                    // the next record's first glyph. The last record is followed by a sentinel
                    // glyph, so reading at + 3 works there too.
                    const std::uint32_t first = u16(d, at), next = u16(d, at + 3);
                    for (std::uint32_t g = first; g < next && g < count; ++g) font.fd_select[g] = std::uint8_t(u8(d, at + 2));
                }
            }
        }
    } else {
        font.privates.push_back(read_private(d, top));
        read_encoding(font, offset_in(entry_number(top, 16, 0, 0), d.size()));
    }
    // cff_outline falls back to privates[0], so the list must not be empty.
    if (font.privates.empty()) font.privates.emplace_back();
    return font;
}

// In a CID-keyed font the charset holds CIDs, not SIDs, so no name can be looked up there.
std::string cff_glyph_name(const CffFont& font, std::uint16_t glyph) {
    if (font.cid_keyed || glyph >= font.charset.size()) return {};
    return cff_glyph_name_of_sid(font, font.charset[glyph]);
}

// Returns 0, the missing-glyph slot, when the CID is not found. Without CID keying the number is
// taken as the glyph index itself.
std::uint16_t cff_glyph_of_cid(const CffFont& font, std::uint32_t cid) {
    if (!font.cid_keyed) return cid < font.charstrings.items.size() ? std::uint16_t(cid) : 0;
    // The charset is usually sorted by CID; a binary search falls back to a scan.
    const auto& c = font.charset;
    // The search starts at index 1 because glyph 0 is the fixed placeholder.
    auto it = std::lower_bound(c.begin() + (c.empty() ? 0 : 1), c.end(), cid,
                               [](std::uint16_t a, std::uint32_t b) { return a < b; });
    if (it != c.end() && *it == cid) return std::uint16_t(it - c.begin());
    for (std::size_t g = 1; g < c.size(); ++g)
        if (c[g] == cid) return std::uint16_t(g);
    return 0;
}

// Scans the whole charset and returns the first match. An empty name is refused up front because
// SIDs without a string also give an empty name and would match it.
std::uint16_t cff_glyph_of_name(const CffFont& font, std::string_view name) {
    if (font.cid_keyed || name.empty()) return 0;
    for (std::size_t g = 1; g < font.charset.size(); ++g)
        if (cff_glyph_name_of_sid(font, font.charset[g]) == name) return std::uint16_t(g);
    return 0;
}

// ---- Type 2 charstrings ----

namespace {

// Interpreter for one glyph. Stack, stem count and budget are shared by the nested subroutine
// runs, since a subroutine may push operands for its caller or use those already pushed. It holds
// references to the font and private data, which must outlive it.
struct Type2 : CharstringPen {
    const CffFont& font;
    const CffPrivate& priv;
    std::vector<double> stack;
    // Hints are not drawn, but their number decides how long a hint mask is.
    int stems = 0;
    bool width_done = false, ended = false;
    int depth = 0;
    // Subroutines calling each other can multiply the work at every level;
    // a glyph gets this many charstring bytes in all.
    std::size_t budget = 1 << 16;

    // Subroutine numbers are stored shifted so that small encodings reach more of them. With 100
    // subroutines the bias is 107, and operand -107 calls number 0.
    static std::int32_t bias(std::size_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

    // The optional width before the first stem, move or endchar.
    void take_width(std::size_t expected_even_extra) {
        if (width_done) return;
        width_done = true;
        // The width has no marker of its own; it shows only as one operand too many, judged by
        // parity. A horizontal move takes one operand, so finding two means the first is the
        // width. It is dropped, not kept.
        if (stack.size() % 2 != expected_even_extra % 2 && !stack.empty()) stack.erase(stack.begin());
    }
    double arg(std::size_t i) const { return i < stack.size() ? stack[i] : 0; }

    void run(std::size_t offset, std::size_t length) {
        // The glyph itself is level 1. A run refused here has still raised `depth`; the caller
        // lowers it after run returns, whichever way it ended.
        if (++depth > 10) return;
        const Bytes& d = font.data;
        std::size_t p = offset;
        const std::size_t end = std::min(d.size(), offset + length);
        while (p < end && !ended) {
            if (budget-- == 0) {
                // `ended` stops the calling runs as well, not just this one.
                ended = true;
                return;
            }
            const std::uint32_t b = d[p++];
            if (b >= 32 || b == 28) {
                // Numbers use the dictionary encodings, except that byte 255 introduces a 16.16
                // fixed-point value: 00 01 80 00 is 1.5.
                if (b == 28) stack.push_back(std::int16_t(u16(d, p))), p += 2;
                else if (b <= 246) stack.push_back(double(int(b) - 139));
                else if (b <= 250) stack.push_back(double((int(b) - 247) * 256 + int(u8(d, p++)) + 108));
                else if (b <= 254) stack.push_back(double(-(int(b) - 251) * 256 - int(u8(d, p++)) - 108));
                else stack.push_back(std::int32_t(u16(d, p) << 16 | u16(d, p + 2)) / 65536.0), p += 4;
                if (stack.size() > 96) return;
                continue;
            }
            switch (b) {
                case 1: case 3: case 18: case 23:  // stems
                    take_width(0);
                    stems += int(stack.size() / 2);
                    stack.clear();
                    break;
                case 19: case 20:  // hintmask, cntrmask
                    take_width(0);
                    // Operands still on the stack here are vertical stems whose operator was left
                    // out, so they count before the mask is measured.
                    stems += int(stack.size() / 2);
                    stack.clear();
                    // The mask has one bit per stem, rounded up to whole bytes: 9 stems take 2.
                    // Skipping the wrong number would run mask bytes as operators.
                    p += std::size_t((stems + 7) / 8);
                    break;
                case 21: take_width(0); move(arg(0), arg(1)); stack.clear(); break;
                case 22: take_width(1); move(arg(0), 0); stack.clear(); break;
                case 4: take_width(1); move(0, arg(0)); stack.clear(); break;
                case 5:
                    for (std::size_t i = 0; i + 1 < stack.size(); i += 2) line(stack[i], stack[i + 1]);
                    stack.clear();
                    break;
                case 6: case 7: {
                    // Lines alternate between horizontal and vertical, and the operator only sets
                    // the direction of the first.
                    bool horizontal = b == 6;
                    for (double v : stack) {
                        horizontal ? line(v, 0) : line(0, v);
                        horizontal = !horizontal;
                    }
                    stack.clear();
                    break;
                }
                case 8:
                    for (std::size_t i = 0; i + 5 < stack.size(); i += 6)
                        curve(stack[i], stack[i + 1], stack[i + 2], stack[i + 3], stack[i + 4], stack[i + 5]);
                    stack.clear();
                    break;
                case 24: {  // rcurveline
                    std::size_t i = 0;
                    // The bound leaves the last two operands for the closing line: with 8 operands
                    // there is one curve, and the line takes operands 6 and 7.
                    for (; i + 7 < stack.size(); i += 6)
                        curve(stack[i], stack[i + 1], stack[i + 2], stack[i + 3], stack[i + 4], stack[i + 5]);
                    line(arg(i), arg(i + 1));
                    stack.clear();
                    break;
                }
                case 25: {  // rlinecurve
                    std::size_t i = 0;
                    // Lines are drawn while at least eight operands remain, which keeps the last
                    // six for the curve.
                    for (; i + 7 < stack.size(); i += 2) line(stack[i], stack[i + 1]);
                    curve(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
                    stack.clear();
                    break;
                }
                case 26: {  // vvcurveto
                    std::size_t i = 0;
                    double dx1 = 0;
                    // An odd count means an extra leading operand, the sideways start of the first
                    // curve. It is reset to 0 after that curve.
                    if (stack.size() % 2) dx1 = stack[0], i = 1;
                    for (; i + 3 < stack.size(); i += 4, dx1 = 0)
                        curve(dx1, stack[i], stack[i + 1], stack[i + 2], 0, stack[i + 3]);
                    stack.clear();
                    break;
                }
                case 27: {  // hhcurveto
                    std::size_t i = 0;
                    double dy1 = 0;
                    if (stack.size() % 2) dy1 = stack[0], i = 1;
                    for (; i + 3 < stack.size(); i += 4, dy1 = 0)
                        curve(stack[i], dy1, stack[i + 1], stack[i + 2], stack[i + 3], 0);
                    stack.clear();
                    break;
                }
                case 30: case 31: {  // vhcurveto, hvcurveto
                    bool horizontal = b == 31;
                    for (std::size_t i = 0; i + 3 < stack.size(); i += 4) {
                        // Curves start along one axis and end along the other. Only the final
                        // curve may have a fifth operand, which gives its end the otherwise zero
                        // component: with 9 operands that is operand 8, used at i = 4.
                        const double last = (i + 5 == stack.size()) ? stack[i + 4] : 0;
                        if (horizontal) curve(stack[i], 0, stack[i + 1], stack[i + 2], last, stack[i + 3]);
                        else curve(0, stack[i], stack[i + 1], stack[i + 2], stack[i + 3], last);
                        horizontal = !horizontal;
                    }
                    stack.clear();
                    break;
                }
                case 10: case 29: {  // callsubr, callgsubr
                    if (stack.empty()) return;
                    const CffIndex& subrs = b == 10 ? priv.subrs : font.global_subrs;
                    // Computed in 64 bits and checked on both sides, because the biased operand
                    // can be negative or past the end.
                    const std::int64_t index = std::int64_t(stack.back()) + bias(subrs.items.size());
                    stack.pop_back();
                    if (index < 0 || std::size_t(index) >= subrs.items.size()) return;
                    run(subrs.items[std::size_t(index)].first, subrs.items[std::size_t(index)].second);
                    --depth;
                    break;
                }
                case 11:
                    return;
                case 14:
                    take_width(0);
                    close();
                    ended = true;
                    return;
                case 12: {
                    const std::uint32_t e = u8(d, p++);
                    if (e == 35 && stack.size() >= 12) {  // flex
                        curve(stack[0], stack[1], stack[2], stack[3], stack[4], stack[5]);
                        curve(stack[6], stack[7], stack[8], stack[9], stack[10], stack[11]);
                    } else if (e == 34 && stack.size() >= 7) {  // hflex
                        const double y0 = y;
                        curve(stack[0], 0, stack[1], stack[2], stack[3], 0);
                        curve(stack[4], 0, stack[5], y0 - (y + 0), stack[6], 0);
                    } else if (e == 36 && stack.size() >= 9) {  // hflex1
                        const double y0 = y;
                        curve(stack[0], stack[1], stack[2], stack[3], stack[4], 0);
                        curve(stack[5], 0, stack[6], stack[7], stack[8], y0 - (y + stack[7]));
                    } else if (e == 37 && stack.size() >= 11) {  // flex1
                        double dx = 0, dy = 0;
                        // Sums the first five points to find the main direction of the flex. The
                        // last operand moves along that axis, and the other axis returns to its
                        // starting value. Sums of 50 and 3 make it horizontal, with a final
                        // vertical step of -3.
                        for (int i = 0; i < 10; i += 2) dx += stack[std::size_t(i)], dy += stack[std::size_t(i) + 1];
                        const bool horizontal = std::abs(dx) > std::abs(dy);
                        curve(stack[0], stack[1], stack[2], stack[3], stack[4], stack[5]);
                        curve(stack[6], stack[7], stack[8], stack[9], horizontal ? stack[10] : -dx,
                              horizontal ? -dy : stack[10]);
                    }
                    stack.clear();
                    break;
                }
                default:
                    // Leftover operands are dropped so that they do not become arguments of the
                    // next operator.
                    stack.clear();
                    break;
            }
        }
    }
};

}  // namespace

// An unknown glyph gives an empty path, as does an outline of more than 200000 elements.
// Coordinates stay in font units, as the font matrix is not applied here.
Path cff_outline(const CffFont& font, std::uint16_t glyph) {
    Path path;
    if (glyph >= font.charstrings.items.size()) return path;
    std::size_t fd = 0;
    if (font.cid_keyed && glyph < font.fd_select.size()) fd = font.fd_select[glyph];
    // A dictionary index without a matching entry falls back to the first, which parse_cff
    // guarantees exists.
    if (fd >= font.privates.size()) fd = 0;
    Type2 machine{{path}, font, font.privates[fd], {}};
    const auto [offset, length] = font.charstrings.items[glyph];
    machine.run(offset, length);
    // Called here as well because a charstring can run out, or be cut short by a limit, before it
    // reaches endchar.
    machine.close();
    if (path.size() > 200000) path.clear();
    return path;
}

}  // namespace zoror
