/*
 * Reads PDF syntax straight from a byte view, without building a token list. Parser::object skips
 * white space and comments and chooses a reader from the first byte; arrays and dictionaries call
 * it again for their contents, passing the depth along. Positions are offsets into the one buffer,
 * and a successful result carries the offset where reading goes on. An error message from a nested
 * object ends the containers around it and is passed up unchanged. The free functions after the
 * class supply the byte classes, integer reading and UTF-8 repair; skip_whitespace and utf8_lossy
 * serve the other syntax code too.
 */
#include "syntax/token.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace zoror {

namespace {

// Arrays and dictionaries are read by recursion. Real files nest a handful of
// levels; past this bound a hostile file would only be burning call stack
// (small in the WebAssembly build, and larger frames under sanitizers), so the
// parse stops with a message instead.
constexpr int kMaxNesting = 100;
constexpr const char* kTooDeep = "对象嵌套过深";

bool is_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Names and keywords are runs of regular bytes, so a delimiter ends them without a space:
// /Type/Page is two names.
bool is_regular(std::uint8_t byte) { return !is_whitespace(byte) && !is_delimiter(byte); }

// A single byte shown as the character with that code point, in UTF-8.
std::string byte_as_char(std::uint8_t byte) {
    std::string text;
    if (byte < 0x80) {
        text.push_back(static_cast<char>(byte));
    } else {
        // Code points 0x80 to 0xFF need two bytes: 0xE9 becomes C3 A9.
        text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    return text;
}

// The nearest double to the text of a real ("-12.5", "12.", ".5"), without
// locale. The module's C++ library has no floating-point from_chars; its C
// library only ever has the "C" locale, so strtod is exact there.
double real_value(std::string_view text) {
    // std::from_chars accepts a leading minus but not a plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
#if defined(__cpp_lib_to_chars)
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc{}) return value;
#endif
    // Out of range (or no from_chars): strtod gives HUGE_VAL or 0 as appropriate.
    const std::string copy(text);
    // strtod reads up to a terminator, which a view into the file does not have, hence the copy.
    return std::strtod(copy.c_str(), nullptr);
}

// Returns pos itself when no digit is there; callers compare the two to notice that.
std::size_t skip_digits(ByteView bytes, std::size_t pos) {
    while (pos < bytes.size() && is_digit(bytes[pos])) ++pos;
    return pos;
}

// Needs from <= to, both within the buffer. The view borrows the bytes and is valid as long as
// they are.
std::string_view text_of(ByteView bytes, std::size_t from, std::size_t to) {
    return {reinterpret_cast<const char*>(bytes.data()) + from, to - from};
}

using Result = std::expected<ParsedObject, std::string>;

// Recursive reader over one borrowed buffer. It stores no position: methods take one and return
// the next in their result, so a look-ahead that comes to nothing, as in number(), needs no
// rewinding.
class Parser {
public:
    explicit Parser(ByteView bytes) : bytes_(bytes) {}

