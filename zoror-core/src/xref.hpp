// Cross-reference and trailer loading.
#pragma once

#include "object.hpp"

namespace zoror {

// Object number -> byte offset of its `N G obj` header; in-use, direct objects only.
using XrefTable = std::map<std::uint32_t, std::uint64_t>;

struct XrefData {
    XrefTable table;
    Object trailer;  // Null when no trailer could be read
};

std::expected<XrefData, std::string> load_xref(ByteView bytes);

// Skips an indirect object's `N G obj` header (each part only when present)
// and returns the position of the object body.
std::size_t skip_object_header(ByteView bytes, std::size_t pos);

}  // namespace zoror
