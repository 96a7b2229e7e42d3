// The shell over Win32 and the WebView2 runtime: the frameless window, the
// private scheme "zoror://app" serving the asset table and the one-time file
// addresses, the command bridge over web messages, the dialogs and file drops.
//
// Bridge transport here (web/_bridge.js picks it when chrome.webview is
// present): the page posts {id, text} where text is the same JSON
// {cmd, args} as on Linux; the shell answers {id, ok: true, value: JSON text}
// or {id, ok: false, error: text}. A drop posts {drop: {x, y}} with the
// dropped files as the message's additional objects.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include "webview2_interfaces.hpp"

#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "native_io/wide.hpp"
#include "recent_files.hpp"
#include "shell.hpp"
#include "shell_operations.hpp"
#include "webview2_runtime.hpp"

namespace zoror::host {
namespace {

namespace wv = webview2;
using Json = nlohmann::json;
using native_io::utf8_of;
using native_io::wide_of;

// Origin of the packed page, without a trailing slash. The allowed-origin list, the resource
// filter, the first address and the origin check are built from it. The scheme name is spelled
// again in get_SchemeName and has to change together with it.
constexpr char kOrigin[] = "zoror://app";
constexpr wchar_t kWindowClass[] = L"TamsikPDFWindow";

// Injected before the page's own scripts: drags the window by the region the
// page declares with data-drag-region (its buttons and links excepted),
// toggles maximise on a double click there, and hands files dropped on the
// page to the shell with the drop point.
constexpr wchar_t kClientScript[] = LR"JS((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.top !== window) return;
  const send = (cmd, args) => webview.postMessage({ id: 0, text: JSON.stringify({ cmd, args: args || {} }) });
  const NO_DRAG = 'button, a, input, select, textarea, [data-no-drag]';
  const inDragRegion = (t) =>
    t instanceof Element && t.closest('[data-drag-region]') !== null && t.closest(NO_DRAG) === null;
  addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.detail === 1 && inDragRegion(e.target)) send('shell_window_start_drag');
  }, true);
  addEventListener('dblclick', (e) => {
    if (e.button === 0 && inDragRegion(e.target)) send('shell_window_toggle_maximize');
  }, true);
  addEventListener('drop', (e) => {
    const files = e.dataTransfer && e.dataTransfer.files;
    if (files && files.length && webview.postMessageWithAdditionalObjects)
      webview.postMessageWithAdditionalObjects({ drop: { x: e.clientX, y: e.clientY } }, files);
  }, true);
})();)JS";

// Writes compact single-line JSON. Bytes that are not valid UTF-8, which a file name or an error
// text may carry, become the replacement character, where the library's default handler would
// throw. Non-ASCII text is left unescaped.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A string the runtime allocated, freed when it goes.
struct RuntimeString {
    // Pass &value to a getter that allocates its result. The destructor also runs when the getter
    // failed, since CoTaskMemFree ignores null, and utf8() then yields an empty string.
    LPWSTR value = nullptr;
    ~RuntimeString() { CoTaskMemFree(value); }
    std::string utf8() const { return value ? utf8_of(value) : std::string(); }
};

