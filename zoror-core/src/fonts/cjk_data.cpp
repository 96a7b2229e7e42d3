/*
 * Turns packed binary tables into CMap objects and keeps them by file name for the life of the
 * process. A Cursor walks the bytes and remembers failure, open_data takes the header and
 * read_ranges the delta-coded ranges; the two readers build on these and give out either a whole
 * table or an error. Lookups go through cjk_table, which answers from the kept tables, then asks
 * the loader, and without a loader notes the name as wanted. Wanted names leave through
 * take_wanted, and their bytes come back through add_cjk_table.
 */
#include "fonts/cjk_data.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zoror {
namespace {

struct EncodingEntry {
    std::string_view name;
    std::string_view collection;
};

constexpr EncodingEntry kEncodings[] = {
#include "../../data/cjk_encodings.inc"
};

constexpr std::array<std::string_view, 4> kCollections = {"Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1",
                                                         "Adobe-Korea1"};

constexpr std::string_view kBadData = "字符映射表无法读取";
constexpr std::uint32_t kMaxRanges = 1u << 20;

// Once set, `failed` is never reset, so callers can read several fields in a row and test it once
// before using them.
struct Cursor {
    ByteView bytes;
    std::size_t pos = 0;
    bool failed = false;

    std::uint8_t byte() {
        if (pos >= bytes.size()) return failed = true, 0;
        return bytes[pos++];
    }
    // Every field fits in 33 bits (codes and values are 32-bit, zigzag adds
    // one); larger ones fail, which keeps the sums below from overflowing.
    std::uint64_t varint() {
        // Seven bits per byte, lowest first, the top bit meaning that more follow: AC 02 gives
        // 0x2C + (2 << 7) = 300.
        std::uint64_t value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const std::uint8_t b = byte();
            if (failed) return 0;
            value |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                // Five bytes can carry 35 bits, so the last two are refused here.
                if (value >> 33) break;
                return value;
            }
        }
        failed = true;
        return 0;
    }
    std::int64_t zigzag() {
        const std::uint64_t v = varint();
        // Even values are positive and odd ones negative: 0, 1, 2, 3 decode to 0, -1, 1, -2.
        return v & 1 ? -std::int64_t(v >> 1) - 1 : std::int64_t(v >> 1);
    }
    // A count of items of at least `min_bytes` each, bounded by what is left.
    std::uint32_t count(std::size_t min_bytes) {
        const std::uint64_t n = varint();
        // The cap is tested first, so the product cannot overflow. The size test keeps a short
        // file from announcing a long list.
        if (n > kMaxRanges || n * min_bytes > bytes.size() - std::min(pos, bytes.size())) failed = true;
        return failed ? 0 : std::uint32_t(n);
    }
};

// Ranges as the generator writes them: each starts after the previous one
// ends (so they come sorted and apart), its value a delta from where the
// previous range's values would have gone on.
template <typename Add>
bool read_ranges(Cursor& in, std::uint64_t max_value, Add add) {
    // A range is three varints of at least one byte each.
    const std::uint32_t n = in.count(3);
    std::uint64_t end = 0;
    std::int64_t value = 0;
    for (std::uint32_t i = 0; i < n && !in.failed; ++i) {
        // With fields 32, 94 and zigzag 1, the first range is 32..126 from value 1. The next one
        // counts from code 127 and value 96, so zeros there simply carry on.
        const std::uint64_t low = end + in.varint();
        const std::uint64_t high = low + in.varint();
        value += in.zigzag();
        const std::int64_t last = value + std::int64_t(high - low);
        // Failed reads give zeros, so one test after all the fields is enough, and it must come
        // before `add` and the 32-bit casts.
        if (in.failed || high > 0xFFFFFFFF || value < 0 || std::uint64_t(last) > max_value) return false;
        add(std::uint32_t(low), std::uint32_t(high), std::uint32_t(value));
        // Kept in 64 bits: after a range ending at 0xFFFFFFFF this is 0x100000000, and a further
        // range fails the test on `high`.
        end = high + 1;
        value = last + 1;
    }
    return !in.failed;
}

