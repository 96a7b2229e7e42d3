/*
 * Looks up packed page assets by exact request path and picks a content type from the path's
 * ending.
 */
#include "assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zoror::host {

std::optional<Asset> find_asset(const AssetTable& table, std::string_view key) {
    // Linear search, so the first entry with an equal key wins; the returned copy still views the
    // table entry's bytes.
    auto it = std::ranges::find(table, key, &Asset::key);
    if (it == table.end()) return std::nullopt;
    return *it;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".png", "image/png"},
        {".pdf", "application/pdf"},
        {".svg", "image/svg+xml"},
        {".ttf", "font/ttf"},
    }};
    // The match is case-sensitive: "/A.PNG" falls through to the generic binary type.
    for (const auto& [extension, type] : kTypes)
        if (key.ends_with(extension)) return type;
    return "application/octet-stream";
}

}  // namespace zoror::host