// Releases a COM interface when it goes.
template <typename Interface>
struct Ref {
    // Meant to be handed as &value to calls that return an owned reference. Such a call overwrites
    // the pointer without releasing what was there, so the Ref has to be empty first. A borrowed
    // pointer stored here needs its own AddRef, as on_environment and on_controller do.
    Interface* value = nullptr;
    Ref() = default;
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would release it twice.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    // Gives the reference up early. run() uses this to fix the order in which the web view's
    // objects go, and a second call does nothing.
    void reset() {
        if (value) value->Release();
        value = nullptr;
    }
    Interface* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

// Copies text into memory from the COM task allocator, because the runtime frees strings it
// receives from a getter with CoTaskMemFree. The extra element is the terminating zero: "zoror"
// takes 6 wide characters, 12 bytes. Returns null when allocation fails, and the getters below
// turn that into E_OUTOFMEMORY.
LPWSTR runtime_copy(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

// ---- COM objects the runtime calls back ------------------------------------------

// One handler interface implemented by a function.
template <typename Interface, typename... Args>
class Callback final : public Interface {
public:
    // The object starts with one reference, owned by whoever wrote new. The creator passes it to
    // the runtime, which takes its own reference, and then calls Release, so the object lives as
    // long as the runtime keeps it. iid is the one interface answered besides IUnknown and must be
    // the identifier of Interface.
    Callback(const GUID& iid, std::function<HRESULT(Args...)> run) : iid_(iid), run_(std::move(run)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Pointers among the arguments are borrowed for the length of the call. A function that wants
    // to keep one has to AddRef it.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return run_(args...); }

private:
    GUID iid_;
    std::function<HRESULT(Args...)> run_;
    std::atomic<ULONG> refs_{1};
};

// The private scheme: secure, with an authority ("zoror://app/..."), reachable
// from the page's own origin only.
class SchemeRegistration final : public wv::ICoreWebView2CustomSchemeRegistration {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, wv::kIID_CustomSchemeRegistration)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // The bare scheme, without "://", has to match the start of kOrigin, otherwise the page's
    // address would belong to a scheme the runtime does not know.
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_out(L"zoror", name); }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override { return set_out(secure, TRUE); }
    // The registration is fixed: the setters report success and change nothing, here and in
    // EnvironmentOptions.
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    // Hands out an array of one origin. The array and the string in it are separate task
    // allocations, and both pass to the caller.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (!count || !origins) return E_POINTER;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        if (!*origins) return E_OUTOFMEMORY;
        (*origins)[0] = runtime_copy(wide_of(kOrigin));
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return set_out(value, TRUE); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

private:
    // Shared shape of the string getters: a null out pointer is E_POINTER, a failed copy is
    // E_OUTOFMEMORY, and otherwise the caller owns the string.
    static HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = runtime_copy(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT set_out(BOOL* out, BOOL value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    std::atomic<ULONG> refs_{1};
};

// The environment's options: the runtime's defaults and the private scheme.
class EnvironmentOptions final : public wv::ICoreWebView2EnvironmentOptions,
                                 public wv::ICoreWebView2EnvironmentOptions4 {
public:
    // The initial reference of the new registration belongs to this object and is given back in
    // the destructor. The runtime gets further references through GetCustomSchemeRegistrations, so
    // the registration may outlive the options.
    EnvironmentOptions() : scheme_(new SchemeRegistration) {}
    ~EnvironmentOptions() { scheme_->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The two base interfaces are separate subobjects with separate method tables, so the cast
        // decides which one the caller can use. IUnknown is answered through the first base every
        // time, because COM compares objects by that pointer and it must not vary.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, wv::kIID_EnvironmentOptions))
            *out = static_cast<wv::ICoreWebView2EnvironmentOptions*>(this);
        else if (IsEqualIID(iid, wv::kIID_EnvironmentOptions4))
            *out = static_cast<wv::ICoreWebView2EnvironmentOptions4*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // One override serves both bases, so references taken through either interface share a single
    // count.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // An empty string stands for "nothing specified", which leaves the choice to the runtime. The
    // same holds for the language.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
    // The oldest runtime with custom scheme registrations.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = runtime_copy(L"101.0.1210.39");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
    // The runtime asks for this through the second interface while it creates the environment.
    // That makes it the only moment to declare the scheme; it cannot be added to an environment
    // that already runs.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, wv::ICoreWebView2CustomSchemeRegistration*** schemes) override {
        if (!count || !schemes) return E_POINTER;
        *schemes = static_cast<wv::ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
        if (!*schemes) return E_OUTOFMEMORY;
        // The caller releases the elements and frees the array, so the element needs a reference
        // beyond the one scheme_ holds.
        scheme_->AddRef();
        (*schemes)[0] = scheme_;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, wv::ICoreWebView2CustomSchemeRegistration**) override {
        return S_OK;
    }

private:
    static HRESULT empty(LPWSTR* value) {
        if (!value) return E_POINTER;
        *value = runtime_copy(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    SchemeRegistration* scheme_;
    std::atomic<ULONG> refs_{1};
};

// ---- dialogs -----------------------------------------------------------------

std::string text_field(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "PDF 文件" with extensions ["pdf"] -> "*.pdf" (the dialog ignores case).
void set_filters(IFileDialog* dialog, const Json& args) {
    auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return;
    // The filter specs built below hold bare pointers into these strings. They are therefore made
    // in a second loop, after both vectors have stopped growing, since a reallocation could move
    // the characters of short strings.
    std::vector<std::wstring> names, patterns;
    for (const auto& entry : *it) {
        if (!entry.is_object()) continue;
        // Joins the extensions in the dialog's own syntax: ["pdf", "png"] gives "*.pdf;*.png". An
        // entry without usable extensions keeps its name and matches everything through "*.*".
        std::wstring pattern;
        auto extensions = entry.find("extensions");
        if (extensions != entry.end() && extensions->is_array())
            for (const auto& extension : *extensions)
                if (extension.is_string()) pattern += (pattern.empty() ? L"*." : L";*.") + wide_of(extension.get<std::string>());
        names.push_back(wide_of(entry.value("name", std::string())));
        patterns.push_back(pattern.empty() ? L"*.*" : pattern);
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
    // With no usable entry the dialog is left without a type list. SetFileTypes is called while
    // the strings are still alive.
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
}

// File system path of a picked item as UTF-8, or nothing for an item that has no such path. The
// string comes from the task allocator and is freed after conversion.
std::optional<std::string> item_path(IShellItem* item) {
    LPWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
    std::string utf8 = utf8_of(path);
    CoTaskMemFree(path);
    return utf8;
}

// Open (files, or a folder with "directory": true) and save dialogs; what the
// user picks is granted to the page. Null when cancelled.
Json show_file_dialog(HWND owner, bool save, const Json& args, FileAccess& access) {
    // The modes exclude one another in this order: save wins over directory, and directory wins
    // over multiple. A request with both "directory" and "multiple" therefore picks one folder and
    // returns one path.
    const bool folder = !save && args.value("directory", false);
    const bool multiple = !save && !folder && args.value("multiple", false);
    Ref<IFileDialog> dialog;
    if (FAILED(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                save ? IID_IFileSaveDialog : IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog.value))))
        return nullptr;
    // The dialog's default options are read first and extended, so its other defaults stay on.
    // FOS_FORCEFILESYSTEM keeps the choice to items with a real path, which item_path needs, and
    // FOS_NOCHANGEDIR keeps the process's working directory where it was.
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (save) options |= FOS_OVERWRITEPROMPT;
    if (folder) options |= FOS_PICKFOLDERS;
    if (multiple) options |= FOS_ALLOWMULTISELECT;
    dialog->SetOptions(options);
    // A folder picker has no file types to choose from.
    if (!folder) set_filters(dialog.value, args);
    if (auto title = text_field(args, "title"); !title.empty()) dialog->SetTitle(wide_of(title).c_str());
    if (save) {
        // Splits the proposed path into a name and a starting folder: "C:\docs\a.pdf" offers
        // "a.pdf" in "C:\docs", while a bare "a.pdf" sets the name alone. If the folder cannot be
        // resolved, for instance because it does not exist, the dialog opens where it would have
        // by itself.
        const std::filesystem::path default_path = to_path(text_field(args, "defaultPath"));
        if (default_path.has_filename()) dialog->SetFileName(default_path.filename().wstring().c_str());
        Ref<IShellItem> start;
        if (default_path.has_parent_path() &&
            SUCCEEDED(SHCreateItemFromParsingName(default_path.parent_path().wstring().c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(&start.value))))
            dialog->SetFolder(start.value);
    }
    // Show runs its own message loop and returns after the user has decided, so the window keeps
    // handling messages meanwhile. The page's request is answered after that.
    if (FAILED(dialog->Show(owner))) return nullptr;  // cancelled

    Json paths = Json::array();
    if (multiple) {
        // Several results can be read through the open dialog's interface alone, hence the query.
        // multiple is never set for a save dialog, so the object supports it.
        Ref<IFileOpenDialog> open;
        Ref<IShellItemArray> items;
        DWORD count = 0;
        if (SUCCEEDED(dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&open.value))) &&
            SUCCEEDED(open->GetResults(&items.value)) && SUCCEEDED(items->GetCount(&count)))
            for (DWORD i = 0; i < count; ++i) {
                // Declared inside the loop so that each item is released before the next one is
                // fetched into an empty Ref.
                Ref<IShellItem> item;
                if (FAILED(items->GetItemAt(i, &item.value))) continue;
                if (auto path = item_path(item.value)) paths.push_back(*path);
            }
    } else {
        Ref<IShellItem> item;
        if (SUCCEEDED(dialog->GetResult(&item.value)))
            if (auto path = item_path(item.value)) paths.push_back(*path);
    }
    // The grant follows the kind of dialog: a folder as a whole, a save target for writing, an
    // opened file for reading. It happens before the paths go back, so the page can use them as
    // soon as it has the answer.
    for (const auto& path : paths) {
        if (folder) access.grant_folder(path.get<std::string>());
        else access.grant_file(path.get<std::string>(), save ? Transfer::write : Transfer::read);
    }
    // The shape of the answer depends on the request: with multiple it is an array, even for one
    // file, and otherwise a single string or null.
    if (multiple) return paths;
    return paths.empty() ? Json(nullptr) : paths[0];
}

// Blocks until the user presses OK. A missing or unknown kind shows the information icon.
void show_message_box(HWND owner, const Json& args) {
    const std::string kind = text_field(args, "kind");
    const UINT icon = kind == "warning" ? MB_ICONWARNING : kind == "error" ? MB_ICONERROR : MB_ICONINFORMATION;
    MessageBoxW(owner, wide_of(text_field(args, "message")).c_str(), wide_of(text_field(args, "title")).c_str(),
                MB_OK | icon);
}

// ---- the window ----------------------------------------------------------------

class Win32Window final : public ShellWindow {
public:
    HWND handle = nullptr;
    std::expected<void, std::string> minimize() override { return show(SW_MINIMIZE); }
    std::expected<bool, std::string> is_maximized() override { return IsZoomed(handle) != FALSE; }
    std::expected<void, std::string> maximize() override { return show(SW_MAXIMIZE); }
    std::expected<void, std::string> unmaximize() override { return show(SW_RESTORE); }
    // The request is posted, not sent, so the call returns before the window is destroyed and the
    // command that asked for it can still be answered.
    std::expected<void, std::string> close() override {
        if (!PostMessageW(handle, WM_CLOSE, 0, 0)) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
        return {};
    }

private:
    // ShowWindow returns whether the window was visible before, not whether the call worked, so
    // there is no failure to report.
    std::expected<void, std::string> show(int how) {
        ShowWindow(handle, how);
        return {};
    }
};

// Converts a length given for 96 dpi to the pixels of a given dpi, rounded to the nearest: 1200 at
// 144 dpi becomes 1200 * 144 / 96 = 1800.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// The user's local application data folder for the runtime's profile: the
// runtime's default (beside the executable) is not writable under Program Files.
std::wstring user_data_folder(std::string_view identifier) {
    PWSTR base = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base))) folder = base;
    // The buffer has to be freed whether or not the lookup succeeded; null is accepted.
    CoTaskMemFree(base);
    return folder + L"\\" + wide_of(identifier);
}

