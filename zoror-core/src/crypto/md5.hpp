// MD5 digest, used only by the standard security handler's older revisions.
#pragma once

#include <array>

#include "syntax/object.hpp"

namespace zoror {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5(ByteView data);

}  // namespace zoror
