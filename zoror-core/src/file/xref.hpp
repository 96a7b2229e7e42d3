// Cross-reference and trailer loading, and the reconstruction of a damaged
// file's cross-reference by scanning it.
#pragma once

#include "syntax/object.hpp"

namespace zoror {

enum class XrefKind : std::uint8_t { free, in_file, compressed };

// One object number's entry. In the file: `offset` of its `N G obj` header.
// Compressed: `container` is the object stream's number, `index` the
// object's position inside it. Free entries are kept so that a newer
// section's deletion hides what older sections say.
struct XrefEntry {
    XrefKind kind = XrefKind::free;
    std::uint64_t offset = 0;
    std::uint32_t container = 0;
    std::uint32_t index = 0;
    std::uint16_t generation = 0;
    bool operator==(const XrefEntry&) const = default;
};

inline XrefEntry in_file_entry(std::uint64_t offset, std::uint16_t generation = 0) {
    return XrefEntry{XrefKind::in_file, offset, 0, 0, generation};
}
inline XrefEntry compressed_entry(std::uint32_t container, std::uint32_t index) {
    return XrefEntry{XrefKind::compressed, 0, container, index, 0};
}
inline bool in_use(const XrefEntry& entry) { return entry.kind != XrefKind::free; }

// Object number -> entry, the newest section winning per number.
using XrefTable = std::map<std::uint32_t, XrefEntry>;

struct XrefData {
    XrefTable table;
    Object trailer;  // Null when no trailer could be read
};

std::expected<XrefData, std::string> load_xref(ByteView bytes);

// One pass over the whole file for `N G obj` headers (the last definition of
// a number wins), with the objects of every object stream found indexed. The
// trailer is the last `trailer` dictionary or cross-reference stream whose
// Root names a catalog, else one made from the last catalog found. Absent
// when the scan finds no catalog at all.
std::optional<XrefData> reconstruct_xref(ByteView bytes);

// Skips an indirect object's `N G obj` header (each part only when present)
// and returns the position of the object body.
std::size_t skip_object_header(ByteView bytes, std::size_t pos);

struct ObjectHeader {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    std::size_t body = 0;  // position after `obj`
};
// A complete `N G obj` header at pos (after white space), or absent.
std::optional<ObjectHeader> read_object_header(ByteView bytes, std::size_t pos);

// The number/offset pairs at the head of a decoded object stream: at most
// `count` pairs, read from the part before `first`.
std::vector<std::pair<std::uint32_t, std::size_t>> object_stream_pairs(ByteView decoded, std::int64_t count,
                                                                       std::int64_t first);

}  // namespace zoror
