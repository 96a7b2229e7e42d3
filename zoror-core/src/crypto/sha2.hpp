// SHA-256, SHA-384 and SHA-512 digests, for the AES-256 security handler.
#pragma once

#include <array>

#include "syntax/object.hpp"

namespace zoror {

std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 48> sha384(ByteView data);
std::array<std::uint8_t, 64> sha512(ByteView data);

}  // namespace zoror
