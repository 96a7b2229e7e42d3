/*
 * Reads an sfnt font file and answers from its raw bytes: characters to glyphs, advances, glyph
 * names, and outlines as paths with cubic curves. parse_truetype comes first; it records where the
 * tables lie and cuts the glyph and metric counts down to what they can hold, and the other
 * functions build on those spans and counts. An outline goes from truetype_outline to
 * glyph_outline, which recurses through composite glyphs, then to simple_glyph for the points and
 * append_contour for the curves. Coordinates and advances stay in font units, so callers divide by
 * units_per_em.
 */
#include "fonts/truetype.hpp"

#include <algorithm>
#include <array>

#include "fonts/encodings.hpp"

namespace zoror {
namespace {

// A read past the end gives 0 instead of failing, and all the wider readers are built on this one.
// Table code can therefore follow a bad offset and get zeros, which mostly mean "no glyph" or
// "nothing here".
std::uint32_t u8(const Bytes& d, std::size_t at) { return at < d.size() ? d[at] : 0; }
std::uint32_t u16(const Bytes& d, std::size_t at) { return u8(d, at) << 8 | u8(d, at + 1); }
// The cast to 16 bits brings back the sign: 0xFFFE reads as -2.
std::int32_t s16(const Bytes& d, std::size_t at) { return std::int16_t(u16(d, at)); }
std::uint32_t u32(const Bytes& d, std::size_t at) { return u16(d, at) << 16 | u16(d, at + 2); }

// Compares the length with what is left after the offset, because offset + length could overflow.
// With 100 bytes, offset 96 and length 8 fail, since only 4 remain.
bool fits(const Bytes& d, std::uint64_t offset, std::uint64_t length) {
    return offset <= d.size() && length <= d.size() - offset;
}

// Packs four characters the way u32 reads them, as a constant usable in case labels. Short tags
// need their padding, as in "CFF ".
constexpr std::uint32_t tag(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

// Also what ends the recursion when a composite glyph includes itself, directly or through others.
constexpr int max_composite_depth = 8;
constexpr std::size_t max_outline_points = 1 << 16;

// Turns one closed TrueType contour into a subpath. Off-curve points are quadratic controls, and
// two in a row imply an on-curve point midway between them.
void append_contour(Path& path, const std::vector<Point>& points, const std::vector<bool>& on) {
    const std::size_t n = points.size();
    if (n == 0) return;
    // Start on an on-curve point, or midway between two off-curve ones.
    std::size_t first = 0;
    while (first < n && !on[first]) ++first;
    Point start;
    if (first == n) {
        // With no on-curve point at all, the walk starts between points 0 and 1 and visits point 0
        // last. The modulo keeps a single-point contour in range.
        start = Point{(points[0].x + points[1 % n].x) / 2, (points[0].y + points[1 % n].y) / 2};
        first = 0;
    } else {
        start = points[first];
    }
    path.push_back(MoveTo{start});
    Point current = start;
    std::optional<Point> control;
    const auto quad_to = [&](Point c, Point end) {
        // The same quadratic curve written as a cubic: each control lies two thirds of the way
        // from an end point to c. From (0,0) with c (30,60) to (60,0), the controls are (20,40)
        // and (40,40).
        path.push_back(CurveTo{Point{current.x + 2.0 / 3 * (c.x - current.x), current.y + 2.0 / 3 * (c.y - current.y)},
                               Point{end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)}, end});
        current = end;
    };
    // Runs to n inclusive so the last step comes back to the first point; a contour ending on a
    // control point gets its closing curve that way.
    for (std::size_t k = 1; k <= n; ++k) {
        const std::size_t i = (first + k) % n;
        const Point p = points[i];
        if (on[i]) {
            if (control) quad_to(*control, p);
            else if (!(k == n && p.x == start.x && p.y == start.y && path.size() == 1)) {
                path.push_back(LineTo{p}), current = p;
            }
            control.reset();
        } else {
            if (control) quad_to(*control, Point{(control->x + p.x) / 2, (control->y + p.y) / 2});
            control = p;
        }
    }
    // A control is left over only when every point was off-curve; otherwise the last step ended on
    // an on-curve point and used it up.
    if (control) quad_to(*control, start);
    path.push_back(ClosePath{});
}

// A glyph's data lies between its own loca entry and the next one. parse_truetype keeps
// glyph_count one below the number of entries, so the next entry exists.
std::optional<TableSpan> glyph_span(const TrueTypeFont& font, std::uint16_t glyph) {
    if (glyph >= font.glyph_count) return std::nullopt;
    std::uint32_t start, end;
    if (font.long_offsets) {
        start = u32(font.data, font.loca.offset + 4u * glyph);
        end = u32(font.data, font.loca.offset + 4u * glyph + 4);
    } else {
        // Short entries store half the offset: 50 and 80 mean bytes 100 to 160.
        start = 2 * u16(font.data, font.loca.offset + 2u * glyph);
        end = 2 * u16(font.data, font.loca.offset + 2u * glyph + 2);
    }
    // Equal offsets are the normal mark of a blank glyph such as the space; reversed or overlong
    // ones are treated the same way.
    if (end <= start || end > font.glyf.length) return std::nullopt;
    return TableSpan{font.glyf.offset + start, end - start};
}

void simple_glyph(const TrueTypeFont& font, TableSpan span, int contours, const Matrix& m, Path& path) {
    const Bytes& d = font.data;
    // Skips the glyph header: the contour count and four bounds, two bytes each.
    std::size_t p = span.offset + 10;
    std::vector<std::uint32_t> ends(static_cast<std::size_t>(contours));
    for (int i = 0; i < contours; ++i, p += 2) ends[std::size_t(i)] = u16(d, p);
    // Each entry is the index of a contour's last point, so ends of 3 and 7 mean 8 points. This
    // holds only if the list ascends, which the next line checks.
    const std::size_t points = ends.empty() ? 0 : std::size_t(ends.back()) + 1;
    if (points > max_outline_points || !std::is_sorted(ends.begin(), ends.end())) return;
    p += 2 + u16(d, p);  // instructions
    std::vector<std::uint8_t> flags(points);
    for (std::size_t i = 0; i < points;) {
        const std::uint8_t flag = std::uint8_t(u8(d, p++));
        flags[i++] = flag;
        if (flag & 8) {
            // The count is of further copies: a repeat of 3 covers four points in all. The bound
            // on i keeps a large count from writing past the flags.
            std::uint32_t repeat = u8(d, p++);
            while (repeat-- && i < points) flags[i++] = flag;
        }
    }
    std::vector<Point> coords(points);
    double value = 0;
    for (std::size_t i = 0; i < points; ++i) {
        // Coordinates are steps from the previous point. Bit 2 means a one-byte step whose sign is
        // bit 16; without bit 2, bit 16 means no change, and otherwise a signed 16-bit step
        // follows. Bytes 40 with bit 16 and then 10 without it give x = 40, then 30.
        if (flags[i] & 2) value += (flags[i] & 16) ? double(u8(d, p)) : -double(u8(d, p)), p += 1;
        else if (!(flags[i] & 16)) value += s16(d, p), p += 2;
        coords[i].x = value;
    }
    // All the y steps follow all the x steps, so the two loops can't be merged. Bits 4 and 32 play
    // the parts of 2 and 16.
    value = 0;
    for (std::size_t i = 0; i < points; ++i) {
        if (flags[i] & 4) value += (flags[i] & 32) ? double(u8(d, p)) : -double(u8(d, p)), p += 1;
        else if (!(flags[i] & 32)) value += s16(d, p), p += 2;
        coords[i].y = value;
    }
    if (p > span.offset + span.length + 4) return;  // ran past the glyph: garbage
    std::size_t begin = 0;
    for (std::uint32_t end : ends) {
        if (end + 1 < begin) continue;
        std::vector<Point> contour;
        std::vector<bool> on;
        for (std::size_t i = begin; i <= end && i < points; ++i) {
            contour.push_back(transform(m, coords[i]));
            on.push_back(flags[i] & 1);
        }
        append_contour(path, contour, on);
        begin = std::size_t(end) + 1;
    }
}

// Appends to `path` without clearing it, so the parts of a composite gather in one path. A
// negative contour count marks a composite; its components are placed by their own matrix combined
// with m.
void glyph_outline(const TrueTypeFont& font, std::uint16_t glyph, const Matrix& m, int depth, Path& path) {
    const auto span = glyph_span(font, glyph);
    if (!span || span->length < 10) return;
    const Bytes& d = font.data;
    const int contours = s16(d, span->offset);
    if (contours >= 0) {
        simple_glyph(font, *span, contours, m, path);
        return;
    }
    if (depth >= max_composite_depth) return;
    std::size_t p = span->offset + 10;
    const std::size_t end = span->offset + span->length;
    // Each component record begins with four bytes, flags and glyph index. The loop ends at the
    // end of the glyph, at the record without the "more" bit, or after 256 parts.
    for (int parts = 0; p + 4 <= end && parts < 256; ++parts) {
        const std::uint32_t flags = u16(d, p);
        const std::uint16_t component = std::uint16_t(u16(d, p + 2));
        p += 4;
        double dx, dy;
        // Bit 1 says the two offsets are 16-bit; otherwise they are signed bytes.
        if (flags & 1) dx = s16(d, p), dy = s16(d, p + 2), p += 4;
        else dx = std::int8_t(u8(d, p)), dy = std::int8_t(u8(d, p + 1)), p += 2;
        if (!(flags & 2)) dx = dy = 0;  // point matching: not supported, placed at the origin
        Matrix local{1, 0, 0, 1, dx, dy};
        // Fixed point with 14 fraction bits: 0x4000 is 1.0 and 0xE000 is -0.5.
        const auto f2dot14 = [&](std::size_t at) { return s16(d, at) / 16384.0; };
        // The three forms exclude each other: one scale for both axes, one for each axis, or a
        // full 2 by 2 matrix. With none of the bits set, the component keeps its size.
        if (flags & 8) local.a = local.d = f2dot14(p), p += 2;
        else if (flags & 0x40) local.a = f2dot14(p), local.d = f2dot14(p + 2), p += 4;
        else if (flags & 0x80) local.a = f2dot14(p), local.b = f2dot14(p + 2), local.c = f2dot14(p + 4),
                               local.d = f2dot14(p + 6), p += 8;
        glyph_outline(font, component, multiply(local, m), depth + 1, path);
        if (!(flags & 0x20)) break;
    }
}

}  // namespace

// Fails only on an unknown signature or a cut-off table directory; a missing table just leaves its
// part of the font empty. Takes over the bytes, and the spans are offsets into them, not pointers,
// so they stay right when the font is moved.
std::expected<TrueTypeFont, std::string> parse_truetype(Bytes data) {
    TrueTypeFont font;
    font.data = std::move(data);
    const Bytes& d = font.data;
    std::size_t dir = 0;
    // In a collection, the first font's directory is used. Table offsets still count from the
    // start of the file.
    if (u32(d, 0) == tag("ttcf")) dir = u32(d, 12);
    const std::uint32_t version = u32(d, dir);
    if (version != 0x00010000 && version != tag("true") && version != tag("OTTO"))
        return std::unexpected(std::string("不是 TrueType 字体"));
    const std::uint32_t tables = u16(d, dir + 4);
    if (!fits(d, dir + 12, std::uint64_t(tables) * 16)) return std::unexpected(std::string("字体表目录不完整"));
    TableSpan head{}, maxp{}, cmap{}, hhea{};
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t r = dir + 12 + 16 * i;
        const TableSpan span{u32(d, r + 8), u32(d, r + 12)};
        // A table that runs past the end of the file is treated as absent.
        if (!fits(d, span.offset, span.length)) continue;
        switch (u32(d, r)) {
            case tag("head"): head = span; break;
            case tag("maxp"): maxp = span; break;
            case tag("cmap"): cmap = span; break;
            case tag("hhea"): hhea = span; break;
            case tag("hmtx"): font.hmtx = span; break;
            case tag("glyf"): font.glyf = span; break;
            case tag("loca"): font.loca = span; break;
            case tag("post"): font.post = span; break;
            case tag("CFF "): font.cff = span; font.cff_outlines = true; break;
            default: break;
        }
    }
    if (head.length >= 54) {
        font.units_per_em = std::uint16_t(u16(d, head.offset + 18));
        font.long_offsets = u16(d, head.offset + 50) != 0;
    }
    // Outside the range the format allows, 1000 is used instead; this also keeps a zero from
    // reaching callers that divide by it.
    if (font.units_per_em < 16 || font.units_per_em > 16384) font.units_per_em = 1000;
    if (maxp.length >= 6) font.glyph_count = std::uint16_t(u16(d, maxp.offset + 4));
    // loca bounds the glyph count that can be trusted.
    const std::uint32_t entry = font.long_offsets ? 4 : 2;
    // loca has one entry more than there are glyphs: 20 bytes of short entries are 10 entries, so
    // 9 glyphs. Without loca the count is 0, and glyph_span then finds nothing.
    if (font.loca.length / entry == 0) font.glyph_count = 0;
    else font.glyph_count = std::uint16_t(std::min<std::uint32_t>(font.glyph_count, font.loca.length / entry - 1));
    if (hhea.length >= 36) font.long_metrics = std::uint16_t(u16(d, hhea.offset + 34));
    // Each long metric takes 4 bytes, an advance and a side bearing, so hmtx limits how many can
    // be read.
    font.long_metrics = std::uint16_t(std::min<std::uint32_t>(font.long_metrics, font.hmtx.length / 4));
    if (cmap.length >= 4) {
        const std::uint32_t count = std::min<std::uint32_t>(u16(d, cmap.offset + 2), (cmap.length - 4) / 8);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t r = cmap.offset + 4 + 8 * i;
            const std::uint32_t offset = u32(d, r + 4);
            // Only the start of a subtable is checked here. Its inner offsets are followed later
            // and rely on reads past the end giving 0.
            if (offset >= cmap.length) continue;
            font.cmaps.push_back(CmapSubtable{std::uint16_t(u16(d, r)), std::uint16_t(u16(d, r + 2)),
                                              cmap.offset + offset});
        }
    }
    return font;
}

