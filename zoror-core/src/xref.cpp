/*
 * Builds the map from object numbers to byte offsets, and the trailer, by walking a PDF's
 * cross-reference chain. load_xref takes the first offset from find_startxref, then at each offset
 * calls read_classic for a plain table or read_stream for anything else, and both return a
 * Section. Sections are merged from newest to oldest, and the trailer kept is the first section's.
 * The walk follows Prev until it is absent or not positive, a section ends the chain, or the
 * section limit is reached, while an error in one section fails the whole load.
 */
#include "xref.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "filters.hpp"
#include "token.hpp"

namespace zoror {

namespace {

// The keyword is looked for only in this many bytes at the end of the file.
constexpr std::size_t kTailWindow = 4096;
constexpr int kMaxSections = 100;  // also ends a Prev chain that loops

// The position is compared with the size before subtracting, so a `pos` past the end gives false
// instead of a wrapped, huge remainder.
bool has_bytes_at(ByteView bytes, std::size_t pos, std::string_view word) {
    return pos <= bytes.size() && bytes.size() - pos >= word.size() &&
           std::memcmp(bytes.data() + pos, word.data(), word.size()) == 0;
}

// Position of the first `word` at or after `from`, or npos.
std::size_t find_bytes(ByteView bytes, std::size_t from, std::string_view word) {
    if (from >= bytes.size()) return std::string_view::npos;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find(word, from);
}

bool is_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Takes the last startxref in the window, so after appended updates the newest one counts. The
// number is not compared with the file size here; load_xref clamps it.
std::expected<std::uint64_t, std::string> find_startxref(ByteView bytes) {
    const std::size_t window = std::min(bytes.size(), kTailWindow);
    const std::string_view tail(reinterpret_cast<const char*>(bytes.data()) + bytes.size() - window, window);
    const std::size_t found = window < 9 ? std::string_view::npos : tail.rfind("startxref");
    if (found == std::string_view::npos) return std::unexpected("未找到 startxref");

    // Turns the match in the tail back into a file position, just past the nine letters of the
    // keyword. In a 10000-byte file the tail starts at 5904, so a match at 4070 gives 5904 + 4070
    // + 9 = 9983.
    std::size_t pos = bytes.size() - window + found + 9;
    while (pos < bytes.size() && !is_digit(bytes[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < bytes.size() && is_digit(bytes[pos])) ++pos;
    const std::string_view digits(reinterpret_cast<const char*>(bytes.data()) + start, pos - start);

    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : digits) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because the unsigned product would wrap silently. With value
        // 1844674407370955161 a digit 5 still fits, since it makes exactly UINT64_MAX, and a digit
        // 6 does not.
        if (value > (UINT64_MAX - digit) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 + digit;
    }
    if (digits.empty() || overflow) return std::unexpected("startxref 数字非法: " + std::string(digits));
    return value;
}

// The entries and trailer of one section; `trailer` is Null when the section
// has none, and `chain_ends` stops the walk after this section.
struct Section {
    XrefTable entries;
    Object trailer;
    bool chain_ends = false;
};

// CR, LF and CR LF each count as one line end; without one the result is the end of the data.
std::size_t skip_line(ByteView bytes, std::size_t pos) {
    while (pos < bytes.size() && bytes[pos] != '\r' && bytes[pos] != '\n') ++pos;
    if (pos < bytes.size() && bytes[pos] == '\r') ++pos;
    if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
    return pos;
}

// `keyword` is the position of "xref". After it come subsections, each a first number and a count
// followed by its entries, until the trailer or something that is not such a header.
std::expected<Section, std::string> read_classic(ByteView bytes, std::size_t keyword) {
    Section section;
    std::size_t pos = keyword + 4;
    for (;;) {
        const std::size_t q = skip_whitespace(bytes, pos);
        if (q >= bytes.size() || has_bytes_at(bytes, q, "trailer")) break;
        const auto first = read_integer(bytes, q);
        if (!first || first->value < 0) break;
        const auto count = read_integer(bytes, skip_whitespace(bytes, first->next));
        if (!count || count->value < 0) break;
        pos = count->next;
        // Entries are read by their numbers, not as fixed-size records.
        for (std::int64_t k = 0; k < count->value; ++k) {
            const auto offset = read_integer(bytes, skip_whitespace(bytes, pos));
            // The count may promise more entries than there are. Leaving `pos` on the unreadable
            // token lets the outer loop see it: with "0 5", three entries and then "trailer", the
            // fourth read stops here and the outer loop ends at the keyword.
            if (!offset) {
                pos = skip_whitespace(bytes, pos);
                break;
            }
            pos = skip_whitespace(bytes, offset->next);
            if (const auto generation = read_integer(bytes, pos)) pos = generation->next;
            pos = skip_whitespace(bytes, pos);
            // Only an 'f' marks an entry free; another marker, or none, leaves it in use.
            const bool is_free = pos < bytes.size() && bytes[pos] == 'f';
            if (!is_free) {
                const auto number = static_cast<std::uint32_t>(first->value) + static_cast<std::uint32_t>(k);
                section.entries[number] = static_cast<std::uint64_t>(offset->value);
            }
            pos = skip_line(bytes, pos);
        }
    }

    // Searched from the section's start, not from `pos`, so the trailer is found even when reading
    // the entries stopped early. Without one the entries read so far are still returned.
    const std::size_t at = find_bytes(bytes, keyword, "trailer");
    if (at == std::string_view::npos) {
        section.chain_ends = true;
        return section;
    }
    auto trailer = parse_object_body(bytes, at + 7);
    if (!trailer) return std::unexpected(std::move(trailer.error()));
    if (const Dictionary* dict = as_dict(trailer->object)) {
        // as_dict may find the dictionary inside another kind of value; then only a copy of the
        // dictionary is kept.
        section.trailer = std::holds_alternative<Dictionary>(trailer->object.value())
                              ? std::move(trailer->object)
                              : Object{*dict};
    } else {
        section.chain_ends = true;
    }
    return section;
}

// Big-endian unsigned field; wider than four bytes keeps the low 32 bits.
std::uint32_t read_field(ByteView data, std::size_t pos, std::uint64_t width) {
    // Width 0 gives 0, and the bytes 01 2C at width 2 give 300. Nothing is bounds-checked here:
    // the caller must know that the whole field lies inside `data`.
    std::uint32_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) value = (value << 8) | data[pos + i];
    return value;
}

// A value that is not an integer counts as 0, and a negative one wraps, so -1 becomes 4294967295.
std::uint32_t integer_or_zero(const Object& object) {
    return static_cast<std::uint32_t>(as_integer(object).value_or(0));
}

// Also receives whatever load_xref finds that does not start with "xref". An object that parses
// but is not of Type XRef ends the chain without an error.
std::expected<Section, std::string> read_stream(ByteView bytes, std::size_t pos) {
    Section section;
    auto parsed = parse_object_body(bytes, skip_object_header(bytes, pos));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const Dictionary* dict = as_dict(parsed->object);
    const Object* type = dict ? get(*dict, "Type") : nullptr;
    if (!type || as_name(*type) != "XRef") {
        section.chain_ends = true;
        return section;
    }

    const Object* w_entry = get(*dict, "W");
    const auto* w = w_entry ? std::get_if<Array>(&w_entry->value()) : nullptr;
    if (!w) return std::unexpected("xref 流缺少 W");
    if (w->size() < 3) return std::unexpected("xref 流 W 长度不足");
    // Each width fits in 32 bits, so their 64-bit sum cannot wrap and the row check below can rely
    // on it.
    const std::uint64_t w1 = integer_or_zero((*w)[0]);
    const std::uint64_t w2 = integer_or_zero((*w)[1]);
    const std::uint64_t w3 = integer_or_zero((*w)[2]);
    const std::uint64_t row = w1 + w2 + w3;

    const Object* size_entry = get(*dict, "Size");
    const std::uint32_t size = size_entry ? integer_or_zero(*size_entry) : 0;
    std::vector<std::uint32_t> index;
    const Object* index_entry = get(*dict, "Index");
    if (const auto* list = index_entry ? std::get_if<Array>(&index_entry->value()) : nullptr) {
        for (const Object& item : *list) index.push_back(integer_or_zero(item));
    } else {
        // Without an Index there is one subsection, covering the numbers from 0 up to Size.
        index = {0, size};
    }

    const auto* stream = std::get_if<Stream>(&parsed->object.value());
    auto decoded = decode_stream(*dict, stream ? ByteView(stream->data) : ByteView());
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const ByteView data(*decoded);

    // A row of width zero holds nothing; reading "rows" from it would only
    // spin through up to 2^32 numbers per subsection, so none are read.
    std::size_t at = 0;
    bool done = row == 0;
    // Index holds pairs of first number and count; an odd number left at the end is ignored.
    for (std::size_t i = 0; i + 1 < index.size() && !done; i += 2) {
        const std::uint32_t start = index[i];
        const std::uint32_t count = index[i + 1];
        for (std::uint32_t k = 0; k < count; ++k) {
            // `at` grows only by rows that fitted, so the subtraction cannot wrap. With rows of 4
            // bytes, 10 bytes of data give two rows, and the 2 bytes left end all subsections.
            if (row > data.size() - at) {
                done = true;
                break;
            }
            // A type field of width zero means type 1, an object at a byte offset. Other types,
            // such as objects packed in object streams, are stepped over.
            const std::uint32_t kind = w1 == 0 ? 1 : read_field(data, at, w1);
            const std::uint32_t offset = read_field(data, at + w1, w2);
            if (kind == 1) section.entries[start + k] = offset;
            at += row;
        }
    }
    // The stream's own dictionary serves as the trailer, so Prev and Root are read from it.
    section.trailer = Object{*dict};
    return section;
}

}  // namespace

// The position returned is right after "obj", so both "7 0 obj<<" and "7 0 obj <<" give 7; blanks
// before the body are left for the parser.
std::size_t skip_object_header(ByteView bytes, std::size_t pos) {
    pos = skip_whitespace(bytes, pos);
    if (const auto number = read_integer(bytes, pos)) pos = number->next;
    pos = skip_whitespace(bytes, pos);
    if (const auto generation = read_integer(bytes, pos)) pos = generation->next;
    pos = skip_whitespace(bytes, pos);
    if (has_bytes_at(bytes, pos, "obj")) pos += 3;
    return pos;
}

std::expected<XrefData, std::string> load_xref(ByteView bytes) {
    auto start = find_startxref(bytes);
    if (!start) return std::unexpected(std::move(start.error()));

    XrefData result;
    bool have_trailer = false;
    std::uint64_t offset = *start;
    for (int n = 0; n < kMaxSections; ++n) {
        // An offset past the end becomes the end itself, which also keeps the cast to size_t from
        // losing bits.
        const std::size_t o = offset < bytes.size() ? static_cast<std::size_t>(offset) : bytes.size();
        const std::size_t p = skip_whitespace(bytes, o);
        auto section = has_bytes_at(bytes, p, "xref") ? read_classic(bytes, p) : read_stream(bytes, p);
        if (!section) return std::unexpected(std::move(section.error()));

        // Newer sections come first and keep their offsets.
        result.table.merge(section->entries);
        if (std::holds_alternative<Null>(section->trailer.value())) break;
        // Read into a plain number now, because `prev` points into the trailer that is moved away
        // below.
        const Object* prev = get(section->trailer, "Prev");
        const std::int64_t next = prev ? as_integer(*prev).value_or(0) : 0;  // 0: the chain ends
        if (!have_trailer) {
            result.trailer = std::move(section->trailer);
            have_trailer = true;
        }
        if (section->chain_ends || next <= 0) break;
        offset = static_cast<std::uint64_t>(next);
    }
    return result;
}

}  // namespace zoror
