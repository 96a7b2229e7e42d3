/*
 * Turns a Type 1 font program into glyph outlines and advance widths in two stages. Parsing reads
 * the encoding and font matrix from the clear text before `eexec`, decrypts what follows, and cuts
 * it into subroutines and named charstrings, which are then decrypted a second time. Drawing looks
 * a charstring up by name and interprets it with a stack machine that appends segments to the
 * result's path. The machine keeps a reference to the parsed font, for subroutine calls and the
 * parts of accented glyphs, so the font must outlive the drawing call.
 */
#include "fonts/type1.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "fonts/charstring_pen.hpp"
#include "fonts/encodings.hpp"
#include "syntax/token.hpp"

namespace zoror {
namespace {

std::string_view as_text(ByteView data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// "dup 65 /A put" entries of the clear-text Encoding array.
void read_encoding(std::string_view text, Type1Font& font) {
    // Three outcomes: without /Encoding the font keeps an empty `encoding`, a mention of
    // StandardEncoding sets only the flag, and an explicit array yields 256 names, blank where no
    // entry names the code.
    const std::size_t at = text.find("/Encoding");
    if (at == std::string_view::npos) return;
    // The search stops after 64 characters so that StandardEncoding appearing further on in the
    // clear text is not taken for this entry's value.
    std::string_view rest = text.substr(at + 9, 64);
    if (rest.find("StandardEncoding") != std::string_view::npos) {
        font.standard_encoding = true;
        return;
    }
    std::string_view body = text.substr(at);
    const std::size_t end = body.find("readonly def");
    body = body.substr(0, std::min(end, std::size_t(200000)));
    font.encoding.assign(256, std::string());
    std::size_t p = 0;
    while ((p = body.find("dup ", p)) != std::string_view::npos) {
        p += 4;
        int code = -1;
        auto [next, error] = std::from_chars(body.data() + p, body.data() + body.size(), code);
        if (error != std::errc()) continue;
        std::size_t q = std::size_t(next - body.data());
        while (q < body.size() && body[q] == ' ') ++q;
        if (q >= body.size() || body[q] != '/') continue;
        const std::size_t name_end = body.find_first_of(" \t\r\n/", q + 1);
        // For "dup 65 /A put", q is at the slash and name_end at the space after A, so
        // encoding[65] becomes "A". A later entry for the same code wins. If no delimiter follows,
        // name_end is npos and substr clamps the huge count to the end of the body.
        if (code >= 0 && code < 256) font.encoding[std::size_t(code)] = std::string(body.substr(q + 1, name_end - q - 1));
        p = q;
    }
}

// The running key's high byte masks each cipher byte: with r = 55665 the first byte is XORed with
// 217. The first `skip` plain bytes are dropped, so input no longer than `skip` gives an empty
// result.
Bytes decrypt(ByteView data, std::uint16_t r, std::size_t skip) {
    Bytes out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t c = data[i];
        const std::uint8_t plain = std::uint8_t(c ^ (r >> 8));
        // The key advances on the cipher byte, not the plain one, and must do so for skipped bytes
        // too, or everything after them would decrypt wrongly.
        r = std::uint16_t((c + r) * 52845u + 22719u);
        if (i >= skip) out.push_back(plain);
    }
    return out;
}


// The eexec section: binary, or hexadecimal when its first bytes say so.
Bytes eexec_bytes(ByteView data) {
    std::size_t p = 0;
    while (p < data.size() && (data[p] == ' ' || data[p] == '\r' || data[p] == '\n' || data[p] == '\t')) ++p;
    data = data.subspan(p);
    // In a PFB file the encrypted part is a segment of its own, whose six header bytes (marker,
    // type 2, length) are not cipher text.
    if (data.size() > 6 && data[0] == 0x80 && data[1] == 2) data = data.subspan(6);
    bool hex = data.size() >= 4;
    // All of the first four bytes must be hex digits; anything shorter than four bytes is taken as
    // binary.
    for (std::size_t i = 0; i < 4 && i < data.size(); ++i) hex = hex && hex_value(data[i]) >= 0;
    if (!hex) return Bytes(data.begin(), data.end());
    Bytes out;
    int high = -1;
    for (std::uint8_t c : data) {
        const int v = hex_value(c);
        // Line breaks and other non-digits are passed over without losing a pending high digit, so
        // a pair may straddle two lines. An unpaired last digit is dropped.
        if (v < 0) continue;
        if (high < 0) high = v;
        else out.push_back(std::uint8_t(high << 4 | v)), high = -1;
    }
    return out;
}

std::optional<std::size_t> read_number(std::string_view text, std::size_t& p) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\n' || text[p] == '\r' || text[p] == '\t')) ++p;
    std::size_t value = 0;
    // Parsing into an unsigned type makes a negative number fail, as does one too large for
    // size_t; callers treat either as a missing number.
    auto [next, error] = std::from_chars(text.data() + p, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    p = std::size_t(next - text.data());
    return value;
}

// After `len RD ` (or `-|`): the binary string of `len` bytes.
std::optional<ByteView> read_binary(ByteView data, std::string_view text, std::size_t& p, std::size_t length) {
    while (p < text.size() && text[p] == ' ') ++p;
    const std::size_t token = text.find(' ', p);
    if (token == std::string_view::npos || token - p > 3) return std::nullopt;
    // Exactly one space is consumed after the token, since the binary data may itself begin with a
    // space byte. `text` and `data` view the same bytes, so one offset serves both.
    p = token + 1;
    if (p > data.size() || length > data.size() - p) return std::nullopt;
    ByteView out = data.subspan(p, length);
    p += length;
    return out;
}

// Reads /lenIV first because both the subroutines and the glyphs need it to decrypt. Malformed
// entries end the loop they occur in, and whatever was read up to then is kept.
void read_private(ByteView priv, Type1Font& font) {
    const std::string_view text = as_text(priv);
    std::size_t len_iv = 4;
    if (auto at = text.find("/lenIV"); at != std::string_view::npos) {
        std::size_t p = at + 6;
        if (auto n = read_number(text, p)) len_iv = *n;
    }
    const auto charstring = [&](ByteView b) { return len_iv > b.size() ? Bytes() : decrypt(b, 4330, len_iv); };
    if (auto at = text.find("/Subrs"); at != std::string_view::npos) {
        std::size_t p = at + 6;
        const auto count = read_number(text, p);
        if (count && *count < 65536) {
            // Slots are sized from the declared count, so indices that no entry fills remain empty
            // subroutines.
            font.subrs.resize(*count);
            for (std::size_t i = 0; i < *count; ++i) {
                const std::size_t dup = text.find("dup", p);
                if (dup == std::string_view::npos) break;
                p = dup + 3;
                const auto index = read_number(text, p);
                const auto length = read_number(text, p);
                if (!index || !length) break;
                auto bytes = read_binary(priv, text, p, *length);
                if (!bytes) break;
                // An index beyond the declared count is ignored, but read_binary has already moved
                // p past its bytes, so the next search for "dup" does not start inside them.
                if (*index < font.subrs.size()) font.subrs[*index] = charstring(*bytes);
            }
        }
    }
    const std::size_t at = text.find("/CharStrings");
    if (at == std::string_view::npos) return;
    std::size_t p = text.find("begin", at);
    if (p == std::string_view::npos) return;
    p += 5;
    // Each round reads `/name length RD bytes`. The loop normally ends at a slash not followed by
    // a name, number and binary string, or when no slash is left.
    while (font.glyphs.size() < 65536) {
        const std::size_t slash = text.find('/', p);
        if (slash == std::string_view::npos) break;
        const std::size_t name_end = text.find_first_of(" \t\r\n", slash);
        if (name_end == std::string_view::npos) break;
        const std::string name(text.substr(slash + 1, name_end - slash - 1));
        p = name_end;
        const auto length = read_number(text, p);
        if (!length) break;
        auto bytes = read_binary(priv, text, p, *length);
        if (!bytes) break;
        // emplace keeps the first charstring when a name occurs twice.
        font.glyphs.emplace(name, charstring(*bytes));
    }
}

}  // namespace

std::expected<Type1Font, std::string> parse_type1(ByteView data) {
    Type1Font font;
    // A PFB segment header, when present, is skipped.
    if (data.size() > 6 && data[0] == 0x80 && data[1] == 1) data = data.subspan(6);
    const std::string_view text = as_text(data);
    const std::size_t eexec = text.find("eexec");
    read_encoding(text.substr(0, eexec), font);
    if (auto at = text.find("/FontMatrix"); at != std::string_view::npos && at < eexec) {
        // The defaults stand for any element that cannot be read. Each round first steps over one
        // character, the bracket or the separator after the previous number.
        std::size_t p = text.find('[', at);
        double v[6] = {0.001, 0, 0, 0.001, 0, 0};
        for (int i = 0; i < 6 && p != std::string_view::npos; ++i) {
            ++p;
            while (p < text.size() && text[p] == ' ') ++p;
            if (p >= text.size()) break;
            // strtod, as floating-point from_chars is missing from some libraries.
            const std::string number(text.substr(p, 32));
            char* next = nullptr;
            v[i] = std::strtod(number.c_str(), &next);
            if (next == number.c_str()) break;
            p += std::size_t(next - number.c_str());
        }
        font.font_matrix = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    if (eexec == std::string_view::npos) return std::unexpected(std::string("Type 1 字体没有加密部分"));
    // 55665 is the standard eexec key, and its first four plain bytes are random filler. The
    // charstrings inside are still encrypted with their own key, 4330, which read_private removes.
    const Bytes priv = decrypt(eexec_bytes(data.subspan(eexec + 5)), 55665, 4);
    read_private(priv, font);
    return font;
}

namespace {

// Both places that create a machine initialise it by position, starting with the base's path, so
// reordering or inserting fields changes what those initialisers set.
struct Type1Machine : CharstringPen {
    const Type1Font& font;
    std::vector<double> stack;
    std::vector<double> other;  // results of callothersubr for pop
    double sbx = 0;
    bool ended = false, flex = false;
    std::vector<Point> flex_points;
    int depth = 0;
    std::size_t* budget = nullptr;  // charstring bytes left for the whole glyph
    double width = 0;               // hsbw / sbw advance

    // Inside a flex the moves only collect the curve's points.
    void move(double dx, double dy) {
        if (!flex) return CharstringPen::move(dx, dy);
        x += dx, y += dy;
        flex_points.push_back({x, y});
    }
    double arg(std::size_t i) const { return i < stack.size() ? stack[i] : 0; }

    // Bytes from 32 up push numbers and lower ones are operators. Subroutines run recursively on
    // the same stack, so operands and results pass through it. A plain return leaves only the
    // current routine, whereas `ended` stops the callers' loops as well.
    void run(const Bytes& code) {
        if (++depth > 10) return;
        std::size_t p = 0;
        while (p < code.size() && !ended) {
            if ((*budget)-- == 0) {
                ended = true;
                return;
            }
            const std::uint32_t b = code[p++];
            if (b >= 32) {
                // One byte covers -107 to 107 (139 is 0). Two bytes cover 108 to 1131 (247, 0 is
                // 108) and the same range negated (251, 0 is -108). A missing second byte counts
                // as 0.
                if (b <= 246) stack.push_back(double(int(b) - 139));
                else if (b <= 250) stack.push_back(double((int(b) - 247) * 256 + (p < code.size() ? code[p] : 0) + 108)), ++p;
                else if (b <= 254) stack.push_back(double(-(int(b) - 251) * 256 - (p < code.size() ? code[p] : 0) - 108)), ++p;
                else if (p + 4 <= code.size()) {
                    // Big-endian and signed: FF FF FF FF gives -1. The bytes are combined unsigned
                    // and only then converted.
                    stack.push_back(double(std::int32_t(std::uint32_t(code[p]) << 24 | std::uint32_t(code[p + 1]) << 16 |
                                                        std::uint32_t(code[p + 2]) << 8 | code[p + 3])));
                    p += 4;
                }
                if (stack.size() > 64) return;
                continue;
            }
            switch (b) {
                // The current point is set to the sidebearing without drawing anything; the first
                // move is relative to it.
                case 13: sbx = arg(0); width = arg(1); x = arg(0); y = 0; stack.clear(); break;  // hsbw
                case 21: move(arg(0), arg(1)); stack.clear(); break;
                case 22: move(arg(0), 0); stack.clear(); break;
                case 4: move(0, arg(0)); stack.clear(); break;
                case 5: line(arg(0), arg(1)); stack.clear(); break;
                case 6: line(arg(0), 0); stack.clear(); break;
                case 7: line(0, arg(0)); stack.clear(); break;
                case 8: curve(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5)); stack.clear(); break;
                // The shorthand curves leave out the zero deltas: 10 20 30 40 here means curve(0,
                // 10, 20, 30, 40, 0), which starts vertical and ends horizontal. The next case is
                // its mirror.
                case 30: curve(0, arg(0), arg(1), arg(2), arg(3), 0); stack.clear(); break;
                case 31: curve(arg(0), 0, arg(1), arg(2), 0, arg(3)); stack.clear(); break;
                case 9: close(); stack.clear(); break;
                case 10: {
                    if (stack.empty()) return;
                    const auto index = std::int64_t(stack.back());
                    stack.pop_back();
                    if (index >= 0 && std::size_t(index) < font.subrs.size()) run(font.subrs[std::size_t(index)]);
                    --depth;
                    break;
                }
                case 11: return;
                case 14: close(); ended = true; return;
                case 12: {
                    const std::uint32_t e = p < code.size() ? code[p++] : 0;
                    if (e == 6) {  // seac: base and accent from the standard encoding
                        seac(arg(0), arg(1), arg(2), arg(3), arg(4));
                        ended = true;
                        return;
                    }
                    if (e == 7) { sbx = arg(0); width = arg(2); x = arg(0); y = arg(1); stack.clear(); break; }  // sbw
                    if (e == 12 && stack.size() >= 2) {  // div
                        const double d = stack.back();
                        stack.pop_back();
                        // Charstring numbers are integers, so fractions come from division: 3 2
                        // div leaves 1.5.
                        stack.back() = d != 0 ? stack.back() / d : 0;
                        break;
                    }
                    if (e == 16) { othersubr(); break; }
                    if (e == 17) {  // pop
                        if (!other.empty()) stack.push_back(other.back()), other.pop_back();
                        break;
                    }
                    if (e == 33) { x = arg(0); y = arg(1); stack.clear(); break; }  // setcurrentpoint
                    stack.clear();
                    break;
                }
                default:
                    // Hint operators such as hstem and vstem end up here; their operands must go,
                    // or they would be read as arguments of the next drawing operator.
                    stack.clear();
                    break;
            }
        }
    }

    // The stack holds the arguments, their count and the routine number on top. Results go to
    // `other`, whose last element is the first one popped.
    void othersubr() {
        if (stack.size() < 2) return;
        const int number = int(stack.back());
        stack.pop_back();
        const int count = int(stack.back());
        stack.pop_back();
        std::vector<double> args;
        for (int i = 0; i < count && !stack.empty(); ++i) args.insert(args.begin(), stack.back()), stack.pop_back();
        other.clear();
        if (number == 1) {  // flex start
            flex = true;
            flex_points.clear();
        } else if (number == 0 && flex) {  // flex end: the reference point and six curve points
            flex = false;
            // The points are absolute, as `move` accumulates them. Point 0 is only the reference
            // that point 1 was measured from, so the curves use points 1 to 6.
            if (flex_points.size() >= 7) {
                start();
                path.push_back(CurveTo{flex_points[1], flex_points[2], flex_points[3]});
                path.push_back(CurveTo{flex_points[4], flex_points[5], flex_points[6]});
                x = flex_points[6].x, y = flex_points[6].y;
            }
            // Popping twice yields x and then y, the operand order setcurrentpoint expects.
            other = {y, x};
        } else if (number == 3) {  // hint replacement: subr 3
            other = {3};
        } else {
            // Reversed so that pops restore the original order: arguments 5 6 are stored as 6 5,
            // and two pops leave 5 6 on the stack again.
            for (auto it = args.rbegin(); it != args.rend(); ++it) other.push_back(*it);
        }
    }

    void seac(double asb, double adx, double ady, double bchar, double achar) {
        const EncodingNames& standard = base_encoding(BaseEncoding::standard);
        const auto code = [&](double c) { return c >= 0 && c < 256 ? standard[std::size_t(c)] : std::string_view(); };
        const auto draw = [&](std::string_view name, double dx, double dy) {
            auto it = font.glyphs.find(name);
            if (it == font.glyphs.end() || depth > 4) return;
            // Each part gets its own stack and sidebearing, so the composite's own width survives,
            // but shares the path and step budget. The raised depth stops seac glyphs that refer
            // to each other.
            Type1Machine part{{path}, font, {}, {}, 0, false, false, {}, depth + 1, budget};
            part.run(it->second);
            part.close();
            (void)dx, (void)dy;
        };
        const std::size_t before = path.size();
        draw(code(bchar), 0, 0);
        const std::size_t middle = path.size();
        draw(code(achar), 0, 0);
        // The accent is placed at (adx - asb + sbx of base, ady) relative to the base.
        const double dx = adx - asb + sbx, dy = ady;
        // Segments from `middle` on belong to the accent; the base before them must stay where it
        // is.
        for (std::size_t i = middle; i < path.size(); ++i) {
            std::visit([&](auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, MoveTo> || std::is_same_v<S, LineTo>) s.p.x += dx - sbx, s.p.y += dy;
                else if constexpr (std::is_same_v<S, CurveTo>) {
                    for (Point* q : {&s.c1, &s.c2, &s.end}) q->x += dx - sbx, q->y += dy;
                }
            }, path[i]);
        }
        (void)before;
    }
};

}  // namespace

// A name the font lacks gives an empty path and a zero advance.
Type1Glyph type1_glyph(const Type1Font& font, std::string_view name) {
    Type1Glyph glyph;
    auto it = font.glyphs.find(name);
    if (it == font.glyphs.end()) return glyph;
    // One step is spent per number or operator read. The depth limit alone would not do, since
    // nested subroutines that each make many calls multiply the work.
    std::size_t budget = 1 << 16;
    Type1Machine machine{{glyph.path}, font, {}, {}, 0, false, false, {}, 0, &budget};
    machine.run(it->second);
    machine.close();
    // An oversized outline is discarded whole, while the advance is still reported so that text
    // layout keeps its spacing.
    if (glyph.path.size() > 200000) glyph.path.clear();
    glyph.advance = machine.width;
    return glyph;
}

Path type1_outline(const Type1Font& font, std::string_view name) { return type1_glyph(font, name).path; }

}  // namespace zoror