// Returns 0 for a code with no glyph and for subtable formats other than 0, 4, 6 and 12.
std::uint16_t cmap_glyph(const TrueTypeFont& font, const CmapSubtable& table, std::uint32_t code) {
    const Bytes& d = font.data;
    const std::size_t t = table.offset;
    switch (u16(d, t)) {
        case 0:
            return code < 256 ? std::uint16_t(u8(d, t + 6 + code)) : 0;
        case 4: {
            if (code > 0xFFFF) return 0;
            const std::uint32_t segments = u16(d, t + 6) / 2;
            // The extra 2 skips the padding word between the end codes and the start codes.
            const std::size_t ends = t + 14, starts = ends + 2 * segments + 2;
            const std::size_t deltas = starts + 2 * segments, ranges = deltas + 2 * segments;
            // Binary search over the end codes.
            std::uint32_t low = 0, high = segments;
            // Finds the first segment whose end is not below the code, which relies on the ends
            // ascending. The start is checked afterwards, as the code may fall in a gap.
            while (low < high) {
                const std::uint32_t mid = (low + high) / 2;
                if (u16(d, ends + 2 * mid) < code) low = mid + 1;
                else high = mid;
            }
            if (low >= segments) return 0;
            const std::uint32_t start = u16(d, starts + 2 * low);
            if (code < start) return 0;
            const std::uint32_t delta = u16(d, deltas + 2 * low);
            const std::uint32_t range = u16(d, ranges + 2 * low);
            // The sum wraps at 16 bits, which is how negative deltas work: code 65 with delta
            // 0xFFC4 (-60) gives glyph 5.
            if (range == 0) return std::uint16_t(code + delta);
            // The range offset counts from its own place in the table. For an entry at byte 100
            // holding 8, a code two past the start is read at 100 + 8 + 4 = 112.
            const std::size_t at = ranges + 2 * low + range + 2 * (code - start);
            const std::uint32_t glyph = u16(d, at);
            // A stored 0 means missing and must stay 0, so the delta is added only to real glyphs.
            return glyph ? std::uint16_t(glyph + delta) : 0;
        }
        case 6: {
            const std::uint32_t first = u16(d, t + 6), count = u16(d, t + 8);
            if (code < first || code - first >= count) return 0;
            return std::uint16_t(u16(d, t + 10 + 2 * (code - first)));
        }
        case 12: {
            std::uint32_t groups = u32(d, t + 12);
            // A group takes 12 bytes, so the file can't hold more than this.
            groups = std::min<std::uint32_t>(groups, std::uint32_t(d.size() / 12));
            std::uint32_t low = 0, high = groups;
            while (low < high) {
                const std::uint32_t mid = (low + high) / 2;
                const std::size_t g = t + 16 + 12 * std::size_t(mid);
                if (u32(d, g + 4) < code) low = mid + 1;
                else high = mid;
            }
            if (low >= groups) return 0;
            const std::size_t g = t + 16 + 12 * std::size_t(low);
            const std::uint32_t start = u32(d, g);
            if (code < start) return 0;
            // Glyphs run in step with codes: a group from 0x4E00 at glyph 100 gives 105 for
            // 0x4E05.
            return std::uint16_t(u32(d, g + 8) + (code - start));
        }
        default:
            return 0;
    }
}

