// DEFLATE decoder used by FlateDecode.
#pragma once

#include "object.hpp"

namespace zoror {

// Decodes a raw DEFLATE bit stream (no zlib header) up to and including its
// final block; bytes after the final block are ignored. Back-references may
// reach anywhere into the output produced so far.
std::expected<Bytes, std::string> inflate_raw(ByteView data);

}  // namespace zoror
