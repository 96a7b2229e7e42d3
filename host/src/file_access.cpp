/*
 * Keeps the granted paths and the outstanding one-time tokens in memory, under one mutex. Grants
 * are stored in resolved form and allows resolves the asked path the same way, so different
 * spellings of one file match. issue and issue_set record what they are given without consulting
 * the grants, so a caller asks allows first; redeeming erases the entry.
 */
#include "file_access.hpp"

#include <filesystem>
#include <random>

namespace zoror::host {
namespace {

namespace fs = std::filesystem;

// Symbolic links and "." / ".." are resolved, so one file has one name here.
std::string normal_form(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    // weakly_canonical also takes a path whose last parts do not exist yet, such as a file about
    // to be created.
    fs::path normal = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : normal.string();
}

std::string random_token() {
    std::random_device device;
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    // Each 32-bit word gives eight hex digits, lowest four bits first, so a token has 64
    // characters.
    for (int i = 0; i < 8; ++i) {
        std::uint32_t word = device();
        for (int k = 0; k < 8; ++k, word >>= 4) token += hex[word & 0xF];
    }
    return token;
}

}  // namespace

void FileAccess::grant_file(const std::string& path, Transfer transfer) {
    std::lock_guard lock(mutex_);
    (transfer == Transfer::read ? readable_ : writable_).insert(normal_form(path));
}

void FileAccess::grant_folder(const std::string& path) {
    std::lock_guard lock(mutex_);
    folders_.insert(normal_form(path));
}

bool FileAccess::allows(const std::string& path, Transfer transfer) const {
    std::lock_guard lock(mutex_);
    if (path.empty()) return false;
    const std::string normal = normal_form(path);
    // Folder grants count only for writing. With "/out" granted, "/out/a.pdf" has the parent
    // "/out" and passes, while "/out/sub/a.pdf" has "/out/sub" and needs a grant of its own.
    if (transfer == Transfer::read) return readable_.contains(normal);
    // A link inside the folder resolves to where it points, so it does not
    // count as inside.
    return writable_.contains(normal) || folders_.contains(fs::path(normal).parent_path().string());
}

std::string FileAccess::issue(const std::string& path, Transfer transfer) {
    std::lock_guard lock(mutex_);
    std::string token = random_token();
    tickets_[token] = Ticket{path, transfer};
    return token;
}

std::optional<std::string> FileAccess::redeem(const std::string& token, Transfer transfer) {
    std::lock_guard lock(mutex_);
    auto it = tickets_.find(token);
    // A token presented for the wrong direction is refused but stays stored for its own.
    if (it == tickets_.end() || it->second.transfer != transfer) return std::nullopt;
    std::string path = std::move(it->second.path);
    tickets_.erase(it);
    return path;
}

std::string FileAccess::issue_set(FileSet set) {
    std::lock_guard lock(mutex_);
    std::string token = random_token();
    set_tickets_[token] = std::move(set);
    return token;
}

std::optional<FileSet> FileAccess::redeem_set(const std::string& token) {
    std::lock_guard lock(mutex_);
    auto it = set_tickets_.find(token);
    if (it == set_tickets_.end()) return std::nullopt;
    FileSet set = std::move(it->second);
    set_tickets_.erase(it);
    return set;
}

std::string unauthorised_path(const std::string& path) { return "未授权的路径: " + path; }

}  // namespace zoror::host