// The header and code space; false when they are not this kind's. (A
// flag, not an expected Cursor: the module's standard library keeps an
// expected's has-value flag in its value's tail padding, which copying the
// small Cursor overwrites.)
bool open_data(Cursor& in, std::uint8_t kind, CMap& cmap) {
    const ByteView bytes = in.bytes;
    // Seven bytes are the fixed part: four of signature, the kind, the flags and the number of
    // code space ranges.
    if (bytes.size() < 7 || !std::equal(bytes.begin(), bytes.begin() + 4, "ZCM1") || bytes[4] != kind) return false;
    in.pos = 5;
    cmap.vertical = (in.byte() & 1) != 0;
    const std::uint8_t spaces = in.byte();
    for (std::uint8_t i = 0; i < spaces && !in.failed; ++i) {
        const std::uint8_t n = in.byte();
        const std::uint64_t low = in.varint(), high = in.varint();
        // The length is tested before it is used as a shift; the shift then refuses bounds that
        // need more than `n` bytes.
        if (n < 1 || n > 4 || low > high || high >> (8 * n)) return false;
        cmap.codespace.push_back(CodeSpaceRange{std::uint32_t(low), std::uint32_t(high), n});
    }
    return !in.failed;
}

}  // namespace

std::expected<std::shared_ptr<const CMap>, std::string> read_encoding_data(ByteView bytes) {
    auto shared = std::make_shared<CMap>();
    CMap& cmap = *shared;
    Cursor in{bytes};
    if (!open_data(in, 1, cmap)) return std::unexpected(std::string(kBadData));
    // The file holds both lists one after the other, CIDs first, so the order here is part of the
    // format.
    for (std::vector<CMapRange>* to : {&cmap.cids, &cmap.notdef}) {
        const bool read = read_ranges(in, 0xFFFFFFFF, [&](std::uint32_t low, std::uint32_t high, std::uint32_t cid) {
            to->push_back(CMapRange{low, high, {}, cid, {}});
        });
        if (!read) return std::unexpected(std::string(kBadData));
    }
    return shared;
}

// Two lists follow the header: runs of CIDs whose single characters count upwards, then single
// CIDs with texts of two or more characters. They are merged into one list sorted by CID.
std::expected<std::shared_ptr<const CMap>, std::string> read_cid_text_data(ByteView bytes) {
    auto shared = std::make_shared<CMap>();
    CMap& cmap = *shared;
    Cursor in{bytes};
    if (!open_data(in, 2, cmap)) return std::unexpected(std::string(kBadData));
    const bool read = read_ranges(in, 0x10FFFF, [&](std::uint32_t low, std::uint32_t high, std::uint32_t first) {
        cmap.text.push_back(CMapRange{low, high, std::u32string(1, char32_t(first)), 0, {}});
    });
    if (!read) return std::unexpected(std::string(kBadData));
    // Entries of several characters (ligatures, letters with marks).
    const std::uint32_t n = in.count(3);
    std::uint64_t end = 0;
    std::int64_t first = 0;
    std::vector<CMapRange> several;
    for (std::uint32_t i = 0; i < n && !in.failed; ++i) {
        const std::uint64_t cid = end + in.varint();
        const std::uint8_t length = in.byte();
        // A delta from the first character of the previous entry, with no step of one added as
        // read_ranges does. The remaining characters are stored whole.
        first += in.zigzag();
        if (cid > 0xFFFFFFFF || first < 0 || first > 0x10FFFF || length < 2) return std::unexpected(std::string(kBadData));
        std::u32string text(1, char32_t(first));
        for (std::uint8_t k = 1; k < length; ++k) {
            const std::uint64_t c = in.varint();
            if (c > 0x10FFFF) return std::unexpected(std::string(kBadData));
            text += char32_t(c);
        }
        several.push_back(CMapRange{std::uint32_t(cid), std::uint32_t(cid), std::move(text), 0, {}});
        end = cid + 1;
    }
    // A read that failed inside the last text only left zeros in it; this drops the result.
    if (in.failed) return std::unexpected(std::string(kBadData));
    // The generator keeps the two kinds apart: merging the sorted lists
    // keeps the ranges sorted.
    std::vector<CMapRange> merged;
    merged.reserve(cmap.text.size() + several.size());
    std::size_t a = 0, b = 0;
    while (a < cmap.text.size() || b < several.size()) {
        // Takes from whichever list has the lower start, or from the one that is left. Only the
        // chosen index moves on.
        const bool take_several = a == cmap.text.size() || (b < several.size() && several[b].low < cmap.text[a].low);
        merged.push_back(std::move(take_several ? several[b++] : cmap.text[a++]));
    }
    cmap.text = std::move(merged);
    return shared;
}

