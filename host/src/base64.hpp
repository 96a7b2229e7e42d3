// Standard base64 (RFC 4648 alphabet, "=" padding) for moving whole files
// across the page bridge.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zoror::host {

// Padded to a multiple of four characters, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Carriage returns, line feeds and "=" are skipped wherever they stand; any
// other character outside the alphabet is refused.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

inline constexpr std::string_view kBase64BadCharacter = "数据包含非 base64 字符";

}  // namespace zoror::host
