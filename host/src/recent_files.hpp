// The files the reader opened last, newest first, kept between runs in one
// small JSON file (paths only: no file content is stored). A path gets on the
// list only once the user has picked or dropped it; reopening one grants it
// for reading only, after checking that it is still a file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zoror::host {

class RecentFiles {
public:
    static constexpr std::size_t kLimit = 10;

    // store: the JSON file; empty keeps the list for this run only.
    explicit RecentFiles(std::filesystem::path store);

    const std::vector<std::string>& paths();
    bool contains(const std::string& path);
    // To the front (once), the oldest beyond kLimit dropped; saved at once.
    void add(const std::string& path);
    void remove(const std::string& path);

private:
    void load();
    void save() const;

    std::filesystem::path store_;
    bool loaded_ = false;
    std::vector<std::string> paths_;
};

}  // namespace zoror::host
