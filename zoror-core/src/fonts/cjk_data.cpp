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

struct Cursor {
    ByteView bytes;
    std::size_t pos = 0;
    bool failed = false;

    std::uint8_t byte() {
        if (pos >= bytes.size()) return failed = true, 0;
        return bytes[pos++];
    }
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t b = byte();
            if (failed) return 0;
            value |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return value;
        }
        failed = true;
        return 0;
    }
    std::int64_t zigzag() {
        const std::uint64_t v = varint();
        return v & 1 ? -std::int64_t(v >> 1) - 1 : std::int64_t(v >> 1);
    }
    // A count of items of at least `min_bytes` each, bounded by what is left.
    std::uint32_t count(std::size_t min_bytes) {
        const std::uint64_t n = varint();
        if (n > kMaxRanges || n * min_bytes > bytes.size() - std::min(pos, bytes.size())) failed = true;
        return failed ? 0 : std::uint32_t(n);
    }
};

// Ranges as the generator writes them: each starts after the previous one
// ends (so they come sorted and apart), its value a delta from where the
// previous range's values would have gone on.
template <typename Add>
bool read_ranges(Cursor& in, std::uint64_t max_value, Add add) {
    const std::uint32_t n = in.count(3);
    std::uint64_t end = 0;
    std::int64_t value = 0;
    for (std::uint32_t i = 0; i < n && !in.failed; ++i) {
        const std::uint64_t low = end + in.varint();
        const std::uint64_t high = low + in.varint();
        value += in.zigzag();
        const std::int64_t last = value + std::int64_t(high - low);
        if (in.failed || high > 0xFFFFFFFF || value < 0 || std::uint64_t(last) > max_value) return false;
        add(std::uint32_t(low), std::uint32_t(high), std::uint32_t(value));
        end = high + 1;
        value = last + 1;
    }
    return !in.failed;
}

std::expected<Cursor, std::string> open_data(ByteView bytes, std::uint8_t kind, CMap& cmap) {
    Cursor in{bytes};
    if (bytes.size() < 7 || !std::equal(bytes.begin(), bytes.begin() + 4, "ZCM1") || bytes[4] != kind)
        return std::unexpected(std::string(kBadData));
    in.pos = 5;
    cmap.vertical = (in.byte() & 1) != 0;
    const std::uint8_t spaces = in.byte();
    for (std::uint8_t i = 0; i < spaces && !in.failed; ++i) {
        const std::uint8_t n = in.byte();
        const std::uint64_t low = in.varint(), high = in.varint();
        if (n < 1 || n > 4 || low > high || high >> (8 * n)) return std::unexpected(std::string(kBadData));
        cmap.codespace.push_back(CodeSpaceRange{std::uint32_t(low), std::uint32_t(high), n});
    }
    if (in.failed) return std::unexpected(std::string(kBadData));
    return in;
}

}  // namespace

std::expected<CMap, std::string> read_encoding_data(ByteView bytes) {
    CMap cmap;
    auto in = open_data(bytes, 1, cmap);
    if (!in) return std::unexpected(std::move(in.error()));
    for (std::vector<CMapRange>* to : {&cmap.cids, &cmap.notdef}) {
        const bool read = read_ranges(*in, 0xFFFFFFFF, [&](std::uint32_t low, std::uint32_t high, std::uint32_t cid) {
            to->push_back(CMapRange{low, high, {}, cid, {}});
        });
        if (!read) return std::unexpected(std::string(kBadData));
    }
    return cmap;
}

std::expected<CMap, std::string> read_cid_text_data(ByteView bytes) {
    CMap cmap;
    auto in = open_data(bytes, 2, cmap);
    if (!in) return std::unexpected(std::move(in.error()));
    const bool read = read_ranges(*in, 0x10FFFF, [&](std::uint32_t low, std::uint32_t high, std::uint32_t first) {
        cmap.text.push_back(CMapRange{low, high, std::u32string(1, char32_t(first)), 0, {}});
    });
    if (!read) return std::unexpected(std::string(kBadData));
    // Entries of several characters (ligatures, letters with marks).
    const std::uint32_t n = in->count(3);
    std::uint64_t end = 0;
    std::int64_t first = 0;
    std::vector<CMapRange> several;
    for (std::uint32_t i = 0; i < n && !in->failed; ++i) {
        const std::uint64_t cid = end + in->varint();
        const std::uint8_t length = in->byte();
        first += in->zigzag();
        if (cid > 0xFFFFFFFF || first < 0 || first > 0x10FFFF || length < 2) return std::unexpected(std::string(kBadData));
        std::u32string text(1, char32_t(first));
        for (std::uint8_t k = 1; k < length; ++k) {
            const std::uint64_t c = in->varint();
            if (c > 0x10FFFF) return std::unexpected(std::string(kBadData));
            text += char32_t(c);
        }
        several.push_back(CMapRange{std::uint32_t(cid), std::uint32_t(cid), std::move(text), 0, {}});
        end = cid + 1;
    }
    if (in->failed) return std::unexpected(std::string(kBadData));
    // The generator keeps the two kinds apart, so one sort merges them.
    cmap.text.insert(cmap.text.end(), std::make_move_iterator(several.begin()), std::make_move_iterator(several.end()));
    std::stable_sort(cmap.text.begin(), cmap.text.end(),
                     [](const CMapRange& a, const CMapRange& b) { return a.low < b.low; });
    return cmap;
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

const std::vector<std::string_view>& cjk_data_files() {
    static const std::vector<std::string_view> names = [] {
        static std::vector<std::string> owned;
        for (std::string_view collection : kCollections) owned.push_back(std::string(collection) + "-UCS2.cmap");
        for (const EncodingEntry& entry : kEncodings) owned.push_back(std::string(entry.name) + ".cmap");
        return std::vector<std::string_view>(owned.begin(), owned.end());
    }();
    return names;
}

CjkTables& cjk_tables() {
    static CjkTables tables;
    return tables;
}

std::expected<void, std::string> add_cjk_table(CjkTables& tables, std::string_view name, ByteView bytes) {
    const auto& known = cjk_data_files();
    if (std::find(known.begin(), known.end(), name) == known.end()) return std::unexpected("未知的替代字体");
    auto cmap = name.ends_with("-UCS2.cmap") && name.starts_with("Adobe-") ? read_cid_text_data(bytes)
                                                                          : read_encoding_data(bytes);
    if (!cmap) return std::unexpected(std::move(cmap.error()));
    tables.tables.insert_or_assign(std::string(name), std::make_shared<const CMap>(std::move(*cmap)));
    tables.wanted.erase(std::string(name));
    return {};
}

std::shared_ptr<const CMap> cjk_table(CjkTables& tables, std::string_view name) {
    if (auto it = tables.tables.find(name); it != tables.tables.end()) return it->second;
    const auto& known = cjk_data_files();
    if (std::find(known.begin(), known.end(), name) == known.end()) return nullptr;
    if (tables.loader) {
        std::optional<Bytes> bytes = tables.loader(name);
        if (!bytes || !add_cjk_table(tables, name, *bytes)) tables.tables.emplace(std::string(name), nullptr);
        return tables.tables.find(name)->second;
    }
    tables.wanted.emplace(name);
    return nullptr;
}

std::vector<std::string> take_wanted(CjkTables& tables) {
    std::vector<std::string> out(tables.wanted.begin(), tables.wanted.end());
    tables.wanted.clear();
    return out;
}

}  // namespace zoror
