// Which files the page may have the host read or write: only paths the user
// picked in a dialog or dropped on the window in this run, and files inside a
// folder picked for a split. Also the one-time addresses under which a
// granted file's bytes travel to and from the page (instead of base64).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace zoror::host {

enum class Transfer { read, write };

class FileAccess {
public:
    void grant_file(const std::string& path);
    void grant_folder(const std::string& path);
    bool allows(const std::string& path) const;

    // A fresh unguessable token for one transfer of a granted path.
    std::string issue(const std::string& path, Transfer transfer);
    // The path of a token issued for `transfer`; the token is used up.
    std::optional<std::string> redeem(const std::string& token, Transfer transfer);

private:
    struct Ticket {
        std::string path;
        Transfer transfer;
    };
    std::set<std::string> files_;
    std::set<std::string> folders_;
    std::map<std::string, Ticket> tickets_;
};

// "未授权的路径: {path}"
std::string unauthorised_path(const std::string& path);

}  // namespace zoror::host
