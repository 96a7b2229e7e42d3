/*
 * Works out where the file's objects are stored and which trailer applies. load_xref starts at the
 * last startxref and follows Prev from the newest section to older ones, reading each as a classic
 * table or as a cross-reference stream, and entries already in the table win over older ones.
 * reconstruct_xref uses none of those offsets: its Scan searches all bytes for object headers,
 * indexes the object streams it met, and only then chooses or builds a trailer. Both deliver an
 * XrefData, but load_xref can succeed with a Null trailer, while reconstruct_xref returns nothing
 * in that case.
 */
#include "file/xref.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codecs/filters.hpp"
#include "syntax/token.hpp"

namespace zoror {

namespace {

// A startxref that lies further than this from the end of the file is not found.
constexpr std::size_t kTailWindow = 4096;
constexpr int kMaxSections = 100;  // also ends a Prev chain that loops

bool has_bytes_at(ByteView bytes, std::size_t pos, std::string_view word) {
    // The position is tested first, because the unsigned subtraction would wrap for a `pos` past
    // the end.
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

std::expected<std::uint64_t, std::string> find_startxref(ByteView bytes) {
    const std::size_t window = std::min(bytes.size(), kTailWindow);
    const std::string_view tail(reinterpret_cast<const char*>(bytes.data()) + bytes.size() - window, window);
    // The last occurrence counts, as each incremental update appends its own startxref. A window
    // under 9 bytes cannot hold the word.
    const std::size_t found = window < 9 ? std::string_view::npos : tail.rfind("startxref");
    if (found == std::string_view::npos) return std::unexpected("未找到 startxref");

    // `found` counts from the start of the window: in a 10000-byte file with found = 4070, pos is
    // 10000 - 4096 + 4070 + 9 = 9983, just after the word.
    std::size_t pos = bytes.size() - window + found + 9;
    while (pos < bytes.size() && !is_digit(bytes[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < bytes.size() && is_digit(bytes[pos])) ++pos;
    const std::string_view digits(reinterpret_cast<const char*>(bytes.data()) + start, pos - start);

    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : digits) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `value` never wraps. With value 1844674407370955161 a next
        // digit 5 still fits and gives UINT64_MAX, while a 6 is reported as overflow.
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

// CR, LF and CR LF each count as one line end; without one, the result is the end of the data.
std::size_t skip_line(ByteView bytes, std::size_t pos) {
    while (pos < bytes.size() && bytes[pos] != '\r' && bytes[pos] != '\n') ++pos;
    if (pos < bytes.size() && bytes[pos] == '\r') ++pos;
    if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
    return pos;
}

std::expected<Section, std::string> read_classic(ByteView bytes, std::size_t keyword) {
    Section section;
    std::size_t pos = keyword + 4;
    for (;;) {
        const std::size_t q = skip_whitespace(bytes, pos);
        // Subsections are read until the trailer, the end of the data, or something that is not a
        // pair of non-negative numbers. Entries gathered up to then are kept.
        if (q >= bytes.size() || has_bytes_at(bytes, q, "trailer")) break;
        const auto first = read_integer(bytes, q);
        if (!first || first->value < 0) break;
        const auto count = read_integer(bytes, skip_whitespace(bytes, first->next));
        if (!count || count->value < 0) break;
        pos = count->next;
        // Entries are read by their numbers, not as fixed-size records.
        for (std::int64_t k = 0; k < count->value; ++k) {
            const auto offset = read_integer(bytes, skip_whitespace(bytes, pos));
            // The subsection has fewer entries than its count promised. `pos` stays on whatever
            // stopped the reading, so the outer loop can recognise "trailer" there. An enormous
            // count ends here too, once the data runs out.
            if (!offset) {
                pos = skip_whitespace(bytes, pos);
                break;
            }
            pos = skip_whitespace(bytes, offset->next);
            std::uint16_t generation = 0;
            if (const auto read = read_integer(bytes, pos)) {
                generation = static_cast<std::uint16_t>(read->value);
                pos = read->next;
            }
            pos = skip_whitespace(bytes, pos);
            // Only the letter 'f' marks a free entry; an 'n', another letter or none at all counts
            // as in use.
            const bool is_free = pos < bytes.size() && bytes[pos] == 'f';
            const auto number = static_cast<std::uint32_t>(first->value) + static_cast<std::uint32_t>(k);
            // A number listed twice in one section keeps its last entry. Subsection "5 3" numbers
            // its entries 5, 6 and 7.
            section.entries.insert_or_assign(number, is_free ? XrefEntry{XrefKind::free, 0, 0, 0, generation}
                                                        : in_file_entry(static_cast<std::uint64_t>(offset->value),
                                                                        generation));
            // Skips the type letter and whatever else stands on the line, so the next entry starts
            // on a fresh one.
            pos = skip_line(bytes, pos);
        }
    }

    // Searches from the keyword again, not from `pos`, so the trailer is found even when a damaged
    // entry ended the loop early.
    const std::size_t at = find_bytes(bytes, keyword, "trailer");
    if (at == std::string_view::npos) {
        // The entries still count, but without a trailer there is no Prev to follow.
        section.chain_ends = true;
        return section;
    }
    auto trailer = parse_object_body(bytes, at + 7);
    if (!trailer) return std::unexpected(std::move(trailer.error()));
    if (const Dictionary* dict = as_dict(trailer->object)) {
        // as_dict can also reach the dictionary of another kind of object, such as a stream; then
        // only the dictionary is copied, so `trailer` holds either a Dictionary or Null.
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
    // The bytes 01 02 03 with width 3 give 0x010203, or 66051. Width 0 reads nothing and gives 0.
    std::uint32_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) value = (value << 8) | data[pos + i];
    return value;
}

std::uint32_t integer_or_zero(const Object& object) {
    return static_cast<std::uint32_t>(as_integer(object).value_or(0));
}

std::expected<Section, std::string> read_stream(ByteView bytes, std::size_t pos) {
    Section section;
    // The header is skipped leniently, so `pos` may stand on "12 0 obj" or directly on the
    // dictionary.
    auto parsed = parse_object_body(bytes, skip_object_header(bytes, pos));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const Dictionary* dict = as_dict(parsed->object);
    const Object* type = dict ? get(*dict, "Type") : nullptr;
    if (!type || as_name(*type) != "XRef") {
        // Something other than a cross-reference stream is not an error: the empty section with
        // its Null trailer makes load_xref stop and keep what it has.
        section.chain_ends = true;
        return section;
    }

    const Object* w_entry = get(*dict, "W");
    const auto* w = w_entry ? std::get_if<Array>(&w_entry->value()) : nullptr;
    if (!w) return std::unexpected("xref 流缺少 W");
    if (w->size() < 3) return std::unexpected("xref 流 W 长度不足");
    // Held in 64 bits so that the sum of three 32-bit widths cannot overflow.
    const std::uint64_t w1 = integer_or_zero((*w)[0]);
    const std::uint64_t w2 = integer_or_zero((*w)[1]);
    const std::uint64_t w3 = integer_or_zero((*w)[2]);
    const std::uint64_t row = w1 + w2 + w3;

    const Object* size_entry = get(*dict, "Size");
    const std::uint32_t size = size_entry ? integer_or_zero(*size_entry) : 0;
    std::vector<std::uint32_t> index;
    const Object* index_entry = get(*dict, "Index");
    // Index lists pairs of first number and count: [0 3 10 2] covers 0, 1, 2, 10 and 11. Without
    // it, the rows cover 0 up to Size - 1.
    if (const auto* list = index_entry ? std::get_if<Array>(&index_entry->value()) : nullptr) {
        for (const Object& item : *list) index.push_back(integer_or_zero(item));
    } else {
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
    // An odd last element of Index has no count and is ignored.
    for (std::size_t i = 0; i + 1 < index.size() && !done; i += 2) {
        const std::uint32_t start = index[i];
        const std::uint32_t count = index[i + 1];
        for (std::uint32_t k = 0; k < count; ++k) {
            // `at` never passes data.size(), so the subtraction cannot wrap. Data that ends early
            // also ends the remaining subsections, through `done`.
            if (row > data.size() - at) {
                done = true;
                break;
            }
            // A type field of width 0 means type 1, an object in the file. With W [1 2 1] the row
            // 01 01 F4 00 reads as kind 1, second 500, third 0: offset 500, generation 0.
            const std::uint32_t kind = w1 == 0 ? 1 : read_field(data, at, w1);
            const std::uint32_t second = read_field(data, at + w1, w2);
            const std::uint32_t third = read_field(data, at + w1 + w2, w3);
            const std::uint32_t number = start + k;
            if (kind == 0)
                section.entries.insert_or_assign(number, XrefEntry{XrefKind::free, 0, 0, 0, static_cast<std::uint16_t>(third)});
            else if (kind == 1)
                section.entries.insert_or_assign(number, in_file_entry(second, static_cast<std::uint16_t>(third)));
            else if (kind == 2)
                section.entries.insert_or_assign(number, compressed_entry(second, third));
            // Rows of an unknown kind are stepped over as well, which keeps the following rows
            // aligned.
            at += row;
        }
    }
    section.trailer = Object{*dict};
    return section;
}

// A hybrid file's XRefStm: its entries count for the classic section,
// filling the numbers that the table lists as free or leaves out. A stream
// that cannot be read adds nothing.
void add_hybrid_stream(ByteView bytes, Section& section) {
    const Object* at = get(section.trailer, "XRefStm");
    const auto offset = at ? as_integer(*at) : std::nullopt;
    if (!offset || *offset < 0 || static_cast<std::uint64_t>(*offset) >= bytes.size()) return;
    auto stream = read_stream(bytes, static_cast<std::size_t>(*offset));
    if (!stream) return;
    for (auto& [number, entry] : stream->entries) {
        const auto found = section.entries.find(number);
        if (found == section.entries.end()) section.entries.emplace(number, entry);
        else if (!in_use(found->second) && in_use(entry)) found->second = entry;
    }
}

// The whole-file scan behind reconstruct_xref.
class Scan {
public:
    explicit Scan(ByteView bytes) : bytes_(bytes) {}

    // The order matters: the object streams are known only after find_objects, and usable_root
    // looks numbers up through table_, so the table must be complete before choose_trailer. table_
    // points to a local result and has no use once run has returned.
    std::optional<XrefData> run() {
        find_objects();
        index_object_streams();
        XrefData result;
        for (auto& [number, found] : found_) result.table.emplace(number, found.entry);
        table_ = &result.table;
        result.trailer = choose_trailer();
        if (std::holds_alternative<Null>(result.trailer.value())) return std::nullopt;
        return result;
    }

private:
    struct Found {
        std::size_t position;  // where the definition was seen; the last one wins
        XrefEntry entry;
    };
    struct Candidate {
        std::size_t position;
        Dictionary trailer;
    };

    // The later position wins whatever the order of calls. Objects in an object stream carry the
    // position of that stream: object 7 defined at 1200 and again in a stream starting at 5000
    // ends up compressed, but a plain definition at 9000 beats both. On equal positions the later
    // call wins.
    void define(std::uint32_t number, std::size_t position, const XrefEntry& entry) {
        auto [slot, inserted] = found_.try_emplace(number, Found{position, entry});
        if (!inserted && slot->second.position <= position) slot->second = Found{position, entry};
    }

    // Every `obj` keyword preceded by two numbers and a separator.
    void find_objects() {
        const std::string_view text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
        for (std::size_t at = text.find("obj"); at != std::string_view::npos; at = text.find("obj", at + 3)) {
            // Passes over longer words that begin with these letters, yet accepts "obj<<", where a
            // delimiter follows directly.
            if (at + 3 < bytes_.size() && !is_whitespace(bytes_[at + 3]) && !is_delimiter(bytes_[at + 3])) continue;
            const auto start = header_start(at);
            // This also disposes of "endobj", which has no whitespace before its last three
            // letters.
            if (!start) continue;
            const auto header = read_object_header(bytes_, *start);
            // The forward reading must arrive at the very keyword the backward walk started from;
            // it also applies the range limits for number and generation.
            if (!header || header->body != at + 3) continue;
            define(header->number, *start, in_file_entry(*start, header->generation));
            look_at_body(*header, *start);
        }
        for (std::size_t at = text.find("trailer"); at != std::string_view::npos; at = text.find("trailer", at + 7)) {
            auto parsed = parse_object(bytes_, at + 7);
            auto* dict = parsed ? std::get_if<Dictionary>(&parsed->object.value()) : nullptr;
            if (dict) candidates_.emplace_back(at, std::move(*dict));
        }
    }

    // Walks back from `obj` over "N G " and returns where N starts.
    std::optional<std::size_t> header_start(std::size_t obj) const {
        std::size_t p = obj;
        const auto skip_back = [&](auto predicate) {
            const std::size_t from = p;
            while (p > 0 && predicate(bytes_[p - 1])) --p;
            return p != from;
        };
        const auto digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
        const auto space = [](std::uint8_t b) { return is_whitespace(b); };
        // The parts are met in reverse order, and each must have at least one character. For "12 0
        // obj" the walk ends on the '1'.
        if (!skip_back(space) || !skip_back(digit) || !skip_back(space) || !skip_back(digit)) return std::nullopt;
        // The number must start a token: "a12 0 obj" is refused, while a header at the very start
        // of the data is accepted.
        if (p > 0 && !is_whitespace(bytes_[p - 1]) && !is_delimiter(bytes_[p - 1])) return std::nullopt;
        return p;
    }

    void look_at_body(const ObjectHeader& header, std::size_t start) {
        const std::size_t body = skip_whitespace(bytes_, header.body);
        // Checks cheaply for a dictionary before parsing, as only dictionaries have a Type to look
        // at.
        if (!has_bytes_at(bytes_, body, "<<")) return;
        auto parsed = parse_object(bytes_, body);
        if (!parsed) return;
        const Object* type = get(parsed->object, "Type");
        const auto name = type ? as_name(*type) : std::nullopt;
        if (name == "ObjStm") {
            // Only noted here; index_object_streams reads the contents after the whole file has
            // been scanned.
            streams_.push_back({header.number, start});
        } else if (name == "XRef") {
            if (auto* dict = std::get_if<Dictionary>(&parsed->object.value()))
                candidates_.emplace_back(start, std::move(*dict));
        } else if (name == "Catalog") {
            // Overwritten by each further catalog, so the last one seen remains as the fallback
            // for choose_trailer.
            last_catalog_ = ObjectRef{header.number, header.generation};
        }
    }

    void index_object_streams() {
        for (const auto& [number, start] : streams_) {
            const auto header = read_object_header(bytes_, start);
            auto parsed = header ? parse_object_body(bytes_, header->body) : std::unexpected(std::string());
            // A stream that cannot be parsed or decoded is passed over, and the scan goes on with
            // the others.
            if (!parsed) continue;
            const auto* stream = std::get_if<Stream>(&parsed->object.value());
            if (!stream) continue;
            auto decoded = decode_stream(stream->dict, stream->data);
            if (!decoded) continue;
            const Object* n = get(stream->dict, "N");
            const Object* first = get(stream->dict, "First");
            // A missing N or First becomes 0 or -1, for which object_stream_pairs returns no
            // pairs.
            const auto pairs = object_stream_pairs(*decoded, n ? as_integer(*n).value_or(0) : 0,
                                                   first ? as_integer(*first).value_or(-1) : -1);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                // A stream cannot contain itself; such an entry would make finding the stream
                // depend on having found it.
                if (pairs[i].first == number) continue;
                define(pairs[i].first, start, compressed_entry(number, static_cast<std::uint32_t>(i)));
                const auto body = parse_object(*decoded, pairs[i].second);
                const Object* type = body ? get(body->object, "Type") : nullptr;
                // Objects in an object stream have generation 0 by the standard.
                if (type && as_name(*type) == "Catalog") last_catalog_ = ObjectRef{pairs[i].first, 0};
            }
        }
    }

    // A Root that names an object the scan found: a catalog with Pages when
    // it is in the file, anything when it sits in an object stream.
    bool usable_root(const Dictionary& trailer) const {
        const Object* root = get(trailer, "Root");
        const auto* ref = root ? std::get_if<ObjectRef>(&root->value()) : nullptr;
        if (!ref) return false;
        // Only the number is looked up; the generation in the reference is not compared.
        const auto found = table_->find(ref->number);
        if (found == table_->end()) return false;
        if (found->second.kind != XrefKind::in_file) return true;
        const auto header = read_object_header(bytes_, static_cast<std::size_t>(found->second.offset));
        const auto parsed = header ? parse_object(bytes_, header->body) : std::unexpected(std::string());
        return parsed && get(parsed->object, "Pages") != nullptr;
    }

    Object choose_trailer() {
        const Candidate* best = nullptr;
        // Candidates were collected in two batches, cross-reference streams before trailer
        // keywords, so their order in the list is not file order and positions must be compared.
        // That test comes first because usable_root may parse an object.
        for (const Candidate& candidate : candidates_)
            if ((!best || candidate.position > best->position) && usable_root(candidate.trailer)) best = &candidate;
        if (best) {
            Dictionary trailer = best->trailer;
            // These keys describe the old sections or the stream that held them. Prev and XRefStm
            // in particular would lead back to tables that the scan replaces. Other keys, such as
            // Root, Encrypt or ID, stay.
            for (const char* key : {"Prev", "XRefStm", "Type", "W", "Index", "Filter", "DecodeParms", "Length"})
                trailer.erase(key);
            return Object{std::move(trailer)};
        }
        // Without a usable trailer the last catalog becomes Root, and the new trailer holds
        // nothing else. If there was no catalog either, the Null returned here makes run give up.
        if (!last_catalog_) return Object{};
        Dictionary trailer;
        trailer.emplace("Root", *last_catalog_);
        return Object{std::move(trailer)};
    }

    ByteView bytes_;
    std::map<std::uint32_t, Found> found_;
    std::vector<std::pair<std::uint32_t, std::size_t>> streams_;  // number, header position
    std::vector<Candidate> candidates_;
    std::optional<ObjectRef> last_catalog_;
    const XrefTable* table_ = nullptr;
};

}  // namespace

// The lenient counterpart of read_object_header: each part is skipped if present and nothing is
// reported if it is missing, so the result may equal the position after leading whitespace.
std::size_t skip_object_header(ByteView bytes, std::size_t pos) {
    pos = skip_whitespace(bytes, pos);
    if (const auto number = read_integer(bytes, pos)) pos = number->next;
    pos = skip_whitespace(bytes, pos);
    if (const auto generation = read_integer(bytes, pos)) pos = generation->next;
    pos = skip_whitespace(bytes, pos);
    if (has_bytes_at(bytes, pos, "obj")) pos += 3;
    return pos;
}

std::optional<ObjectHeader> read_object_header(ByteView bytes, std::size_t pos) {
    pos = skip_whitespace(bytes, pos);
    const auto number = read_integer(bytes, pos);
    // The limits here and for the generation make the narrowing casts below exact; a larger value
    // means no header instead of a wrapped number.
    if (!number || number->value < 0 || number->value > UINT32_MAX) return std::nullopt;
    pos = skip_whitespace(bytes, number->next);
    const auto generation = read_integer(bytes, pos);
    if (!generation || generation->value < 0 || generation->value > UINT16_MAX) return std::nullopt;
    pos = skip_whitespace(bytes, generation->next);
    if (!has_bytes_at(bytes, pos, "obj")) return std::nullopt;
    return ObjectHeader{static_cast<std::uint32_t>(number->value), static_cast<std::uint16_t>(generation->value),
                        pos + 3};
}

std::vector<std::pair<std::uint32_t, std::size_t>> object_stream_pairs(ByteView decoded, std::int64_t count,
                                                                       std::int64_t first) {
    std::vector<std::pair<std::uint32_t, std::size_t>> pairs;
    // `first` may equal the decoded size, which allows for pairs without any object data behind
    // them.
    if (count <= 0 || first < 0 || static_cast<std::uint64_t>(first) > decoded.size()) return pairs;
    // Each pair takes at least four bytes, so a huge N cannot run far.
    const ByteView head = decoded.first(static_cast<std::size_t>(first));
    std::size_t pos = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        // Reads inside `head` only, so object data is not mistaken for pairs. With First 9 and the
        // head "5 0 8 17 ", the result is (5, 9) and (8, 26), as offsets count from First.
        const auto number = read_integer(head, skip_whitespace(head, pos));
        // A malformed pair ends the list but keeps the pairs before it. Their order matters, since
        // Scan stores the position in this list as the object's index within the stream.
        if (!number) break;
        const auto offset = read_integer(head, skip_whitespace(head, number->next));
        if (!offset || number->value < 0 || number->value > UINT32_MAX || offset->value < 0) break;
        pairs.emplace_back(static_cast<std::uint32_t>(number->value),
                           static_cast<std::size_t>(first) + static_cast<std::size_t>(offset->value));
        pos = offset->next;
    }
    return pairs;
}

std::expected<XrefData, std::string> load_xref(ByteView bytes) {
    auto start = find_startxref(bytes);
    if (!start) return std::unexpected(std::move(start.error()));

    XrefData result;
    bool have_trailer = false;
    std::uint64_t offset = *start;
    for (int n = 0; n < kMaxSections; ++n) {
        // Clamped before the conversion, so a 64-bit offset is not cut down to a wrong position
        // where size_t is narrower.
        const std::size_t o = offset < bytes.size() ? static_cast<std::size_t>(offset) : bytes.size();
        const std::size_t p = skip_whitespace(bytes, o);
        const bool classic = has_bytes_at(bytes, p, "xref");
        auto section = classic ? read_classic(bytes, p) : read_stream(bytes, p);
        // A broken older section fails the whole load, even if newer ones were read without
        // trouble.
        if (!section) return std::unexpected(std::move(section.error()));
        // Must come before the merge: afterwards the table's free entries would already stand in
        // the result and block those of the stream.
        if (classic) add_hybrid_stream(bytes, *section);

        // Newer sections come first and keep their entries, free ones included.
        result.table.merge(section->entries);
        if (std::holds_alternative<Null>(section->trailer.value())) break;
        const Object* prev = get(section->trailer, "Prev");
        // Read before the trailer is moved away below, because `prev` points into it.
        const std::int64_t next = prev ? as_integer(*prev).value_or(0) : 0;  // 0: the chain ends
        // The newest trailer speaks for the file; older ones serve only to continue the chain
        // through their Prev.
        if (!have_trailer) {
            result.trailer = std::move(section->trailer);
            have_trailer = true;
        }
        if (section->chain_ends || next <= 0) break;
        offset = static_cast<std::uint64_t>(next);
    }
    // Running into kMaxSections is not an error: the sections read so far are returned.
    return result;
}

std::optional<XrefData> reconstruct_xref(ByteView bytes) { return Scan(bytes).run(); }

}  // namespace zoror
