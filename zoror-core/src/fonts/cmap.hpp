// CMaps: the code spaces and mappings of ToUnicode streams and of composite
// fonts' encodings (embedded or predefined).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "syntax/object.hpp"

namespace zoror {

struct CodeSpaceRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint8_t bytes = 1;  // 1 to 4
};

// Codes low..high map to consecutive values from `first` (the last UTF-16
// unit incremented for text), or, with `items`, one item per code.
struct CMapRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::u32string first;            // text mappings
    std::uint32_t first_cid = 0;     // CID mappings
    std::vector<std::u32string> items;
};

struct CMap {
    std::vector<CodeSpaceRange> codespace;
    std::vector<CMapRange> text;  // bfchar / bfrange, sorted by low
    std::vector<CMapRange> cids;  // cidchar / cidrange, sorted by low
    std::vector<CMapRange> notdef;
    bool vertical = false;
    std::string use_cmap;  // a predefined parent named by usecmap
};

// Reads a CMap program. Tolerant: unknown operators and malformed entries
// are skipped; only the mappings found are kept.
CMap parse_cmap(ByteView bytes);

// The predefined CMaps: Identity-H/V, the Unicode ones (Uni…-UCS2-…,
// Uni…-UTF16-…), whose codes are their text, and the other Chinese, Japanese
// and Korean encodings, whose codes and CIDs come from data files.
enum class PredefinedCMap { identity, ucs2, utf16, table };
struct Predefined {
    PredefinedCMap kind;
    bool vertical;
};
std::optional<Predefined> predefined_cmap(std::string_view name);

struct CharCode {
    std::uint32_t code = 0;
    std::uint8_t bytes = 1;
};
// The next code of `string` at `pos` by the code space (two bytes a code
// when it has none); `pos` moves past it. A byte sequence no range matches
// takes the shortest length that matches its first byte, else one byte.
CharCode next_code(const std::vector<CodeSpaceRange>& codespace, ByteView string, std::size_t& pos);

const std::u32string* lookup_text(const CMap& cmap, std::uint32_t code, std::u32string& scratch);
std::optional<std::uint32_t> lookup_cid(const CMap& cmap, std::uint32_t code);

// A string of UTF-16BE bytes as code points (surrogate pairs joined).
std::u32string utf16be_text(ByteView bytes);

}  // namespace zoror