std::string encoding_data_file(std::string_view cmap_name) {
    return encoding_collection(cmap_name).empty() ? std::string() : std::string(cmap_name) + ".cmap";
}

std::string cid_text_data_file(std::string_view registry, std::string_view ordering) {
    if (registry != "Adobe") return {};
    for (std::string_view collection : kCollections)
        if (collection.substr(6) == ordering) return std::string(collection) + "-UCS2.cmap";
    return {};
}

std::string_view encoding_collection(std::string_view cmap_name) {
    for (const EncodingEntry& entry : kEncodings)
        if (entry.name == cmap_name) return entry.collection;
    return {};
}

// The name without `.cmap` must be a listed collection plus `-UCS2`, or a listed encoding.
bool cjk_data_file(std::string_view name) {
    if (!name.ends_with(".cmap")) return false;
    name.remove_suffix(5);
    if (name.ends_with("-UCS2") && name.starts_with("Adobe-"))
        return std::find(kCollections.begin(), kCollections.end(), name.substr(0, name.size() - 5)) != kCollections.end();
    return !encoding_collection(name).empty();
}

CjkTables& cjk_tables() {
    static CjkTables tables;
    return tables;
}

namespace {

// A null result means no entry; a slot holding null is a file already found unreadable. The
// pointer lasts only until the vector next grows.
std::shared_ptr<const CMap>* kept(CjkTables& tables, std::string_view name) {
    for (auto& [kept_name, table] : tables.tables)
        if (kept_name == name) return &table;
    return nullptr;
}

}  // namespace

std::expected<void, std::string> add_cjk_table(CjkTables& tables, std::string_view name, ByteView bytes) {
    if (!cjk_data_file(name)) return std::unexpected("未知的替代字体");
    auto cmap = name.starts_with("Adobe-") ? read_cid_text_data(bytes) : read_encoding_data(bytes);
    if (!cmap) return std::unexpected(std::move(cmap.error()));
    // Replacing the slot also mends one left null by a failed load. Holders of the old table keep
    // it alive through their own pointer.
    if (auto* slot = kept(tables, name)) *slot = std::move(*cmap);
    else tables.tables.emplace_back(std::string(name), std::move(*cmap));
    tables.wanted.erase(std::string(name));
    return {};
}

std::shared_ptr<const CMap> cjk_table(CjkTables& tables, std::string_view name) {
    if (auto* slot = kept(tables, name)) return *slot;
    if (!cjk_data_file(name)) return nullptr;
    if (tables.loader) {
        std::optional<Bytes> bytes = tables.loader(name);
        // The null entry makes the next call return at the first line instead of running the
        // loader again.
        if (!bytes || !add_cjk_table(tables, name, *bytes)) tables.tables.emplace_back(std::string(name), nullptr);
        // Either branch has left a slot under this name, so the pointer is not null.
        return *kept(tables, name);
    }
    tables.wanted.emplace(name);
    return nullptr;
}

// Taking a name does not mark it as answered: until its table is added, the next cjk_table call
// for it without a loader puts it back.
std::vector<std::string> take_wanted(CjkTables& tables) {
    std::vector<std::string> out(tables.wanted.begin(), tables.wanted.end());
    tables.wanted.clear();
    return out;
}

}  // namespace zoror