// Returns the first match, or null. The pointer is into font.cmaps and lives only as long as that
// vector is unchanged.
const CmapSubtable* find_cmap(const TrueTypeFont& font, std::uint16_t platform, std::uint16_t encoding) {
    for (const CmapSubtable& t : font.cmaps)
        if (t.platform == platform && t.encoding == encoding) return &t;
    return nullptr;
}

// Lists the mapped codes in table order, each looked up through cmap_glyph so both agree on what
// is mapped.
std::vector<std::pair<std::uint32_t, std::uint16_t>> cmap_entries(const TrueTypeFont& font,
                                                                  const CmapSubtable& table) {
    std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
    const Bytes& d = font.data;
    const std::size_t t = table.offset;
    // A budget of codes looked at, not of codes found: ranges of unmapped
    // codes in a hostile table must not run on for billions of steps.
    std::size_t budget = 1 << 18;
    const auto add_range = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t c = first; c <= last && budget > 0; ++c, --budget) {
            if (const std::uint16_t g = cmap_glyph(font, table, c)) out.emplace_back(c, g);
            // Stops before ++c would wrap to 0 and start the range over.
            if (c == 0xFFFFFFFF) break;
        }
    };
    switch (u16(d, t)) {
        case 0: add_range(0, 255); break;
        // The upper bound is one code too many, but cmap_glyph gives 0 for it, so it is not
        // listed.
        case 6: add_range(u16(d, t + 6), u16(d, t + 6) + u16(d, t + 8)); break;
        case 4: {
            const std::uint32_t segments = u16(d, t + 6) / 2;
            for (std::uint32_t s = 0; s < segments; ++s) {
                const std::uint32_t end = u16(d, t + 14 + 2 * s), start = u16(d, t + 16 + 2 * segments + 2 * s);
                // The format closes its list with a segment ending at 0xFFFF, so segments with
                // that end are left out.
                if (start <= end && end != 0xFFFF) add_range(start, end);
            }
            break;
        }
        case 12: {
            const std::uint32_t groups = std::min<std::uint32_t>(u32(d, t + 12), 70000);
            for (std::uint32_t g = 0; g < groups; ++g) {
                const std::size_t at = t + 16 + 12 * std::size_t(g);
                const std::uint32_t start = u32(d, at), end = u32(d, at + 4);
                if (start <= end && end - start < 70000) add_range(start, end);
            }
            break;
        }
        default: break;
    }
    return out;
}



