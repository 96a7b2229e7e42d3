// RC4 stream cipher, for the security handler's RC4 revisions.
#pragma once

#include "syntax/object.hpp"

namespace zoror {

// Encrypts or decrypts `data` in place (the same operation) with `key`
// (1 to 256 bytes; an empty key leaves the data unchanged).
void rc4(ByteView key, std::span<std::uint8_t> data);

}  // namespace zoror