// run() drives the whole life of this object. It stores the context, creates the window and asks
// for an environment; on_environment and on_controller then arrive through the message loop and
// end in the first navigation. From there on_resource serves what the page loads and
// on_web_message carries its commands. Handlers are registered with a bare this, so the shell must
// outlive the web view, which run() ensures by releasing the view before it returns.
class WebView2Shell final : public Shell, public ShellServices {
public:
    // Without this call the three dialog commands are answered as unknown. Like the command
    // handler, it has to be set before run(), which does not return until the window has closed.
    void register_dialogs() override { dialogs_ = true; }
    void register_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
    std::expected<void, std::string> run(const AppContext& context) override;

    // Null before run() has created the window, after the window has gone at the end of run(), and
    // for a label other than that of the one window.
    ShellWindow* find_window(std::string_view label) override {
        return window_.handle && context_ && label == context_->window.label ? &window_ : nullptr;
    }
    std::expected<void, std::string> open_address(const std::string& url) override {
        // The address is one parameter of the shell's open verb: no command line is built.
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(window_.handle, L"open", wide_of(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success as a value above 32; the handle type of its result is a
        // leftover of its interface and refers to nothing.
        if (result <= 32) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
        return {};
    }
    FileAccess& file_access() override { return access_; }

    // Kept beside the web view's profile in the local application data folder.
    RecentFiles& recent_files() override {
        // Created on first use because the path needs the identifier from the context, which is
        // set by run(). Calling this before run() would dereference a null context_.
        if (!recent_) recent_.emplace(std::filesystem::path(user_data_folder(context_->identifier)) / L"recent.json");
        return *recent_;
    }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    std::expected<void, std::string> create_window();
    HRESULT on_environment(HRESULT result, wv::ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, wv::ICoreWebView2Controller* controller);
    void configure_view();
    void fit_view();
    void fail(std::string why);
    HRESULT on_web_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource(wv::ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_navigation(wv::ICoreWebView2NavigationStartingEventArgs* args);
    std::expected<std::string, std::string> dispatch(const std::string& text);
    std::expected<std::string, std::string> run_shell_operation(std::string_view name);
    void hand_over_drop(wv::ICoreWebView2WebMessageReceivedEventArgs* args, const Json& at);
    void respond(wv::ICoreWebView2WebResourceRequestedEventArgs* args, int status, const std::string& headers,
                 std::span<const std::uint8_t> body);

    // Borrowed from the caller of run(), so the context has to stay alive and unchanged while the
    // window is open.
    const AppContext* context_ = nullptr;
    bool dialogs_ = false;
    CommandHandler handler_;
    FileAccess access_;
    std::optional<RecentFiles> recent_;  // used on the window's thread only
    Win32Window window_;
    // Filled one after another: the environment creates the controller, and the controller gives
    // the view. Each is null until its step has succeeded, which is why the window's messages test
    // controller_ before using it.
    Ref<wv::ICoreWebView2Environment> environment_;
    Ref<wv::ICoreWebView2Controller> controller_;
    Ref<wv::ICoreWebView2> view_;
    // The reason the start failed, kept until the message loop has ended and run() can return it.
    std::optional<std::string> failure_;
};

LRESULT CALLBACK WebView2Shell::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The shell's pointer travels as the last argument of CreateWindowExW and is stored with the
    // window here. The handle is set at the same time because on_message works with window_.handle
    // and gets messages before CreateWindowExW has returned.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<WebView2Shell*>(create->lpCreateParams)->window_.handle = window;
    }
    // Messages that arrive before WM_NCCREATE, such as the first WM_GETMINMAXINFO, find no pointer
    // yet and take the default path.
    auto* shell = reinterpret_cast<WebView2Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return shell ? shell->on_message(message, wparam, lparam) : DefWindowProcW(window, message, wparam, lparam);
}

LRESULT WebView2Shell::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = window_.handle;
    switch (message) {
    case WM_NCCALCSIZE:
        // No caption: the client area reaches the top edge; the side and
        // bottom resize borders stay. Maximised, the top keeps off screen.
        if (wparam) {
            auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
            // The default procedure would cut a caption and a top border off the rectangle. Its
            // result is kept for the left, right and bottom, and the top is put back to the saved
            // value. A maximised window extends past the screen by its frame, so the top is then
            // moved down by that much: a frame of 4 and a padding of 4 give 8 pixels.
            const LONG top = sizes->rgrc[0].top;
            DefWindowProcW(window, message, wparam, lparam);
            sizes->rgrc[0].top = top + (IsZoomed(window) ? GetSystemMetricsForDpi(SM_CYFRAME, GetDpiForWindow(window)) +
                                                              GetSystemMetricsForDpi(SM_CXPADDEDBORDER, GetDpiForWindow(window))
                                                        : 0);
            return 0;
        }
        break;
    case WM_GETMINMAXINFO: {
        const UINT dpi = GetDpiForWindow(window);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        // The limits are given for the page, while Windows expects the size of the whole window.
        // The width therefore adds the left and right borders, the height the bottom one alone,
        // since WM_NCCALCSIZE removed the top. With a minimum width of 800 at 144 dpi and a frame
        // of 12 that is 1200 + 24 = 1224.
        const int frame = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
        if (context_) {
            info->ptMinTrackSize.x = scaled(context_->window.min_width, dpi) + 2 * frame;
            info->ptMinTrackSize.y = scaled(context_->window.min_height, dpi) + frame;
        }
        return 0;
    }
    case WM_SIZE:
        // Also runs while the window is being created, before there is a controller; fit_view then
        // does nothing, and on_controller makes up for it.
        fit_view();
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        // The view places its popups, such as drop-down lists, by screen position and does not
        // notice by itself that its parent has moved. Default handling still follows.
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        break;
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        // Windows proposes a rectangle that keeps the apparent size on the new monitor. Taking it
        // over changes the window's size, and the resulting WM_SIZE fits the view.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DESTROY:
        // The view is closed while its parent window still exists. The interface references
        // themselves are released after the message loop that PostQuitMessage ends.
        if (controller_) controller_->Close();
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Registers the window class and opens the centred window. run() calls it before the runtime is
// asked for an environment, since the controller needs the window as its parent. The class name
// can be registered once per process, so a second call would fail.
std::expected<void, std::string> WebView2Shell::create_window() {
    const WindowDescription& description = context_->window;
    const auto& colour = description.background;
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    // Icon number 1 of the executable's resources. If there is none, the handle is null and
    // Windows uses its default icon.
    type.hIcon = LoadIconW(type.hInstance, MAKEINTRESOURCEW(1));
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    // Shown until the page has painted: the page's own background colour.
    type.hbrBackground = CreateSolidBrush(RGB(colour.red, colour.green, colour.blue));
    type.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&type)) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));

    const UINT dpi = GetDpiForSystem();
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Sizes are scaled by the system dpi, as no window exists yet whose monitor could be asked.
    // The window is centred in the work area, which leaves out the taskbar: 1920 wide with a
    // window of 1200 gives an offset of 360. If the window is larger than the area, the offset is
    // held at 0 so that its top left corner stays visible.
    const int width = scaled(description.width, dpi), height = scaled(description.height, dpi);
    const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
    // this arrives in window_procedure as lpCreateParams. WS_OVERLAPPEDWINDOW is kept although no
    // caption is drawn, because resizing, snapping and the maximise and minimise animations depend
    // on its styles.
    HWND window = CreateWindowExW(0, kWindowClass, wide_of(description.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, width,
                                  height, nullptr, nullptr, type.hInstance, this);
    if (!window) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    // The shadow of a framed window, without the frame.
    const MARGINS shadow{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(window, &shadow);
    // Makes Windows compute the frame again, which sends WM_NCCALCSIZE, without moving, resizing
    // or reordering the window.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    if (description.visible) {
        ShowWindow(window, SW_SHOWNORMAL);
        SetForegroundWindow(window);
    }
    return {};
}

