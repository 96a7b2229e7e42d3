// The desktop web-view shell: one frameless window whose client area is the
// page served from the asset table, a command bridge from page script to
// native code with promise semantics, native file dialogs, and the event
// loop. Backends implement this interface (shell_gtk.cpp on Linux).
//
// Bridge protocol (the page side is web/_bridge.js): page script calls
//   window.webkit.messageHandlers.kw.postMessage(JSON.stringify({cmd, args}))
// and gets a promise of the JSON text of the success value, or a rejection
// carrying the error text. `cmd` is a program command (kwSR_*), a dialog
// (dialog_open, dialog_save, dialog_message) or one of the shell's own
// operations (shell_operations.hpp), which are checked against the
// context's permissions.
//
// Files dropped on the window reach the page as a window event
//   "kw-file-drop" with detail {paths: [text...], x, y}
// (x and y in page pixels), since the shell takes file drops itself.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_context.hpp"
#include "commands.hpp"

namespace zoror::host {

using CommandHandler = std::function<std::optional<CommandAnswer>(
    std::string_view name, const nlohmann::json& args, ShellServices& shell)>;

class Shell {
public:
    virtual ~Shell() = default;
    // Native open, save and message dialogs for the page; page alerts and
    // confirmations become native message boxes.
    virtual void register_dialogs() = 0;
    virtual void register_command_handler(CommandHandler handler) = 0;
    // Opens the window and runs the event loop until the window is closed.
    virtual std::expected<void, std::string> run(const AppContext& context) = 0;
};

std::unique_ptr<Shell> make_shell();

}  // namespace zoror::host