    // depth is the number of arrays and dictionaries around this object. Numbers are tried before
    // the switch, because digits, signs and points would otherwise end up in keyword() and be
    // refused.
    Result object(std::size_t pos, int depth) {
        pos = skip_whitespace(bytes_, pos);
        if (pos >= bytes_.size()) return std::unexpected("数据结束");
        const std::uint8_t c = bytes_[pos];
        // A leading integer may also be the start of a real or of a reference; number() settles
        // which.
        if (auto integer = read_integer(bytes_, pos)) return number(pos, *integer);
        if (c == '.') {
            const std::size_t end = skip_digits(bytes_, pos + 1);
            // A point needs a digit after it here, although "12." is accepted in number(), where
            // digits came before it.
            if (end == pos + 1) return std::unexpected("非法数字");
            return ParsedObject{Object{real_value(text_of(bytes_, pos, end))}, end};
        }
        // read_integer refuses "-.5" because no digit follows the sign, so this form is caught
        // separately. A sign and point without a digit go on to keyword() and fail there.
        if ((c == '+' || c == '-') && pos + 2 < bytes_.size() && bytes_[pos + 1] == '.' &&
            is_digit(bytes_[pos + 2]))
            return signed_fraction(pos);
        switch (c) {
            case '(': return literal_string(pos + 1);
            case '/': {
                std::string name;
                // A slash with no regular byte after it gives an empty name, which is accepted.
                const std::size_t end = read_name(pos + 1, name);
                return ParsedObject{Object{Name{std::move(name)}}, end};
            }
            case '<':
                // Has to be tested before the hexadecimal form, since both begin with the same
                // byte.
                if (pos + 1 < bytes_.size() && bytes_[pos + 1] == '<') return dictionary(pos + 2, depth);
                return hex_string(pos + 1);
            case '[': return array(pos + 1, depth);
            default: return keyword(pos);
        }
    }

private:
    Result number(std::size_t start, ReadInteger integer) {
        const std::size_t p = integer.next;
        const std::size_t q = skip_whitespace(bytes_, p);
        // Looks ahead for the form "12 0 R". For "12 0 5" the test fails at the 5, and the result
        // is the integer 12 ending at p, so the 0 is read again as the next object.
        if (auto generation = read_integer(bytes_, q)) {
            const std::size_t s = skip_whitespace(bytes_, generation->next);
            // The R must stand alone: in "1 0 RG" it is the start of a longer word, and the result
            // is the integer 1.
            if (s < bytes_.size() && bytes_[s] == 'R' &&
                (s + 1 >= bytes_.size() || !is_regular(bytes_[s + 1]))) {
                ObjectRef ref{static_cast<std::uint32_t>(integer.value),
                              static_cast<std::uint16_t>(generation->value)};
                return ParsedObject{Object{ref}, s + 1};
            }
        }
        // "12." is a real too: the point belongs to the number.
        if (p < bytes_.size() && bytes_[p] == '.') {
            // Converts the text again from the sign onwards instead of adding a fraction to
            // integer.value: the integer part of "-0.5" is 0 and has lost its sign.
            const std::size_t end = skip_digits(bytes_, p + 1);
            return ParsedObject{Object{real_value(text_of(bytes_, start, end))}, end};
        }
        return ParsedObject{Object{integer.value}, p};
    }

    // "-.5" and "+.5": converted as a whole to the nearest double.
    Result signed_fraction(std::size_t pos) {
        const std::size_t end = skip_digits(bytes_, pos + 2);
        return ParsedObject{Object{real_value(text_of(bytes_, pos, end))}, end};
    }

    // pos is just after the opening parenthesis, which nesting already counts. Balanced inner
    // pairs stay in the string: (a(b)c) gives a(b)c.
    Result literal_string(std::size_t pos) {
        Bytes out;
        int nesting = 1;
        const std::size_t len = bytes_.size();
        while (pos < len) {
            const std::uint8_t c = bytes_[pos++];
            switch (c) {
                // An unescaped CR or CR LF is stored as a single LF, so the result does not depend
                // on the file's line ends.
                case '\r':
                    if (pos < len && bytes_[pos] == '\n') ++pos;
                    out.push_back('\n');
                    break;
                case '(':
                    ++nesting;
                    out.push_back(c);
                    break;
                case ')':
                    // The parenthesis that matches the opening one ends the string and is not
                    // stored; pos has already moved past it.
                    if (nesting == 1) return ParsedObject{Object{String{std::move(out)}}, pos};
                    --nesting;
                    out.push_back(c);
                    break;
                case '\\': {
                    if (pos >= len) return std::unexpected("字符串未闭合");
                    const std::uint8_t e = bytes_[pos++];
                    switch (e) {
                        case 'n': out.push_back('\n'); break;
                        case 'r': out.push_back('\r'); break;
                        case 't': out.push_back('\t'); break;
                        case 'b': out.push_back(0x08); break;
                        case 'f': out.push_back(0x0C); break;
                        // A backslash before a line end joins the two lines: nothing is stored for
                        // either.
                        case '\n': break;
                        case '\r':
                            if (pos < len && bytes_[pos] == '\n') ++pos;
                            break;
                        default:
                            if (e >= '0' && e <= '7') {
                                unsigned value = e - '0';
                                // Takes at most two more octal digits after the first and stops
                                // early at another byte: \53 is the byte 43, while \0053 is the
                                // byte 5 followed by the character 3.
                                for (int i = 0; i < 2 && pos < len && bytes_[pos] >= '0' && bytes_[pos] <= '7'; ++i)
                                    value = value * 8 + (bytes_[pos++] - '0');
                                // Three digits can reach 0777 = 511, so the bits above the byte
                                // are dropped: \501 is 0x141 and gives 0x41.
                                out.push_back(static_cast<std::uint8_t>(value & 0xFF));
                            } else {
                                out.push_back(e);  // covers ( ) \ and any unknown escape
                            }
                    }
                    break;
                }
                default: out.push_back(c);
            }
        }
        return std::unexpected("字符串未闭合");
    }

