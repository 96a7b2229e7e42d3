// DEFLATE decoder used by FlateDecode.
#pragma once

#include "syntax/object.hpp"

namespace zoror {

// Decodes a raw DEFLATE bit stream (no zlib header) up to and including its
// final block; bytes after the final block are ignored. Back-references may
// reach anywhere into the output produced so far.
// Output past `limit` bytes stops decoding with "流解码后过大".
std::expected<Bytes, std::string> inflate_raw(ByteView data, std::size_t limit);

}  // namespace zoror
