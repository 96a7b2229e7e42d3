/*
 * Keeps the recent list in memory and mirrors it to a JSON array of strings. Every public method
 * calls load first, which reads the store once; add and remove then write the whole list back
 * through replace_file. Loading before changing matters, since save would otherwise overwrite
 * stored paths that were never read.
 */
#include "recent_files.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "file_io.hpp"

namespace zoror::host {

namespace {
// The file library takes UTF-8 paths on every system.
std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
}  // namespace

RecentFiles::RecentFiles(std::filesystem::path store) : store_(std::move(store)) {}

// A missing or unreadable store is an empty list: it is only a convenience.
void RecentFiles::load() {
    if (loaded_) return;
    // Set before reading, so a failed read is not tried again and the list simply starts empty.
    loaded_ = true;
    if (store_.empty()) return;
    auto bytes = read_whole_file(utf8_path(store_));
    if (!bytes) return;
    // With exceptions turned off, malformed text yields a discarded value, which the array check
    // below rejects.
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!json.is_array()) return;
    for (const auto& item : json) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) continue;
        if (paths_.size() == kLimit) break;
        if (std::ranges::find(paths_, item.get<std::string>()) == paths_.end()) paths_.push_back(item.get<std::string>());
    }
}

void RecentFiles::save() const {
    if (store_.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(store_.parent_path(), error);
    // The replace handler substitutes bytes that are not valid UTF-8, where the default would
    // throw.
    const std::string text = nlohmann::json(paths_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Failing to remember is not worth an error in the reader.
    (void)replace_file(utf8_path(store_), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

const std::vector<std::string>& RecentFiles::paths() {
    load();
    return paths_;
}

bool RecentFiles::contains(const std::string& path) {
    load();
    return std::ranges::find(paths_, path) != paths_.end();
}

void RecentFiles::add(const std::string& path) {
    load();
    // Erasing first keeps each path unique: adding "a" to ["b", "a"] gives ["a", "b"].
    std::erase(paths_, path);
    paths_.insert(paths_.begin(), path);
    if (paths_.size() > kLimit) paths_.resize(kLimit);
    save();
}

void RecentFiles::remove(const std::string& path) {
    load();
    if (std::erase(paths_, path) > 0) save();
}

}  // namespace zoror::host