    // Serves name objects and dictionary keys; pos is just after the slash, and the return value
    // is the first byte that is not part of the name.
    std::size_t read_name(std::size_t pos, std::string& name) {
        const std::size_t len = bytes_.size();
        while (pos < len && is_regular(bytes_[pos])) {
            const std::uint8_t c = bytes_[pos];
            // Without two hexadecimal digits after it, # is an ordinary byte: A#20B gives "A B",
            // A#ZZ stays as written. The decoded byte is not tested again, so an escaped space or
            // slash does not end the name.
            if (c == '#' && pos + 2 < len) {
                const int high = hex_value(bytes_[pos + 1]);
                const int low = hex_value(bytes_[pos + 2]);
                if (high >= 0 && low >= 0) {
                    name.push_back(static_cast<char>(high * 16 + low));
                    pos += 3;
                    continue;
                }
            }
            name.push_back(static_cast<char>(c));
            ++pos;
        }
        return pos;
    }

    Result hex_string(std::size_t pos) {
        Bytes out;
        // Holds the first digit of a pair, or -1 between pairs. White space may fall inside a
        // pair, as the value is kept across it.
        int high = -1;
        const std::size_t len = bytes_.size();
        for (; pos < len; ++pos) {
            const std::uint8_t c = bytes_[pos];
            if (is_whitespace(c)) continue;
            // Running out of data ends the string as well, with what was read so far; a literal
            // string reports an error in that case.
            if (c == '>') {
                ++pos;
                break;
            }
            const int nibble = hex_value(c);
            if (nibble < 0) return std::unexpected("非法的十六进制字符: " + byte_as_char(c));
            if (high < 0) {
                high = nibble;
            } else {
                out.push_back(static_cast<std::uint8_t>(high * 16 + nibble));
                high = -1;
            }
        }
        // An odd last digit is completed with 0: <48656> gives the bytes 48 65 60.
        if (high >= 0) out.push_back(static_cast<std::uint8_t>(high * 16));
        return ParsedObject{Object{String{std::move(out)}}, pos};
    }

    Result dictionary(std::size_t pos, int depth) {
        // The outermost container has depth 0, so 100 levels are accepted and the 101st is
        // refused.
        if (depth >= kMaxNesting) return std::unexpected(kTooDeep);
        Dictionary dict;
        const std::size_t len = bytes_.size();
        for (;;) {
            pos = skip_whitespace(bytes_, pos);
            if (pos >= len) return std::unexpected("字典未闭合");
            const std::uint8_t c = bytes_[pos];
            // Looks at the first closing bracket alone and steps over two bytes. If that bracket
            // is the last byte of the buffer, the end is len + 1, so callers compare it with the
            // length before subtracting.
            if (c == '>') return ParsedObject{Object{std::move(dict)}, pos + 2};
            if (c != '/') return std::unexpected("字典键必须是名称对象");
            std::string key;
            pos = read_name(pos + 1, key);
            // object() skips the white space before the value, and needs none: in /A/B the second
            // slash ends the key and starts the value.
            auto value = object(pos, depth + 1);
            if (!value) return value;
            // When a key occurs twice, the later value replaces the earlier one.
            dict.insert_or_assign(std::move(key), std::move(value->object));
            pos = value->end;
        }
    }

    Result array(std::size_t pos, int depth) {
        if (depth >= kMaxNesting) return std::unexpected(kTooDeep);
        Array items;
        const std::size_t len = bytes_.size();
        for (;;) {
            pos = skip_whitespace(bytes_, pos);
            if (pos >= len) return std::unexpected("数组未闭合");
            if (bytes_[pos] == ']') return ParsedObject{Object{std::move(items)}, pos + 1};
            // Elements need no count or separator of their own. [1 0 R] holds one reference,
            // because number() looks ahead, while [1 0 2] holds three integers.
            auto item = object(pos, depth + 1);
            if (!item) return item;
            items.push_back(std::move(item->object));
            pos = item->end;
        }
    }

