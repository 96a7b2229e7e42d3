// The native commands the page calls through the shell's command bridge.
// The handler knows nothing of the GUI: window control and opening a web
// address reach the shell through ShellServices.
#pragma once

#include <expected>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "file_access.hpp"
#include "recent_files.hpp"

namespace zoror::host {

inline constexpr std::string_view kMainWindowLabel = "main";

class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual std::expected<void, std::string> minimize() = 0;
    virtual std::expected<bool, std::string> is_maximized() = 0;
    virtual std::expected<void, std::string> maximize() = 0;
    virtual std::expected<void, std::string> unmaximize() = 0;
    virtual std::expected<void, std::string> close() = 0;
};

class ShellServices {
public:
    virtual ~ShellServices() = default;
    // Null when no window carries the label.
    virtual ShellWindow* find_window(std::string_view label) = 0;
    // Hands the address to the user's default browser and returns at once.
    virtual std::expected<void, std::string> open_address(const std::string& url) = 0;
    // The paths the user has granted this run, and the one-time addresses.
    virtual FileAccess& file_access() = 0;
    // The reader's last files, kept between runs.
    virtual RecentFiles& recent_files() = 0;
};

// The answer of a command: the JSON text of its success value, or its error
// text (plain text, not JSON).
using CommandAnswer = std::expected<std::string, std::string>;

// Every file command accepts only granted paths (FileAccess) and fails with
// "未授权的路径: {path}" otherwise. kwSR_file_address and
// kwSR_file_write_address answer a one-time address ("/file/{token}",
// "/save/{token}") on the page's origin for reading or writing a granted file
// as plain bytes.
//
// kwSR_files_write_address {folder, names, sizes, replace} prepares writing
// several files into a granted folder as one operation. Unless `replace` is
// true and some names are taken, it answers {"existing": [names]} and
// nothing else; otherwise {"address": "/saveset/{token}"}, a one-time
// address whose request body (the files' bytes one after another) goes to
// write_file_set.
//
// The recent list: kwSR_recent_list {} answers [{"path", "exists"}] newest
// first; kwSR_recent_add {path} puts a path the user granted at its front;
// kwSR_recent_remove {path} takes one off; both answer the list.
// kwSR_recent_open {path} grants a listed path for reading only once it is
// still a regular file ("文件已不存在: {path}" otherwise), answering null; the
// page then reads it like a picked file.
//
// Runs the command called `name` with its named arguments (a JSON object).
// Empty when `name` is none of the commands, so the shell can answer it as a
// command that does not exist. Missing or mistyped arguments are refused
// before the command runs.
std::optional<CommandAnswer> handle_command(std::string_view name, const nlohmann::json& args,
                                            ShellServices& shell);

// Writes the set from a request body: all files or none.
std::expected<void, std::string> write_file_set(const FileSet& set, std::span<const std::uint8_t> body);

}  // namespace zoror::host
