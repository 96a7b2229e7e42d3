// Finding the WebView2 runtime the way its published loader does: a
// WebView2Loader.dll beside the executable when there is one, otherwise the
// installed runtime's folder recorded under its client key in the registry
// (machine-wide, then the user's), whose last part is its version.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "webview2_interfaces.hpp"

namespace zoror::host::webview2 {

// Starts creating an environment: user data folder, options, completion.
using EnvironmentStarter = std::function<HRESULT(const std::wstring& user_data, ICoreWebView2EnvironmentOptions* options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

inline constexpr std::string_view kRuntimeMissing = "the WebView2 runtime is not installed";

std::expected<EnvironmentStarter, std::string> find_runtime();

}  // namespace zoror::host::webview2
