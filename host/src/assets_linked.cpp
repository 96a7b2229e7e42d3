// Linux: the assets are linked in by the generated assembly table
// (cmake/pack_assets.cmake).
#include "assets.hpp"

namespace {

// Laid out by the generated assembly table.
struct PackedAsset {
    const char* key;
    const std::uint8_t* data;
    std::uint64_t size;
};

}  // namespace

extern "C" const PackedAsset zoror_asset_table[];
extern "C" const std::uint64_t zoror_asset_count;

namespace zoror::host {

AssetTable packed_assets() {
    AssetTable table;
    table.reserve(zoror_asset_count);
    for (std::uint64_t i = 0; i < zoror_asset_count; ++i) {
        const auto& packed = zoror_asset_table[i];
        table.push_back({packed.key, {packed.data, static_cast<std::size_t>(packed.size)}});
    }
    return table;
}

}  // namespace zoror::host
