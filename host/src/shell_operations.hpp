// Names of the shell's own operations that page script can ask for through
// the bridge, beside the program's commands and the dialogs.
#pragma once

#include <string_view>

namespace zoror::host::shell_op {

inline constexpr std::string_view kStartDrag = "shell_window_start_drag";
inline constexpr std::string_view kToggleMaximize = "shell_window_toggle_maximize";
inline constexpr std::string_view kIsMaximized = "shell_window_is_maximized";
inline constexpr std::string_view kMinimize = "shell_window_minimize";
inline constexpr std::string_view kMaximize = "shell_window_maximize";
inline constexpr std::string_view kClose = "shell_window_close";

inline constexpr std::string_view kDialogOpen = "dialog_open";
inline constexpr std::string_view kDialogSave = "dialog_save";
inline constexpr std::string_view kDialogMessage = "dialog_message";

}  // namespace zoror::host::shell_op
