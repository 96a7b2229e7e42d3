// Stream filters: FlateDecode (with predictors), LZWDecode, ASCII85Decode,
// ASCIIHexDecode and RunLengthDecode.
#pragma once

#include "object.hpp"

namespace zoror {

// Applies the dictionary's own Filter list (with DecodeParms) to the stored bytes.
std::expected<Bytes, std::string> decode_stream(const Dictionary& dict, ByteView data);

}  // namespace zoror
