/*
 * Converts PDF text strings to UTF-8, and UTF-8 back to PDFDocEncoding. Decoding picks its reader
 * by the leading mark and is lenient: unpaired surrogates and unassigned bytes turn into U+FFFD.
 * Encoding is strict: decode_utf8 refuses malformed input, and encode_pdf_doc then finds the byte
 * for a code point by running pdf_doc_char over the byte values, so both directions share the same
 * tables.
 */
#include "syntax/text_string.hpp"

#include <array>

#include "syntax/token.hpp"

namespace zoror {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does not check c, so callers replace surrogates beforehand and pass nothing above 0x10FFFF.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The bytes where PDFDocEncoding differs from Latin-1.
constexpr std::array<char32_t, 8> kLow = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Indexed by byte - 0x80, for 0x80 up to and including 0xA0. Index 31 (0x9F) has no character;
// index 32 (0xA0) is the euro sign.
constexpr std::array<char32_t, 33> kHigh = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, kReplacement, 0x20AC};

char32_t pdf_doc_char(std::uint8_t byte) {
    if (byte >= 0x18 && byte <= 0x1F) return kLow[byte - 0x18];
    if (byte >= 0x80 && byte <= 0xA0) return kHigh[byte - 0x80];
    if (byte == 0x7F || byte == 0xAD) return kReplacement;
    return byte;
}

std::string from_utf16be(ByteView bytes) {
    std::string out;
    // Reads two bytes per step; an odd byte at the end has no partner and is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t unit = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
        // A language tag (ESC code ESC) marks the text; it is not part of it.
        if (unit == 0x001B) {
            // The scan keeps to two-byte steps so that it stays aligned with the code units. It
            // stops on the closing ESC, which the loop's own i += 2 then steps over. A tag without
            // a closing ESC takes the rest of the text with it.
            std::size_t j = i + 2;
            while (j + 1 < bytes.size() && !(bytes[j] == 0 && bytes[j + 1] == 0x1B)) j += 2;
            i = j;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // consumes the low unit.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate that gets here has no partner. The unit after it has not been consumed and
        // is decoded by itself in the next round.
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = kReplacement;
        append_utf8(out, unit);
    }
    return out;
}

}  // namespace

std::string decode_text_string(ByteView bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return from_utf16be(bytes.subspan(2));
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return utf8_lossy(bytes.subspan(3));
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) append_utf8(out, pdf_doc_char(byte));
    return out;
}

}  // namespace zoror

namespace zoror {

std::optional<std::u32string> decode_utf8(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        // The number of continuation bytes the lead byte announces, or -1 for a byte that cannot
        // start a sequence.
        const int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= utf8.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for one, two and
        // three continuation bytes.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the last code point. C0 AF, for
        // instance, decodes to 0x2F, which is below the 0x80 a two-byte form must reach.
        if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::optional<Bytes> encode_pdf_doc(std::string_view utf8) {
    const auto text = decode_utf8(utf8);
    if (!text) return std::nullopt;
    Bytes out;
    for (const char32_t c : *text) {
        // pdf_doc_char returns U+FFFD for unassigned bytes, so without this test the search would
        // match 0x7F and write that.
        if (c == kReplacement) return std::nullopt;
        int byte = -1;
        for (int candidate = 0; candidate < 256 && byte < 0; ++candidate)
            if (pdf_doc_char(static_cast<std::uint8_t>(candidate)) == c) byte = candidate;
        // Code points whose byte is taken by another character end here: byte 0x18 means U+02D8,
        // so U+0018 cannot be written.
        if (byte < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(byte));
    }
    return out;
}

}  // namespace zoror
