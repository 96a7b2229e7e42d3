/*
 * Reads the character encoding from the clear-text part of a Type 1 font. parse_type1 steps over a
 * leading segment header, cuts the text at "eexec", where the encrypted part begins, and hands the
 * rest to read_encoding. That either sets a flag for the standard encoding or fills a table of 256
 * glyph names.
 */
#include "type1.hpp"

#include <algorithm>
#include <charconv>

#include "encodings.hpp"

namespace zoror {
namespace {

std::string_view as_text(ByteView data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// "dup 65 /A put" entries of the clear-text Encoding array.
void read_encoding(std::string_view text, Type1Font& font) {
    const std::size_t at = text.find("/Encoding");
    if (at == std::string_view::npos) return;
    // Only the 64 characters after "/Encoding" are searched, so a later mention of
    // StandardEncoding does not count.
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
        // p already stands past this "dup ", so skipping a malformed entry still makes progress.
        if (error != std::errc()) continue;
        std::size_t q = std::size_t(next - body.data());
        while (q < body.size() && body[q] == ' ') ++q;
        if (q >= body.size() || body[q] != '/') continue;
        const std::size_t name_end = body.find_first_of(" \t\r\n/", q + 1);
        // With no delimiter left, name_end is npos and substr stops at the end of the body. A
        // repeated code takes the later name.
        if (code >= 0 && code < 256) font.encoding[std::size_t(code)] = std::string(body.substr(q + 1, name_end - q - 1));
        p = q;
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
    return font;
}

Path type1_outline(const Type1Font&, std::string_view) { return {}; }

}  // namespace zoror
