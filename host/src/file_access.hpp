// Which files the page may have the host read or write, each in one
// direction only: what the user picked to open or dropped on the window may
// be read, a path named in a save dialog may be written, and a folder picked
// for outputs takes new files directly inside it (nothing in it is read, and
// nothing beneath it is reached). Also the one-time addresses under which a
// granted file's bytes travel to and from the page (instead of base64).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_io.hpp"

namespace zoror::host {

enum class Transfer { read, write };

// Files to be written into a granted folder as one operation: the request
// body holds their bytes one after another, sizes[i] bytes for names[i].
struct FileSet {
    std::string folder;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    Existing existing = Existing::refuse;
};

class FileAccess {
public:
    void grant_file(const std::string& path, Transfer transfer);
    void grant_folder(const std::string& path);
    bool allows(const std::string& path, Transfer transfer) const;

    // A fresh unguessable token for one transfer of a granted path.
    std::string issue(const std::string& path, Transfer transfer);
    // The path of a token issued for `transfer`; the token is used up.
    std::optional<std::string> redeem(const std::string& token, Transfer transfer);
    // The same for writing a set of files.
    std::string issue_set(FileSet set);
    std::optional<FileSet> redeem_set(const std::string& token);

private:
    mutable std::mutex mutex_;  // commands that work on files ask from threads of their own
    struct Ticket {
        std::string path;
        Transfer transfer;
    };
    std::set<std::string> readable_;
    std::set<std::string> writable_;
    std::set<std::string> folders_;
    std::map<std::string, Ticket> tickets_;
    std::map<std::string, FileSet> set_tickets_;
};

// "未授权的路径: {path}"
std::string unauthorised_path(const std::string& path);

}  // namespace zoror::host
