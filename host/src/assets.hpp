// The page assets compiled into the executable, keyed by request path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zoror::host {

struct Asset {
    std::string_view key;  // "/index.html", "/assets/bridge.js", ...
    std::span<const std::uint8_t> bytes;
};

using AssetTable = std::vector<Asset>;

// Every packed asset, in packing order.
AssetTable packed_assets();

std::optional<Asset> find_asset(const AssetTable& table, std::string_view key);

// Chosen from the key's extension.
std::string_view content_type_for(std::string_view key);

}  // namespace zoror::host
