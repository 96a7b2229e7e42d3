// Wall-clock seconds for expiry and rate limits. The test build can move the
// clock forward; the shipped service reads the system clock only.
#pragma once

#include <cstdint>

namespace account {

std::int64_t now_seconds();

}  // namespace account