    Result keyword(std::size_t pos) {
        std::size_t end = pos;
        while (end < bytes_.size() && is_regular(bytes_[end])) ++end;
        // Nothing was consumed, so the byte is a delimiter that starts no object, such as a stray
        // ) or ] or }.
        if (end == pos) return std::unexpected("无法解析对象");
        const std::string_view word(reinterpret_cast<const char*>(bytes_.data()) + pos, end - pos);
        // The whole run of regular bytes is compared, so "nullx" is an error and not null with
        // something after it.
        if (word == "null") return ParsedObject{Object{Null{}}, end};
        if (word == "true") return ParsedObject{Object{true}, end};
        if (word == "false") return ParsedObject{Object{false}, end};
        return std::unexpected("无法解析对象 token: " + utf8_lossy(word));
    }

    // Borrowed, so the buffer must outlive the parser. Parsed strings and names hold copies and do
    // not depend on it.
    ByteView bytes_;
};

}  // namespace

int hex_value(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

bool is_whitespace(std::uint8_t byte) {
    // NUL counts as white space here, vertical tab (0x0B) does not.
    return byte == 0x00 || byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

bool is_delimiter(std::uint8_t byte) {
    switch (byte) {
        case '%': case '(': case ')': case '/': case '<': case '>':
        case '[': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}

std::size_t skip_whitespace(ByteView bytes, std::size_t pos) {
    const std::size_t len = bytes.size();
    // A comment stops before its line end, which the next round skips as white space. A pos beyond
    // the buffer is returned unchanged, so an end of len + 1 is still len + 1 afterwards.
    while (pos < len) {
        const std::uint8_t c = bytes[pos];
        if (is_whitespace(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < len && bytes[pos] != '\r' && bytes[pos] != '\n') ++pos;
        } else {
            break;
        }
    }
    return pos;
}

std::optional<ReadInteger> read_integer(ByteView bytes, std::size_t pos) {
    const std::size_t len = bytes.size();
    if (pos >= len) return std::nullopt;
    bool negative = false;
    std::size_t p = pos;
    if (bytes[p] == '+' || bytes[p] == '-') {
        negative = bytes[p] == '-';
        ++p;
    }
    // A sign without a digit is no integer, rather than zero. That lets the parser try "-.5" as a
    // real.
    if (p >= len || !is_digit(bytes[p])) return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; p < len && is_digit(bytes[p]); ++p) {
        const int digit = bytes[p] - '0';
        // Tests before multiplying, so the value saturates at kMax instead of overflowing, and
        // stays there while further digits are consumed.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    // The digits are gathered as a positive number, so the smallest result is -kMax, one above the
    // int64 minimum, and the negation cannot overflow.
    return ReadInteger{negative ? -value : value, p};
}

std::expected<ParsedObject, std::string> parse_object(ByteView bytes, std::size_t pos) {
    return Parser(bytes).object(pos, 0);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t len = bytes.size();
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::size_t i = 0;
    while (i < len) {
        const std::uint8_t b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Expected length and the allowed range of the second byte; later
        // continuation bytes are always 0x80..0xBF.
        int need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        // The narrowed second-byte ranges keep out overlong forms after E0 and F0, surrogates
        // after ED and values above U+10FFFF after F4. Bytes that match none of these lines, such
        // as C0 or a stray continuation byte, leave need at 0.
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, lo = 0xA0;
        else if (b == 0xED) need = 2, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) need = 2;
        else if (b == 0xF0) need = 3, lo = 0x90;
        else if (b == 0xF4) need = 3, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < len) {
            const std::uint8_t c = at(j);
            const bool ok = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++got;
            ++j;
        }
        if (need > 0 && got == need) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += "\xEF\xBF\xBD";  // one replacement per maximal invalid subpart
        }
        // The byte that broke a sequence has not been consumed and is read as a new start: E2 82
        // 41 gives one U+FFFD and then A. j begins at i + 1, so the loop moves on even for a bad
        // byte.
        i = j;
    }
    return out;
}

std::string utf8_lossy(ByteView bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zoror