// Ends the start with a reason. The first reason is kept, as later ones tend to be its
// consequences. Destroying the window leads through WM_DESTROY to the quit message, so run()
// leaves its loop in the usual way and then returns failure_. This also works before the loop has
// started, because the quit message waits in the queue.
void WebView2Shell::fail(std::string why) {
    if (!failure_) failure_ = std::move(why);
    if (window_.handle) DestroyWindow(window_.handle);
    else PostQuitMessage(1);
}

// Called from the message loop once the runtime has started or given up. Failures go through
// fail(), and the result is S_OK either way, since the runtime has no use for an error from this
// handler.
HRESULT WebView2Shell::on_environment(HRESULT result, wv::ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        fail("cannot start the WebView2 runtime (error " + std::to_string(static_cast<long>(result)) + ")");
        return S_OK;
    }
    // The argument is borrowed for this call, so a reference is taken before it is stored; the Ref
    // releases it at the end of run().
    environment->AddRef();
    environment_.value = environment;
    auto* done = new Callback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                              wv::ICoreWebView2Controller*>(
        wv::kIID_ControllerCompletedHandler,
        [this](HRESULT created, wv::ICoreWebView2Controller* controller) { return on_controller(created, controller); });
    const HRESULT started = environment->CreateCoreWebView2Controller(window_.handle, done);
    // Gives up the creator's reference. If creation was started the runtime holds its own, and if
    // not the handler is deleted here.
    done->Release();
    if (FAILED(started)) fail("cannot create the web view");
    return S_OK;
}

