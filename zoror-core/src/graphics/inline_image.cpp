/*
 * Finds where an inline image ends in a content stream and hands back its dictionary and raw data.
 * read_inline_image() gathers key and value pairs up to ID, then asks data_length() how many bytes
 * the dictionary promises. If an EI follows that many bytes, the length is taken; otherwise a
 * search looks for an EI that passes the token and content checks. Sample data can hold the
 * letters EI by chance, which is why the length is tried first.
 */
#include "graphics/inline_image.hpp"

#include "syntax/token.hpp"

namespace zoror {
namespace {

bool is_token_end(ByteView b, std::size_t i) {
    return i >= b.size() || is_whitespace(b[i]) || is_delimiter(b[i]);
}

bool keyword_at(ByteView b, std::size_t i, char c0, char c1) {
    return i + 1 < b.size() && b[i] == c0 && b[i + 1] == c1 && is_token_end(b, i + 2);
}

// What follows a candidate EI reads as content: printable text up to a
// line's worth (or the end), no binary bytes.
bool looks_like_content(ByteView b, std::size_t i) {
    const std::size_t stop = std::min(b.size(), i + 32);
    for (; i < stop; ++i) {
        const std::uint8_t c = b[i];
        if (c >= 0x80 || (c < 0x20 && !is_whitespace(c))) return false;
    }
    return true;
}

std::optional<std::int64_t> int_of(const Dictionary& d, std::string_view key, std::string_view abbr) {
    const Object* o = get(d, key);
    if (!o) o = get(d, abbr);
    return o ? as_integer(*o) : std::nullopt;
}

// Bytes of sample data the dictionary promises, when it says enough.
std::optional<std::uint64_t> data_length(const Dictionary& d) {
    const Object* filter = get(d, "Filter");
    if (!filter) filter = get(d, "F");
    if (filter) {
        const auto* a = std::get_if<Array>(&filter->value());
        // An empty filter array counts as unfiltered; with a real filter the stored size cannot be
        // worked out from the dimensions.
        if (!a || !a->empty()) return std::nullopt;
    }
    const auto w = int_of(d, "Width", "W"), h = int_of(d, "Height", "H");
    // The 2^24 limits keep the product below within 64 bits: 4 components of 16 bits come to 2^51
    // bytes at most.
    if (!w || !h || *w <= 0 || *h <= 0 || *w > (1 << 24) || *h > (1 << 24)) return std::nullopt;
    const Object* mask = get(d, "ImageMask");
    if (!mask) mask = get(d, "IM");
    const bool* is_mask = mask ? std::get_if<bool>(&mask->value()) : nullptr;
    int components = 1, bits = 1;
    // A stencil mask is one bit a sample, whatever depth or colour space is written beside it.
    if (!(is_mask && *is_mask)) {
        const auto bpc = int_of(d, "BitsPerComponent", "BPC");
        if (!bpc || (*bpc != 1 && *bpc != 2 && *bpc != 4 && *bpc != 8 && *bpc != 16)) return std::nullopt;
        bits = int(*bpc);
        const Object* cs = get(d, "ColorSpace");
        if (!cs) cs = get(d, "CS");
        if (!cs) return std::nullopt;
        const auto name = as_name(*cs);
        const auto* array = std::get_if<Array>(&cs->value());
        const auto family = name ? name : array && !array->empty() ? as_name((*array)[0]) : std::nullopt;
        if (!family) return std::nullopt;
        if (*family == "G" || *family == "DeviceGray" || *family == "CalGray" || *family == "I" ||
            *family == "Indexed")
            components = 1;
        else if (*family == "RGB" || *family == "DeviceRGB" || *family == "CalRGB")
            components = 3;
        else if (*family == "CMYK" || *family == "DeviceCMYK")
            components = 4;
        else
            return std::nullopt;  // a resource name: not known here
    }
    // Rows are padded to whole bytes: 10 grey samples of 1 bit take 2 bytes, so 3 such rows take
    // 6.
    return (std::uint64_t(*w) * components * bits + 7) / 8 * std::uint64_t(*h);
}

}  // namespace

std::optional<InlineImageRead> read_inline_image(ByteView bytes, std::size_t pos) {
    InlineImageRead read;
    std::size_t p = pos;
    while (true) {
        p = skip_whitespace(bytes, p);
        if (p >= bytes.size()) return std::nullopt;
        if (keyword_at(bytes, p, 'I', 'D')) break;
        auto key = parse_object(bytes, p);
        if (!key) return std::nullopt;
        const auto name = as_name(key->object);
        if (!name) return std::nullopt;
        auto value = parse_object(bytes, key->end);
        if (!value) return std::nullopt;
        // A key written twice keeps its last value.
        read.image.dict[std::string(*name)] = std::move(value->object);
        p = std::max(key->end, value->end);
    }
    // One white-space byte separates ID from the data.
    const std::size_t start = std::min(bytes.size(), p + 3);
    // start is clamped to the size of the stream, so this subtraction cannot wrap.
    if (const auto length = data_length(read.image.dict); length && *length <= bytes.size() - start) {
        const std::size_t after = skip_whitespace(bytes, start + std::size_t(*length));
        // A promised length with no EI after it is not believed, and the search below takes over.
        if (keyword_at(bytes, after, 'E', 'I')) {
            read.image.data.assign(bytes.begin() + std::ptrdiff_t(start),
                                   bytes.begin() + std::ptrdiff_t(start + *length));
            read.end = after + 2;
            return read;
        }
    }
    for (std::size_t i = start; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 'E' || bytes[i + 1] != 'I') continue;
        // Directly at start no white space is asked for, since the byte after ID was already
        // skipped; that is an image with no data.
        if (i > start && !is_whitespace(bytes[i - 1])) continue;
        if (!is_token_end(bytes, i + 2) || !looks_like_content(bytes, i + 2)) continue;
        // One white-space byte before EI is dropped as a separator; after CR LF the CR stays in
        // the data.
        const std::size_t data_end = i > start ? i - 1 : i;
        read.image.data.assign(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(data_end));
        read.end = i + 2;
        return read;
    }
    return std::nullopt;
}

}  // namespace zoror
