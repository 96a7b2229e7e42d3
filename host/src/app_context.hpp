// The fixed application configuration: identity, the one window, the content
// policy, what the page may call and the page assets. Built once at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"

namespace zoror::host {

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowDescription {
    std::string_view label;
    std::string_view entry;  // asset key of the page shown
    std::string_view title;
    int width = 0, height = 0;          // initial inner size, logical pixels
    int min_width = 0, min_height = 0;  // no maximum
    bool centered = true;
    bool decorations = false;
    bool resizable = true, minimizable = true, maximizable = true, closable = true;
    Rgba background;
    bool transparent = false;
    bool shadow = true;
    bool visible = true, focused = true, maximized = false, fullscreen = false;
    bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
    bool content_protected = false;
    bool file_drop = true;
    bool zoom_hotkeys = false, browser_extensions = false;
};

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    WindowDescription window;
    std::string content_policy;
    // The shell's own operations the page is granted; any other is refused.
    std::vector<std::string_view> shell_operations_allowed;
    AssetTable assets;
};

AppContext build_app_context();

// Builds the context on a short-lived thread with an 8 MiB stack and waits
// for it.
std::expected<AppContext, std::string> build_app_context_on_large_stack();

inline constexpr std::string_view kThreadFailure = "unable to create thread with 8MiB stack";

}  // namespace zoror::host