HRESULT WebView2Shell::on_controller(HRESULT result, wv::ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        fail("cannot create the web view");
        return S_OK;
    }
    controller->AddRef();
    controller_.value = controller;
    // The getter returns an owned reference straight into view_, so no AddRef is needed, unlike
    // for the controller above.
    if (FAILED(controller->get_CoreWebView2(&view_.value)) || !view_) {
        fail("cannot create the web view");
        return S_OK;
    }
    // The handlers, the resource filter and the client script have to be in place before Navigate:
    // the first page is itself served by on_resource, and without the filter its address would
    // lead nowhere. fit_view is needed as well, because the sizes sent during window creation came
    // before the controller existed.
    configure_view();
    fit_view();
    view_->Navigate(wide_of(std::string(kOrigin) + std::string(context_->window.entry)).c_str());
    return S_OK;
}

// Sets everything the view needs before its first page. The handlers stay registered for the life
// of the view.
void WebView2Shell::configure_view() {
    const auto& colour = context_->window.background;
    Ref<wv::ICoreWebView2Controller2> controller2;
    // The background colour belongs to a later interface of the controller. A runtime without it
    // goes on with its own default, and the page still works.
    if (SUCCEEDED(controller_->QueryInterface(wv::kIID_Controller2, reinterpret_cast<void**>(&controller2.value))))
        controller2->put_DefaultBackgroundColor({colour.alpha, colour.red, colour.green, colour.blue});
    Ref<wv::ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(&settings.value)) && settings) {
        settings->put_IsZoomControlEnabled(context_->window.zoom_hotkeys);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        // Page script gets no COM objects; web messages remain its way to the native side.
        settings->put_AreHostObjectsAllowed(FALSE);
    }
    // Runs again for every new document, including after a reload, so dragging and file drops do
    // not depend on which page is loaded. The null argument means that nobody waits for the
    // script's registration.
    view_->AddScriptToExecuteOnDocumentCreated(kClientScript, nullptr);

    // Receives the registration number that would be needed to remove a handler. No handler is
    // removed, so one variable serves all of them and is overwritten each time.
    wv::Token token{};
    view_->AddWebResourceRequestedFilter(wide_of(std::string(kOrigin) + "/*").c_str(), wv::kResourceContextAll);
    auto* resources = new Callback<wv::ICoreWebView2WebResourceRequestedEventHandler, wv::ICoreWebView2*,
                                   wv::ICoreWebView2WebResourceRequestedEventArgs*>(
        wv::kIID_WebResourceRequestedEventHandler,
        [this](wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource(args); });
    view_->add_WebResourceRequested(resources, &token);
    // The view took its own reference when the handler was added; this drops the creator's. The
    // same pattern follows for the other handlers.
    resources->Release();

    auto* messages = new Callback<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::ICoreWebView2*,
                                  wv::ICoreWebView2WebMessageReceivedEventArgs*>(
        wv::kIID_WebMessageReceivedEventHandler,
        [this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) { return on_web_message(args); });
    view_->add_WebMessageReceived(messages, &token);
    messages->Release();

    auto* navigation = new Callback<wv::ICoreWebView2NavigationStartingEventHandler, wv::ICoreWebView2*,
                                    wv::ICoreWebView2NavigationStartingEventArgs*>(
        wv::kIID_NavigationStartingEventHandler,
        [this](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args); });
    view_->add_NavigationStarting(navigation, &token);
    navigation->Release();

    // No second window: a web link opens in the user's browser.
    auto* windows = new Callback<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::ICoreWebView2*,
                                 wv::ICoreWebView2NewWindowRequestedEventArgs*>(
        wv::kIID_NewWindowRequestedEventHandler,
        [this](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
            RuntimeString uri;
            BOOL user = FALSE;
            args->get_Uri(&uri.value);
            args->get_IsUserInitiated(&user);
            // Marks the request as dealt with, so the runtime opens no window of its own. This is
            // done for every address, and one that is not http or https, or that a script asked
            // for without a user action, leads to nothing.
            args->put_Handled(TRUE);
            const std::string text = uri.utf8();
            if (user && (text.starts_with("http://") || text.starts_with("https://"))) (void)open_address(text);
            return S_OK;
        });
    view_->add_NewWindowRequested(windows, &token);
    windows->Release();
}

