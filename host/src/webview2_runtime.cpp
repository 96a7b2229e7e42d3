/*
 * Turns whichever WebView2 entry point can be found into one callable with a single signature, so
 * the caller need not know where it came from. Each source loads a DLL, looks up one export and
 * wraps it in a lambda; a source that cannot deliver answers nullopt and the next is tried. The
 * error text is returned when both sources are empty. A DLL whose export was wrapped stays loaded,
 * because the callable holds a raw function pointer into it.
 */
#include "webview2_runtime.hpp"

#include <array>
#include <cwctype>
#include <optional>

#include "native_io/files.hpp"
#include "native_io/process.hpp"
#include "native_io/wide.hpp"

namespace zoror::host::webview2 {
namespace {

// The published loader's entry point.
using CreateWithOptions = HRESULT(STDMETHODCALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data,
                                                      ICoreWebView2EnvironmentOptions* options,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
// The installed runtime's own entry point, which the loader calls.
using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance, int runtime_kind, PCWSTR user_data,
                                                   IUnknown* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

constexpr wchar_t kClientKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr int kInstalledRuntime = 0;

std::optional<EnvironmentStarter> loader_beside_executable() {
    const std::wstring path = native_io::wide_of(native_io::join_path(native_io::executable_folder(), "WebView2Loader.dll"));
    // With this flag Windows looks for the DLL's own dependencies in the DLL's folder instead of
    // the executable's; it is meant for full paths.
    HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader) return std::nullopt;
    auto create = reinterpret_cast<CreateWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) return std::nullopt;
    return [create](const std::wstring& user_data, ICoreWebView2EnvironmentOptions* options,
                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        // The null browser folder leaves the choice of the installed runtime to the loader.
        return create(nullptr, user_data.c_str(), options, done);
    };
}

// "…\Application\120.0.2210.91" -> true when the last part reads as a.b.c.d.
bool ends_in_version(const std::wstring& folder) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // taken as the last part.
    const std::wstring last = folder.substr(folder.find_last_of(L"\\/") + 1);
    int dots = 0;
    bool digit_before = false;
    for (wchar_t c : last) {
        if (c == L'.') {
            if (!digit_before) return false;
            ++dots;
            digit_before = false;
        } else if (std::iswdigit(c)) {
            digit_before = true;
        } else {
            return false;
        }
    }
    // "120.0.2210.91" has three dots and ends on a digit. "120.0.2210." fails on the missing last
    // digit, and "120..2210.91" already returned false at its second dot.
    return dots == 3 && digit_before;
}

std::optional<std::wstring> recorded_runtime_folder(HKEY root) {
    std::array<wchar_t, 2048> folder{};
    // One character is held back from the size, so the zeroed array still ends in a terminator
    // when the value fills the rest.
    DWORD size = sizeof(folder) - sizeof(wchar_t);
    // The value is read from the 32-bit registry view, even by a 64-bit process. A missing key, a
    // value that is not text and one too long for the buffer all count as no runtime.
    if (RegGetValueW(root, kClientKey, L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, folder.data(),
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(folder.data());
    while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    if (text.empty() || !ends_in_version(text)) return std::nullopt;
    return text;
}

std::optional<EnvironmentStarter> installed_runtime() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        auto folder = recorded_runtime_folder(root);
        if (!folder) continue;
        // The DLL may lie under an EBWebView folder or directly under x64. A candidate that is
        // absent, does not load or lacks the export moves the search on to the next one, and then
        // to the user's registry root.
        for (const wchar_t* inside : {L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", L"\\x64\\EmbeddedBrowserWebView.dll"}) {
            const std::wstring path = *folder + inside;
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
            HMODULE client = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (!client) continue;
            auto create = reinterpret_cast<CreateInternal>(
                reinterpret_cast<void*>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
            if (!create) continue;
            return [create](const std::wstring& user_data, ICoreWebView2EnvironmentOptions* options,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
                return create(true, kInstalledRuntime, user_data.c_str(), options, done);
            };
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<EnvironmentStarter, std::string> find_runtime() {
    if (auto loader = loader_beside_executable()) return *loader;
    if (auto runtime = installed_runtime()) return *runtime;
    return std::unexpected(std::string(kRuntimeMissing));
}

}  // namespace zoror::host::webview2