double truetype_advance(const TrueTypeFont& font, std::uint16_t glyph) {
    if (font.long_metrics == 0) return 0;
    // Glyphs past the last long metric share its advance. A fixed-width font may store a single
    // one, which then serves every glyph.
    const std::uint16_t index = std::min<std::uint16_t>(glyph, std::uint16_t(font.long_metrics - 1));
    return u16(font.data, font.hmtx.offset + 4u * index);
}

// Empty for a blank glyph, an index out of range or data that can't be decoded; callers can't tell
// these apart.
Path truetype_outline(const TrueTypeFont& font, std::uint16_t glyph) {
    Path path;
    glyph_outline(font, glyph, Matrix{}, 0, path);
    return path;
}

}  // namespace zoror

namespace zoror {

// The result is indexed by glyph. It is empty when the post table is too short or its format is
// neither 1 nor 2.
std::vector<std::string> truetype_glyph_names(const TrueTypeFont& font) {
    std::vector<std::string> names;
    const Bytes& d = font.data;
    const std::size_t t = font.post.offset;
    if (font.post.length < 34) return names;
    const std::uint32_t format = u32(d, t);
    if (format == 0x00010000) {
        for (std::size_t i = 0; i < 258 && i < font.glyph_count; ++i) names.emplace_back(mac_glyph_name(i));
        return names;
    }
    if (format != 0x00020000) return names;
    // The 34 bytes are the 32-byte header and the count itself; the cap keeps the index array
    // inside the table.
    const std::uint32_t count = std::min<std::uint32_t>(u16(d, t + 32), (font.post.length - 34) / 2);
    // Pascal strings after the index array, numbered from 258.
    std::vector<std::string> extra;
    std::size_t p = t + 34 + 2 * std::size_t(count);
    const std::size_t end = std::size_t(t) + font.post.length;
    while (p < end && extra.size() < 65536) {
        const std::size_t length = u8(d, p);
        // A string that would run past the table ends the list, and glyphs that refer to later
        // strings get empty names.
        if (p + 1 + length > end) break;
        extra.emplace_back(reinterpret_cast<const char*>(d.data()) + p + 1, length);
        p += 1 + length;
    }
    names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t index = u16(d, t + 34 + 2 * i);
        // Below 258 is a standard Macintosh name, above that a string of the font's own: 260 is
        // extra[2]. An index with no string still adds an empty name, so later glyphs keep their
        // positions.
        if (index < 258) names.emplace_back(mac_glyph_name(index));
        else if (index - 258 < extra.size()) names.push_back(extra[index - 258]);
        else names.emplace_back();
    }
    return names;
}

}  // namespace zoror