// Makes the view fill the client area. The rectangle is in physical pixels, so no scaling is
// applied.
void WebView2Shell::fit_view() {
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(window_.handle, &bounds);
    controller_->put_Bounds(bounds);
}

bool from_page_origin(const std::string& uri) { return uri.starts_with(std::string(kOrigin) + "/"); }

// The window only ever shows the packed page, the one page the bridge answers.
HRESULT WebView2Shell::on_navigation(wv::ICoreWebView2NavigationStartingEventArgs* args) {
    RuntimeString uri;
    args->get_Uri(&uri.value);
    const std::string text = uri.utf8();
    if (from_page_origin(text) || text == "about:blank") return S_OK;
    BOOL user = FALSE;
    // Other addresses are never shown in this window. An http or https link the user clicked goes
    // to the browser, and the navigation is cancelled in either case, so the current page stays.
    args->get_IsUserInitiated(&user);
    if (user && (text.starts_with("http://") || text.starts_with("https://"))) (void)open_address(text);
    args->put_Cancel(TRUE);
    return S_OK;
}

// Entry point of the bridge. It runs on the window's thread, so a command that takes long, or a
// dialog, delays the answer. Messages that are not JSON objects are dropped without a reply,
// because there is no id to answer to.
HRESULT WebView2Shell::on_web_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    RuntimeString source, json;
    args->get_Source(&source.value);
    // Only the page from the asset table may reach the native side.
    if (!from_page_origin(source.utf8()) || FAILED(args->get_WebMessageAsJson(&json.value))) return S_OK;
    // With exceptions turned off a parse error yields a discarded value, which is not an object
    // and is caught by the next test.
    Json message = Json::parse(json.utf8(), nullptr, false);
    if (!message.is_object()) return S_OK;
    // A drop carries its files beside the message and has no id; the page hears about it through
    // an event instead of a reply.
    if (message.contains("drop")) {
        hand_over_drop(args, message["drop"]);
        return S_OK;
    }
    const Json id = message.value("id", Json());
    const Json text = message.value("text", Json());
    auto answer = text.is_string() ? dispatch(text.get<std::string>()) : std::unexpected(std::string("消息格式无效"));
    // The command has already run at this point; id 0 merely suppresses the answer. The client
    // script sends its drag and maximise requests that way.
    if (!id.is_number_integer() || id.get<long long>() == 0) return S_OK;  // nobody waits for it
    // The value is JSON text inside a JSON string, so the page has to parse it once more. Asking
    // with id 7 whether the window is maximised gives {"id":7,"ok":true,"value":"true"}.
    Json reply = {{"id", id}, {"ok", answer.has_value()}};
    if (answer) reply["value"] = *answer;
    else reply["error"] = answer.error();
    if (view_) view_->PostWebMessageAsJson(wide_of(json_text(reply)).c_str());
    return S_OK;
}

// Routes one command to the program's handler, the dialogs or the shell's own operations, and
// returns JSON text or an error message. The text is parsed here a second time because the page
// sends it as a string inside its message.
std::expected<std::string, std::string> WebView2Shell::dispatch(const std::string& text) {
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
        return std::unexpected("消息格式无效");
    const std::string cmd = message["cmd"].get<std::string>();
    // Missing and null arguments both become an empty object, so handlers need not tell them
    // apart.
    Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
    if (args.is_null()) args = Json::object();

    if (cmd.starts_with("kwSR_") && handler_) {
        // Two levels of result: an empty optional means the handler does not know the command, and
        // a filled one holds its answer or its error. An exception is turned into an error too,
        // since it must not pass through the COM callback that led here.
        std::optional<CommandAnswer> answer;
        try {
            answer = handler_(cmd, args, *this);
        } catch (const std::exception& error) {
            answer = std::unexpected(std::string(error.what()));
        }
        if (!answer) return std::unexpected("命令不存在: " + cmd);
        return *answer;
    }
    // The dialog names do not start with "shell_", so they are governed by register_dialogs and
    // not by the list of allowed operations below.
    if (dialogs_ && (cmd == shell_op::kDialogOpen || cmd == shell_op::kDialogSave || cmd == shell_op::kDialogMessage)) {
        if (!args.is_object()) return std::unexpected("命令 " + cmd + " 的参数应为 JSON 对象");
        if (cmd == shell_op::kDialogMessage) {
            show_message_box(window_.handle, args);
            return "null";
        }
        return json_text(show_file_dialog(window_.handle, cmd == shell_op::kDialogSave, args, access_));
    }
    if (cmd.starts_with("shell_")) {
        // The list comes from the context and names each permitted operation in full. The client
        // script's own drag and double click pass through here as well, so without their two names
        // in the list they do nothing, and silently, because they are sent with id 0.
        const auto& allowed = context_->shell_operations_allowed;
        if (std::ranges::find(allowed, std::string_view(cmd)) == allowed.end())
            return std::unexpected("不允许调用: " + cmd);
        return run_shell_operation(cmd);
    }
    return std::unexpected("命令不存在: " + cmd);
}

