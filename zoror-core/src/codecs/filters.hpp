// Stream filters: FlateDecode (with predictors), LZWDecode, ASCII85Decode,
// ASCIIHexDecode and RunLengthDecode.
#pragma once

#include "syntax/object.hpp"

namespace zoror {

// No stage of a stream decodes to more than this: past it decoding stops with
// "流解码后过大", so a small bomb can neither trap the module nor exhaust a host.
inline constexpr std::size_t kMaxDecodedStream = std::size_t{256} << 20;
inline constexpr const char* kDecodedTooLarge = "流解码后过大";

// Applies the dictionary's own Filter list (with DecodeParms) to the stored bytes.
std::expected<Bytes, std::string> decode_stream(const Dictionary& dict, ByteView data);

}  // namespace zoror