// Carries out an operation that dispatch has found in the allowed list. A name that is allowed but
// not implemented here is answered as unknown. Operations without a result answer with the JSON
// text null.
std::expected<std::string, std::string> WebView2Shell::run_shell_operation(std::string_view name) {
    HWND window = window_.handle;
    if (name == shell_op::kIsMaximized) return IsZoomed(window) ? "true" : "false";
    if (name == shell_op::kToggleMaximize) {
        ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
    } else if (name == shell_op::kStartDrag) {
        // The system moves the window as for a press on a title bar.
        ReleaseCapture();
        // The call is sent and does not return until the system's move loop ends with the release
        // of the button; that loop keeps dispatching messages in the meantime.
        SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    } else if (name == shell_op::kMinimize) {
        ShowWindow(window, SW_MINIMIZE);
    } else if (name == shell_op::kMaximize) {
        ShowWindow(window, SW_MAXIMIZE);
    } else if (name == shell_op::kClose) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        return std::unexpected("命令不存在: " + std::string(name));
    }
    return "null";
}

// Dropped files arrive as the runtime's file objects; their paths are granted
// to the page (read as picked files are) and handed over where they fell.
void WebView2Shell::hand_over_drop(wv::ICoreWebView2WebMessageReceivedEventArgs* args, const Json& at) {
    Ref<wv::ICoreWebView2WebMessageReceivedEventArgs2> args2;
    Ref<wv::ICoreWebView2ObjectCollectionView> objects;
    // The additional objects need a later interface of the event arguments. A runtime without it,
    // or a message without objects, ends the drop quietly.
    if (FAILED(args->QueryInterface(wv::kIID_WebMessageReceivedEventArgs2, reinterpret_cast<void**>(&args2.value))) ||
        FAILED(args2->get_AdditionalObjects(&objects.value)) || !objects)
        return;
    UINT32 count = 0;
    objects->get_Count(&count);
    Json paths = Json::array();
    for (UINT32 i = 0; i < count; ++i) {
        // Fresh holders for each object, released at the end of the round even when continue skips
        // an object that is not a file or has no path.
        Ref<IUnknown> object;
        Ref<wv::ICoreWebView2File> file;
        RuntimeString path;
        if (FAILED(objects->GetValueAtIndex(i, &object.value)) || !object ||
            FAILED(object->QueryInterface(wv::kIID_File, reinterpret_cast<void**>(&file.value))) ||
            FAILED(file->get_Path(&path.value)) || !path.value)
            continue;
        // Granted before the event is raised, so the page may ask for the file from within its
        // event handler.
        access_.grant_file(path.utf8(), Transfer::read);
        paths.push_back(path.utf8());
    }
    // Without a usable file the page gets no event at all.
    if (paths.empty()) return;
    // The point is in the page's own client coordinates, as its drop event gave them. A file
    // dropped at 120, 80 arrives with x 120 and y 80; missing coordinates count as 0.
    Json detail = {{"paths", std::move(paths)},
                   {"x", at.is_object() ? at.value("x", 0.0) : 0.0},
                   {"y", at.is_object() ? at.value("y", 0.0) : 0.0}};
    const std::string script =
        "window.dispatchEvent(new CustomEvent('kw-file-drop', {detail: " + json_text(detail) + "}));";
    // The detail is JSON, which is also a valid script literal, so quotes and backslashes in a
    // path are already escaped. No completion handler is given, as the result of the script does
    // not matter.
    view_->ExecuteScript(wide_of(script).c_str(), nullptr);
}

// Collects a request body in chunks of 64 KiB, as the length of the stream is not known
// beforehand. A request without a body gives a null stream and so an empty vector.
std::vector<std::uint8_t> read_stream(IStream* stream) {
    std::vector<std::uint8_t> bytes;
    if (!stream) return bytes;
    std::uint8_t chunk[65536];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

void WebView2Shell::respond(wv::ICoreWebView2WebResourceRequestedEventArgs* args, int status, const std::string& headers,
                            std::span<const std::uint8_t> body) {
    Ref<IStream> stream;
    // The memory stream takes a copy of the bytes, so the caller's buffer, which may be a local
    // string or a mapped file, need only last until this call returns.
    stream.value = SHCreateMemStream(body.data(), static_cast<UINT>(body.size()));
    Ref<wv::ICoreWebView2WebResourceResponse> response;
    const wchar_t* reason = status == 200 ? L"OK" : status == 404 ? L"Not Found" : L"Error";
    // Responses are made by the environment, not by the view. If that fails none is set, and the
    // request is left to the runtime.
    if (SUCCEEDED(environment_->CreateWebResourceResponse(stream.value, status, reason, wide_of(headers).c_str(),
                                                           &response.value)))
        args->put_Response(response.value);
}

// Answers every request below the page's origin. The path decides: "/file/" reads a granted file,
// "/save/" and "/saveset/" write the request's body, and the rest is looked up in the asset table.
// Failures become a 404 or 500 with a plain text the page can show.
HRESULT WebView2Shell::on_resource(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<wv::ICoreWebView2WebResourceRequest> request;
    RuntimeString uri;
    if (FAILED(args->get_Request(&request.value)) || FAILED(request->get_Uri(&uri.value))) return S_OK;
    const std::string address = uri.utf8();
    const auto text = [&](int status, const std::string& body) {
        respond(args, status, "Content-Type: text/plain; charset=utf-8",
                {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    };
    if (!from_page_origin(address)) return text(404, "Not Found"), S_OK;
    std::string path = address.substr(std::string_view(kOrigin).size());
    path = path.substr(0, path.find_first_of("?#"));

    if (path.starts_with("/file/") || path.starts_with("/save/")) {
        const bool reading = path.starts_with("/file/");
        // Both prefixes are 6 characters long, so one offset serves: "/file/abc" redeems "abc".
        // The direction is passed along, so that a grant is redeemed for the use it was given for.
        // "/saveset/" does not match "/save/" and is handled further down.
        auto target = access_.redeem(path.substr(6), reading ? Transfer::read : Transfer::write);
        if (!target) return text(404, "Not Found"), S_OK;
        if (reading) {
            // The mapping is held by this local until respond has copied its bytes.
            auto file = map_file(*target);
            if (!file) return text(500, "无法读取文件: " + file.error()), S_OK;
            respond(args, 200, "Content-Type: application/pdf", (*file)->bytes());
            return S_OK;
        }
        Ref<IStream> body;
        request->get_Content(&body.value);
        // The body is read completely before replace_file is called, so the target is not touched
        // while data is still coming in.
        if (auto written = replace_file(*target, read_stream(body.value)); !written)
            return text(500, "保存失败: " + written.error()), S_OK;
        return text(200, ""), S_OK;
    }
    if (path.starts_with("/saveset/")) {
        // The same exchange for a group of files: one address stands for the whole set, and a
        // single body carries the contents for write_file_set. The prefix is 9 characters long.
        auto set = access_.redeem_set(path.substr(9));
        if (!set) return text(404, "Not Found"), S_OK;
        Ref<IStream> body;
        request->get_Content(&body.value);
        if (auto written = write_file_set(*set, read_stream(body.value)); !written)
            return text(500, written.error()), S_OK;
        return text(200, ""), S_OK;
    }
    // The bare origin shows the entry page, the same one on_controller navigates to.
    if (path.empty() || path == "/") path = context_->window.entry;
    auto asset = find_asset(context_->assets, path);
    if (!asset) return text(404, "Not Found"), S_OK;
    // Assets are the one kind of answer sent with the content policy. nosniff makes the browser
    // keep to the declared type, so an asset whose type is wrong in content_type_for may be
    // refused as a script or style.
    respond(args, 200,
            "Content-Type: " + std::string(content_type_for(asset->key)) +
                "\r\nContent-Security-Policy: " + context_->content_policy + "\r\nX-Content-Type-Options: nosniff",
            asset->bytes);
    return S_OK;
}

std::expected<void, std::string> WebView2Shell::run(const AppContext& context) {
    context_ = &context;
    // Has to come before the first window is created, because the awareness is settled from then
    // on. Without it Windows would stretch the window as a bitmap on scaled monitors.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The web view and the file dialogs need a single-threaded apartment with a message loop. A
    // thread already initialised that way passes, as S_FALSE is no failure; one that was set up as
    // multithreaded is refused.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return std::unexpected(std::string("cannot initialise COM"));
    // The runtime first: without it there is nothing to show.
    auto runtime = wv::find_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    if (auto created = create_window(); !created) return std::unexpected("cannot create the window: " + created.error());

    auto* options = new EnvironmentOptions;
    auto* done = new Callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                              wv::ICoreWebView2Environment*>(
        wv::kIID_EnvironmentCompletedHandler,
        [this](HRESULT result, wv::ICoreWebView2Environment* environment) { return on_environment(result, environment); });
    // This merely starts the creation; on_environment is called later from the loop below. The
    // cast selects one of the two base interfaces of the options explicitly.
    const HRESULT started = (*runtime)(user_data_folder(context.identifier),
                                       static_cast<wv::ICoreWebView2EnvironmentOptions*>(options), done);
    done->Release();
    options->Release();
    // No early return: fail() has queued the quit message, so the loop ends by itself and the
    // clean-up below is shared with the normal way out.
    if (FAILED(started)) fail("cannot start the WebView2 runtime");

    MSG message;
    // Stops at the quit message, which gives 0, and also at an error, which gives -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Released from the inside out, the view before its controller and both before the
    // environment, while COM is still initialised on this thread. Clearing the handle makes
    // find_window return null from here on.
    view_.reset();
    controller_.reset();
    environment_.reset();
    window_.handle = nullptr;
    if (failure_) return std::unexpected(*failure_);
    return {};
}

}  // namespace

// Each call gives a new shell that owns nothing yet; the window and the runtime come with run().
std::unique_ptr<Shell> make_shell() { return std::make_unique<WebView2Shell>(); }

}  // namespace zoror::host
