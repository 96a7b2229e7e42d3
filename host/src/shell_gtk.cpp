// The shell over GTK 3 and WebKitGTK: the window, the private scheme that
// serves the asset table, the command bridge, the dialogs and file drops.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "shell.hpp"
#include "shell_operations.hpp"
#include "skeleton_gtk.hpp"

namespace zoror::host {
namespace {

using Json = nlohmann::json;

// run registers this name and kOrigin spells it out again, so the two change together; otherwise
// the page's addresses would reach no handler.
constexpr char kScheme[] = "zoror";
// Ends without a slash: run appends the entry path straight to it, and starts_with_origin adds the
// slash itself.
constexpr char kOrigin[] = "zoror://app";
// The name is repeated as handlers.kw in kClientScript, so a rename has to reach both places.
constexpr char kBridgeHandler[] = "kw";
// Likewise repeated in kClientScript, as handlers.kwpainted; if the two differ, the outline stays
// until the fallback timer removes it.
constexpr char kPaintedHandler[] = "kwpainted";
// The outline goes even if the page never says it has painted (a first
// frame can take many seconds where the GPU is emulated).
constexpr guint kSkeletonFallbackMs = 60000;

// Injected into the page before its own scripts: drags the window by the
// region the page declares with data-drag-region (its buttons and links
// excepted) and toggles maximise on a double click there. The drag starts on
// the first move with the button held, so a double click stays a click.
constexpr char kClientScript[] = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  // Two frames after the page has loaded its styles and scripts, its first
  // full picture has gone to the window: the outline drawn over it can go.
  const painted = handlers && handlers.kwpainted;
  if (painted && window.top === window)
    addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => painted.postMessage('painted'))));
  const kw = handlers && handlers.kw;
  if (!kw) return;
  const send = (cmd, args) => kw.postMessage(JSON.stringify({ cmd, args: args || {} })).catch(() => {});
  const NO_DRAG = 'button, a, input, select, textarea, [data-no-drag]';
  const inDragRegion = (t) =>
    t instanceof Element && t.closest('[data-drag-region]') !== null && t.closest(NO_DRAG) === null;
  let pending = null;  // screen position of the press that may start a drag
  addEventListener('mousedown', (e) => {
    pending = e.button === 0 && e.detail === 1 && inDragRegion(e.target) ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  addEventListener('mousemove', (e) => {
    if (pending && (e.buttons & 1)) { send('shell_window_start_drag', pending); pending = null; }
  }, true);
  addEventListener('mouseup', () => { pending = null; }, true);
  addEventListener('dblclick', (e) => {
    if (e.button === 0 && inDragRegion(e.target)) send('shell_window_toggle_maximize');
  }, true);
})();)JS";

// Linux file names may hold bytes that are not UTF-8. By default dump throws on them; with replace
// they become U+FFFD and the page still gets an answer. The indent of -1 keeps the text on one
// line.
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool starts_with_origin(const char* uri) {
    std::string_view text = uri ? uri : "";
    return text.starts_with(std::string(kOrigin) + "/");
}

// ---- answering the page ----------------------------------------------------

// One pending answer to a page message; holds the reply and the script
// context its value is made in until it is answered.
class Reply {
public:
    // Takes its own references to both objects, so the answer can be given long after the signal
    // handler that received the message has returned.
    Reply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    // Gives up the references without answering. Whoever owns a Reply calls value or error before
    // deleting it, or the page's promise gets no result from here.
    ~Reply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    // A copy would release the same two references a second time.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // Resolves the promise with a JavaScript string holding JSON text, not with the parsed value;
    // the page does the parsing. Our reference to the string goes as soon as it has been handed
    // over.
    void value(const std::string& json) {
        JSCValue* value = jsc_value_new_string(context_, json.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }
    void error(const std::string& text) { webkit_script_message_reply_return_error_message(reply_, text.c_str()); }

private:
    // Both are owned references, taken in the constructor and released in the destructor.
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// ---- long work beside the window ---------------------------------------------

// Work that may take long (whole files read, merged, split or written) runs
// on a thread of its own, so the window keeps drawing meanwhile; what it
// ends with is handed back to the window's thread through the main loop,
// where every GTK and WebKit call stays. Before the shell exits it waits for
// running work, so a file being written is finished, not cut off.
class BesideWindow {
public:
    // Calls work on a new thread and then, with its result, on the window's thread. GTK and WebKit
    // objects may be captured by then but not used in work. The call returns at once, so whatever
    // either one needs has to be owned by its captures.
    template <typename Work, typename Then>
    void run(Work work, Then then) {
        {
            // Counted before the thread exists, so a wait that begins right after run returns
            // already sees this work.
            std::lock_guard lock(mutex_);
            ++running_;
        }
        // The thread is detached and holds this, so the object has to outlive it; GtkShell::run
        // sees to that by calling wait before it returns. The lambda is mutable so that then can
        // be moved on out of its capture.
        std::thread([this, work = std::move(work), then = std::move(then)]() mutable {
            // An exception leaving a thread's function ends the program, so work has to turn its
            // failures into a result, as run_command does.
            auto result = work();
            auto* done = new Finish<Then, decltype(result)>{std::move(then), std::move(result)};
            // g_idle_add may be called from any thread. The cast to the base matters: on_idle
            // turns the bare pointer back into a Completion*, so a Completion* is what has to go
            // in.
            g_idle_add(&Completion::on_idle, static_cast<Completion*>(done));
            // The count falls after the completion is queued, so wait covers the work itself; then
            // still needs the main loop to turn.
            std::lock_guard lock(mutex_);
            --running_;
            // Notified with the lock still held, so a woken wait cannot return, and let the object
            // go, while idle_ is in use here.
            idle_.notify_all();
        }).detach();
    }

    // Blocks its caller until the count is zero. It is meant for the time after gtk_main: called
    // from inside the loop, it would freeze the window until the work ends.
    void wait() {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping and after each wake-up, so this returns at once
        // when nothing runs and stray wake-ups do no harm.
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    // A common base for the differing Finish types, so that one plain C callback can serve them
    // all.
    struct Completion {
        // on_idle deletes through the base pointer, so the destructor has to be virtual for the
        // captured reply and result to be released.
        virtual ~Completion() = default;
        virtual void finish() = 0;
        static gboolean on_idle(gpointer data) {
            // Takes over the object made in run and deletes it once finish has returned, along
            // with what then captured, such as a Reply.
            std::unique_ptr<Completion> completion(static_cast<Completion*>(data));
            completion->finish();
            // Removes the idle source. Kept, it would call again with a pointer already deleted.
            return G_SOURCE_REMOVE;
        }
    };
    template <typename Then, typename Result>
    struct Finish final : Completion {
        Finish(Then then, Result result) : then(std::move(then)), result(std::move(result)) {}
        // Moves the result out, so finish can be called once per object.
        void finish() override { then(std::move(result)); }
        Then then;
        Result result;
    };

    std::mutex mutex_;
    std::condition_variable idle_;
    // Work items whose thread has not yet finished; read and written under mutex_.
    int running_ = 0;
};

// The commands that read or write whole files; they touch no window.
bool works_on_files(std::string_view cmd) {
    // Whole names are compared. A command missing from this list runs on the window's thread and
    // holds up drawing until it returns; one added here runs off that thread and so must leave the
    // window alone.
    static constexpr std::string_view kinds[] = {"kwSR_pdf_merge", "kwSR_pdf_split", "kwSR_pdf_info",
                                                 "kwSR_pdf_read_b64", "kwSR_pdf_write_b64"};
    return std::ranges::find(kinds, cmd) != std::end(kinds);
}

// Tells three outcomes apart: an empty optional means the handler does not know the name,
// otherwise the inner expected holds either the JSON text or an error. The first test needs both
// layers, since a present answer may still be an error.
void answer_command(Reply& reply, const std::optional<CommandAnswer>& answer, const std::string& cmd) {
    if (answer && *answer) reply.value(**answer);
    else if (answer) reply.error(answer->error());
    else reply.error("命令不存在: " + cmd);
}

// ---- dialogs ---------------------------------------------------------------

// "*.[pP][dD][fF]" for "pdf": extensions match in any letter case.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    // Goes byte by byte. The bytes of a non-ASCII UTF-8 letter are not ASCII letters, so they
    // reach the last branch unchanged and match in the one case given.
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Wildcards are put in brackets so they stand for themselves: "a*" becomes
            // "*.[aA][*]", which matches "x.A*" but not "x.abc".
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// Without a "filters" array the dialog shows files of every kind. Entries that are not objects and
// extensions that are not text are passed over, so one odd entry does not spoil the rest.
void add_filters(GtkFileChooser* chooser, const Json& args) {
    auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return;
    for (const auto& entry : *it) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name = entry.value("name", std::string());
        auto extensions = entry.find("extensions");
        if (extensions != entry.end() && extensions->is_array())
            for (const auto& extension : *extensions)
                if (extension.is_string())
                    gtk_file_filter_add_pattern(filter, any_case_pattern(extension.get<std::string>()).c_str());
        gtk_file_filter_set_name(filter, name.c_str());
        // A new filter has a floating reference, which the chooser takes over, so there is no
        // unref here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// A missing field and one that is not text both give empty text, which the dialogs treat as not
// given.
std::string text_field(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What on_file_dialog_response needs once show_file_dialog has returned. It owns the reply; the
// access object is borrowed from the shell.
struct PendingDialog {
    Reply* reply;
    // Decides the shape of the answer: an array when set, a single path otherwise.
    bool multiple;
    bool folder;
    bool save;
    FileAccess* access;
};

// What the user picked or named in a dialog is what the page may use, in
// the dialog's direction only: opened files are read, saved ones written.
void grant_picked(FileAccess& access, const std::string& path, bool save, bool folder) {
    // The folder test comes first because a picked folder has no single direction;
    // show_file_dialog sets folder for open dialogs alone, so it does not clash with save.
    if (folder) access.grant_folder(path);
    else access.grant_file(path, save ? Transfer::write : Transfer::read);
}

// Ends what show_file_dialog began: grants, answers, then frees the reply, the record and the
// dialog. Since it frees them all, it can run once per dialog.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    // Stays null when the user cancels, also in a multiple dialog, so the page can tell a cancel
    // from a list of paths.
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Both the list and the names in it belong to the caller, hence g_free for each name in
        // the loop and g_slist_free after it.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* item = files; item; item = item->next) {
            const char* path = static_cast<char*>(item->data);
            // Granted before the reply goes out, so the page may use the path as soon as its
            // promise resolves.
            grant_picked(*pending->access, path, pending->save, pending->folder);
            paths.push_back(path);
            g_free(item->data);
        }
        g_slist_free(files);
        // With multiple set, one picked file still comes as an array, ["/a.pdf"]; without it the
        // answer is the plain text "/a.pdf".
        if (pending->multiple) answer = paths;
        else if (!paths.empty()) answer = paths[0];
    }
    pending->reply->value(json_text(answer));
    delete pending->reply;
    delete pending;
    // A native dialog is a GObject and not a widget, so dropping the reference from its creation
    // takes the place of gtk_widget_destroy.
    g_object_unref(dialog);
}

// An open dialog with "directory": true picks a folder (for split output).
void show_file_dialog(GtkWindow* parent, bool save, const Json& args, Reply* reply, FileAccess& access) {
    // Returns while the dialog is still open; the reply travels in a PendingDialog to
    // on_file_dialog_response, which answers and deletes it.
    std::string title = text_field(args, "title");
    const bool folder = !save && args.value("directory", false);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    add_filters(chooser, args);
    // Ignored when saving, as a save dialog names one file.
    bool multiple = !save && args.value("multiple", false);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // A suggestion with a slash is split: "/home/a/out.pdf" opens the folder /home/a with the
        // name out.pdf filled in. Plain "out.pdf" sets the name and leaves the folder to the
        // dialog.
        std::string default_path = text_field(args, "defaultPath");
        if (default_path.find('/') != std::string::npos) {
            gchar* folder = g_path_get_dirname(default_path.c_str());
            gchar* name = g_path_get_basename(default_path.c_str());
            gtk_file_chooser_set_current_folder(chooser, folder);
            gtk_file_chooser_set_current_name(chooser, name);
            g_free(folder);
            g_free(name);
        } else if (!default_path.empty()) {
            gtk_file_chooser_set_current_name(chooser, default_path.c_str());
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // From here the record owns the reply.
    auto* pending = new PendingDialog{reply, multiple, folder, save, &access};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The response itself is not looked at: pressing OK and closing the box both resolve the promise
// with null.
void on_message_dialog_response(GtkDialog* dialog, gint, gpointer data) {
    auto* reply = static_cast<Reply*>(data);
    reply->value("null");
    delete reply;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// An absent or unknown kind gives the information box.
GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

// The text is passed as an argument to "%s" rather than as the format, so a message such as "100%
// done" is shown as written. The reply belongs to the response handler from the connect on.
void show_message_dialog(GtkWindow* parent, const Json& args, Reply* reply) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(text_field(args, "kind")),
                                               GTK_BUTTONS_OK, "%s", text_field(args, "message").c_str());
    std::string title = text_field(args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_dialog_response), reply);
    gtk_widget_show(dialog);
}

void on_script_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
    // The confirmed state exists for confirm dialogs alone, so alerts skip this. Any response but
    // OK, closing the box included, counts as a refusal.
    if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
    // Lets the waiting page script go on, so the confirmation has to be set before it. The unref
    // that follows matches the reference taken in on_script_dialog.
    webkit_script_dialog_close(script_dialog);
    webkit_script_dialog_unref(script_dialog);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// window.alert and window.confirm as native message boxes; prompts and the
// leave-page question keep the web view's own.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer) {
    auto type = webkit_script_dialog_get_dialog_type(script_dialog);
    // FALSE leaves the dialog to WebKit's own handling.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), GTK_DIALOG_MODAL,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(script_dialog));
    // WebKit gives the dialog object for the length of this signal; the extra reference keeps it
    // until the user responds.
    g_signal_connect(dialog, "response", G_CALLBACK(on_script_dialog_response),
                     webkit_script_dialog_ref(script_dialog));
    gtk_widget_show(dialog);
    // Tells WebKit the dialog is taken care of; the page script stays halted until the response
    // handler closes it.
    return TRUE;
}

// ---- the shell -------------------------------------------------------------

class GtkMainWindow final : public ShellWindow {
public:
    // Null until run has made the window and again once it is destroyed. The methods below use it
    // unchecked, so they are to be reached through find_window, which checks it.
    GtkWindow* window = nullptr;

    std::expected<void, std::string> minimize() override {
        gtk_window_iconify(window);
        return {};
    }
    // Reports the state GTK knows now. Maximising is a request to the window manager, so right
    // after maximize this may still be false.
    std::expected<bool, std::string> is_maximized() override {
        return static_cast<bool>(gtk_window_is_maximized(window));
    }
    std::expected<void, std::string> maximize() override {
        gtk_window_maximize(window);
        return {};
    }
    std::expected<void, std::string> unmaximize() override {
        gtk_window_unmaximize(window);
        return {};
    }
    std::expected<void, std::string> close() override {
        // Acts like the user closing the window: with the default handling the window is
        // destroyed, and the destroy handler in run ends the event loop.
        gtk_window_close(window);
        return {};
    }
};

// One object plays both parts: the program starts it as a Shell, and commands get it back as
// ShellServices. It passes itself as the data pointer of its signals, so it has to stay in place
// and alive while run is going on.
class GtkShell final : public Shell, public ShellServices {
public:
    // Takes effect only before run, which reads the flag while connecting the web view's signals.
    void register_dialogs() override { dialogs_ = true; }
    void register_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
    std::expected<void, std::string> run(const AppContext& context) override;

    // There is one window to find. Null is returned before run has made it, after it closes, and
    // for a label other than the one in the context.
    ShellWindow* find_window(std::string_view label) override {
        if (!main_.window || !context_ || label != context_->window.label) return nullptr;
        return &main_;
    }

    FileAccess& file_access() override { return access_; }

    // Kept beside the web view's data, under $XDG_DATA_HOME/{identifier}.
    RecentFiles& recent_files() override {
        // Made at first use, because the folder depends on the identifier and that is known once
        // run has set context_.
        if (!recent_) {
            gchar* file = g_build_filename(g_get_user_data_dir(), std::string(context_->identifier).c_str(),
                                           "recent.json", nullptr);
            recent_.emplace(file);
            g_free(file);
        }
        return *recent_;
    }

    // Hands the address to the desktop's default program for it. A failure gives GLib's message,
    // or the fixed text if there is none.
    std::expected<void, std::string> open_address(const std::string& url) override {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
        std::string text = error ? error->message : "无法打开链接";
        // Comes after the message was copied, since it frees the error; it accepts an error that
        // was not set.
        g_clear_error(&error);
        return std::unexpected(text);
    }

private:
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y,
                                      GtkSelectionData* data, guint, guint, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
    void hand_over_drop();

    // Takes the reply and answers it, now or once a dialog closes.
    void dispatch(const std::string& text, Reply* reply);
    // Success is JSON text ready for the page; operations with no result give "null".
    std::expected<std::string, std::string> run_shell_operation(std::string_view name, const Json& args);
    void serve(WebKitURISchemeRequest* request);
    void enable_persistent_cookies(WebKitWebContext* web_context);
    void set_window_icon();
#ifdef ZOROR_TEST_SEAM
    void install_test_seam(WebKitUserContentManager* content);
    bool answer_dialog_for_test(std::string_view cmd, const Json& args, Reply& reply);
    Json test_dialog_answers_ = Json::array();
    std::size_t test_dialog_next_ = 0;
#endif

    bool dialogs_ = false;
    CommandHandler handler_;
    // Borrowed from run's caller and set while run is going on; cleared once the loop has ended
    // and running work is done.
    const AppContext* context_ = nullptr;
    GtkMainWindow main_;
    WebKitWebView* view_ = nullptr;
    // Paths from the latest drag data. Emptied when they are handed to the page, so one drop is
    // not reported twice.
    Json dragged_paths_ = Json::array();
    // Set from the moment of the drop until its paths are handed over; further drag motion clears
    // it.
    std::optional<std::pair<int, int>> drop_at_;
    FileAccess access_;
    std::optional<RecentFiles> recent_;  // used on the window's thread only
    BesideWindow beside_;
    std::optional<CommandAnswer> run_command(const std::string& cmd, const Json& args);
    // Zero means there is no outline left to remove, which makes repeated calls of drop_skeleton
    // harmless.
    gulong skeleton_ = 0;  // the outline's draw handler on the web view
    // Zero means no timer is pending; g_source_remove must not be given an id that has already
    // gone.
    guint skeleton_timer_ = 0;
    void drop_skeleton(const char* why);
    void serve_transfer(WebKitURISchemeRequest* request, std::string_view path);
    void serve_file_set(WebKitURISchemeRequest* request, std::string_view token);
};

gboolean GtkShell::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // From here each path either answers and deletes this object or passes it to dispatch.
    auto* answer = new Reply(reply, jsc_value_get_context(message));
    // Only the page from the asset table may reach the native side.
    if (!shell->view_ || !starts_with_origin(webkit_web_view_get_uri(shell->view_))) {
        answer->error("拒绝访问");
        delete answer;
        return TRUE;
    }
    // The protocol sends one JSON text; an object posted directly is refused rather than
    // converted.
    if (!jsc_value_is_string(message)) {
        answer->error("消息格式无效");
        delete answer;
        return TRUE;
    }
    gchar* text = jsc_value_to_string(message);
    std::string copy = text;
    g_free(text);
    // Hands over ownership of answer, so it must not be touched after this call.
    shell->dispatch(copy, answer);
    return TRUE;
}

// Routes by name in a fixed order: program commands, dialogs, shell operations, then the
// unknown-command error. A kwSR_ name with no handler registered, or a dialog name when dialogs
// are off, falls through to that last error.
void GtkShell::dispatch(const std::string& text, Reply* pending) {
    std::unique_ptr<Reply> owned(pending);
    // Valid as long as owned holds the object; once owned is moved or released below, the branch
    // returns without using it.
    Reply& reply = *owned;
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // is refused by the next test.
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        reply.error("消息格式无效");
        return;
    }
    const std::string cmd = message["cmd"].get<std::string>();
    // Moved rather than copied, since arguments can be large. Absent and null arguments both
    // become {}, so handlers need not tell them apart.
    Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
    if (args.is_null()) args = Json::object();
    message = nullptr;

    if (cmd.starts_with("kwSR_") && handler_) {
        if (works_on_files(cmd)) {
            // The thread gets its own cmd and args because dispatch returns before it is done. The
            // reply goes into the second function, which runs on the window's thread, and is
            // deleted along with it.
            beside_.run([this, cmd, args = std::move(args)] { return run_command(cmd, args); },
                        [reply = std::move(owned), cmd](std::optional<CommandAnswer> answer) {
                            answer_command(*reply, answer, cmd);
                        });
            return;
        }
        // Runs right here, so the window does not draw again until the command returns.
        answer_command(reply, run_command(cmd, args), cmd);
        return;
    }
    if (dialogs_ && (cmd == shell_op::kDialogOpen || cmd == shell_op::kDialogSave || cmd == shell_op::kDialogMessage)) {
        // The dialogs read options with args.value, which throws when the JSON value is not an
        // object.
        if (!args.is_object()) {
            reply.error("命令 " + cmd + " 的参数应为 JSON 对象");
            return;
        }
#ifdef ZOROR_TEST_SEAM
        if (answer_dialog_for_test(cmd, args, reply)) return;
#endif
        // release ends our ownership; the dialog's response handler deletes the reply.
        if (cmd == shell_op::kDialogMessage) show_message_dialog(main_.window, args, owned.release());
        else show_file_dialog(main_.window, cmd == shell_op::kDialogSave, args, owned.release(), access_);
        return;
    }
    if (cmd.starts_with("shell_")) {
        // Names are matched whole, so allowing one operation does not open others that begin
        // alike. The check comes before the operation is looked up, so an unlisted unknown name is
        // reported as not allowed.
        const auto& allowed = context_->shell_operations_allowed;
        if (std::ranges::find(allowed, std::string_view(cmd)) == allowed.end()) {
            reply.error("不允许调用: " + cmd);
            return;
        }
        auto answer = run_shell_operation(cmd, args);
        if (answer) reply.value(*answer);
        else reply.error(answer.error());
        return;
    }
    reply.error("命令不存在: " + cmd);
}

// Also on the threads of BesideWindow: the commands reach the shell only
// through file_access(), which is safe from any thread.
std::optional<CommandAnswer> GtkShell::run_command(const std::string& cmd, const Json& args) {
    // Turns an exception from the handler into an error answer. Without this, one thrown on a work
    // thread would end the program, and one thrown on the window's thread would unwind through
    // GTK's C code.
    try {
        return handler_(cmd, args, *this);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<std::string, std::string> GtkShell::run_shell_operation(std::string_view name, const Json& args) {
    GtkWindow* window = main_.window;
    if (name == shell_op::kIsMaximized) return gtk_window_is_maximized(window) ? "true" : "false";
    if (name == shell_op::kToggleMaximize) {
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
    } else if (name == shell_op::kStartDrag) {
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
        gint root_x = 0, root_y = 0;
        GdkModifierType buttons{};
        gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
        // The call above gave the position on the screen; this one is made for the button state,
        // so its coordinates are left out.
        gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
        // Anchored where the button went down, so the window keeps up with
        // the pointer moves made before the drag began.
        if (args.is_object() && args.value("x", Json()).is_number() && args.value("y", Json()).is_number()) {
            // For a press at (400, 30) with the pointer now at (406, 33), the drag is anchored at
            // (400, 30), and the window makes up the 6 and 3 pixels. A fractional number is cut to
            // a whole one.
            root_x = args["x"].get<int>();
            root_y = args["y"].get<int>();
        }
        // The button may already be up when the message arrives.
        if (buttons & GDK_BUTTON1_MASK) gtk_window_begin_move_drag(window, 1, root_x, root_y, GDK_CURRENT_TIME);
    } else if (name == shell_op::kMinimize) {
        gtk_window_iconify(window);
    } else if (name == shell_op::kMaximize) {
        gtk_window_maximize(window);
    } else if (name == shell_op::kClose) {
        gtk_window_close(window);
    } else {
        // Reached by a name the context allows but no branch here handles.
        return std::unexpected("命令不存在: " + std::string(name));
    }
    return "null";
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve(request);
}

void finish_with_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
    // The text is duplicated because the stream may be read after this function has returned;
    // g_free, given as the destroy function, releases the copy with the stream.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text.c_str()), static_cast<gssize>(text.size()), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds its own references by now, so ours can go.
    g_object_unref(response);
    g_object_unref(stream);
}

// Reads the entire body into memory on the calling thread. A request without a body gives empty
// bytes, not an error.
std::expected<std::vector<std::uint8_t>, std::string> request_body(WebKitURISchemeRequest* request) {
    std::vector<std::uint8_t> bytes;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return bytes;
    std::uint8_t chunk[65536];
    GError* error = nullptr;
    gssize got;
    // Each read may return less than the chunk, so the loop goes on until 0 marks the end or a
    // negative count marks a failure.
    while ((got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, &error)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    g_object_unref(body);
    if (got < 0) {
        std::string text = "保存失败: " + std::string(error ? error->message : "");
        g_clear_error(&error);
        return std::unexpected(text);
    }
    return bytes;
}

// A one-time address: "/file/{token}" streams the granted file to the page;
// "/save/{token}" writes the request's body (plain bytes) to it. A failure
// answers its message as text.
void GtkShell::serve_transfer(WebKitURISchemeRequest* request, std::string_view path) {
    // serve sends just /file/ and /save/ addresses here, so whatever is not a read is a save.
    const bool reading = path.starts_with("/file/");
    // Both prefixes are six characters long: "/file/ab12" gives "ab12".
    const std::string token(path.substr(6));
    // The direction asked for comes from the address, so the token is redeemed for what this
    // request is about to do.
    auto target = access_.redeem(token, reading ? Transfer::read : Transfer::write);
    if (!target) return finish_with_text(request, 404, "Not Found");
    if (reading) {
        GFile* file = g_file_new_for_path(target->c_str());
        GError* error = nullptr;
        GFileInputStream* stream = g_file_read(file, nullptr, &error);
        // The size is needed up front as the length of the response, so the file can be streamed
        // without being loaded whole.
        GFileInfo* info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &error) : nullptr;
        g_object_unref(file);
        // Covers a failed open and a failed size query with one message; in the second case the
        // stream is already open and has to be released.
        if (!stream || !info) {
            std::string text = "无法读取文件: " + std::string(error ? error->message : "");
            g_clear_error(&error);
            if (stream) g_object_unref(stream);
            return finish_with_text(request, 500, text);
        }
        auto size = static_cast<gint64>(g_file_info_get_size(info));
        g_object_unref(info);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), size);
        webkit_uri_scheme_response_set_content_type(response, "application/pdf");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        return;
    }
    // Read here and not in the work function, since the request and its stream belong to the
    // window's thread. An error leaves the target file untouched.
    auto bytes = request_body(request);
    if (!bytes) return finish_with_text(request, 500, bytes.error());
    // Keeps the request alive after this callback returns; the matching unref follows the answer
    // in the second function.
    g_object_ref(request);
    // The thread gets the path and the bytes by value and never sees the request.
    beside_.run([path = std::move(*target), bytes = std::move(*bytes)] { return replace_file(path, bytes); },
                [request](std::expected<void, std::string> written) {
                    finish_with_text(request, written ? 200 : 500, written ? "" : "保存失败: " + written.error());
                    g_object_unref(request);
                });
}

// "/saveset/{token}": the body holds the files of a set one after another;
// they are written all together or not at all.
void GtkShell::serve_file_set(WebKitURISchemeRequest* request, std::string_view token) {
    // Redeemed before the body is read, so an unknown token costs no reading.
    auto set = access_.redeem_set(std::string(token));
    if (!set) return finish_with_text(request, 404, "Not Found");
    auto bytes = request_body(request);
    if (!bytes) return finish_with_text(request, 500, bytes.error());
    g_object_ref(request);
    // Same pattern as in serve_transfer: the write gets its own data, and the held request is
    // answered and released on the window's thread. The error goes out as it is, without the
    // prefix a single save adds.
    beside_.run([set = std::move(*set), bytes = std::move(*bytes)] { return write_file_set(set, bytes); },
                [request](std::expected<void, std::string> written) {
                    finish_with_text(request, written ? 200 : 500, written ? "" : written.error());
                    g_object_unref(request);
                });
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
    // A view into text owned by the request; the transfer functions copy the token out of it
    // before any work outlives this call.
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (starts_with_origin(webkit_uri_scheme_request_get_uri(request)) &&
        (path.starts_with("/file/") || path.starts_with("/save/")))
        return serve_transfer(request, path);
    // 9 is the length of "/saveset/". The slash in "/save/" keeps the test above from catching
    // these addresses.
    if (starts_with_origin(webkit_uri_scheme_request_get_uri(request)) && path.starts_with("/saveset/"))
        return serve_file_set(request, path.substr(9));
    if (path.empty() || path == "/") path = context_->window.entry;
    auto asset = find_asset(context_->assets, path);
    // Anything but the page's own origin, and unknown paths, are not found.
    if (!starts_with_origin(webkit_uri_scheme_request_get_uri(request)) || !asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are not copied and the stream has no destroy function, so the asset table has to
    // stay in place until WebKit has read them.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // With custom headers the content type must be one of them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Taken from the key of the asset found, not from the path requested.
    soup_message_headers_append(headers, "Content-Type", std::string(content_type_for(asset->key)).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", context_->content_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
    // Other decisions, such as those on responses, are of another class and would fail the cast
    // below; FALSE leaves them to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view text = uri ? uri : "";
    // Applies to navigation within the view alone: a request for a new window is refused below
    // even when it is for the page's own address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (starts_with_origin(uri) || text == "about:blank"))
        return FALSE;
    // The window only ever shows the packed page, the one page the bridge
    // answers; a web link the user follows opens in the browser instead.
    if (webkit_navigation_action_is_user_gesture(action) &&
        (text.starts_with("http://") || text.starts_with("https://")))
        (void)static_cast<GtkShell*>(self)->open_address(std::string(text));
    // Refused whether or not the browser was opened, so the view stays on its page. TRUE tells
    // WebKit the decision has been made.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The web view asks for a dragged item's data while it moves over the
// window (the position given then is not the pointer's), so the paths are
// kept from there and handed to the page where the drop happens.
void GtkShell::on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                                     guint, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Each delivery replaces the previous one, so paths of an earlier drag do not mix with this
    // one's.
    shell->dragged_paths_ = Json::array();
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    for (gchar** uri = uris; *uri; ++uri) {
        // Gives null for addresses that are not local files, such as a dragged web link; those are
        // left out.
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path) shell->dragged_paths_.push_back(path);
        // Dropped files are granted as if picked in an open dialog: for reading.
        if (path) shell->access_.grant_file(path, Transfer::read);
        g_free(path);
    }
    g_strfreev(uris);
    // The drop signal may come before the data. Then drop_at_ is already set and the hand-over
    // happens here; in the usual order on_drag_drop does it. Without usable paths the drop is
    // forgotten.
    if (shell->drop_at_ && !shell->dragged_paths_.empty()) shell->hand_over_drop();
    else shell->drop_at_.reset();
}

gboolean GtkShell::on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->drop_at_ = std::make_pair(x, y);
    // With no paths yet, the position stays noted and on_drag_data_received finishes the drop when
    // they arrive.
    if (!shell->dragged_paths_.empty()) shell->hand_over_drop();
    return FALSE;  // the web view finishes the drag as usual
}

void GtkShell::hand_over_drop() {
    // drop_at_ has to hold a value here; both callers see to it. The position is copied out, since
    // drop_at_ is cleared below.
    auto [x, y] = *drop_at_;
    Json detail = {{"paths", std::move(dragged_paths_)}, {"x", x}, {"y", y}};
    // A moved-from value has no content to rely on, so it is set back to the empty array the
    // empty() tests expect.
    dragged_paths_ = Json::array();
    drop_at_.reset();
    // JSON is used as a JavaScript expression, so quotes and backslashes in a file name stay
    // inside their string: a"b.pdf is written as "a\"b.pdf".
    std::string script = "window.dispatchEvent(new CustomEvent('kw-file-drop', {detail: " + json_text(detail) + "}));";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::enable_persistent_cookies(WebKitWebContext* web_context) {
    // The account service's sign-in survives a restart.
    gchar* folder = g_build_filename(g_get_user_data_dir(), std::string(context_->identifier).c_str(), nullptr);
    // Creates the folder before the cookie file is placed in it, readable by this user alone. An
    // existing folder is fine.
    g_mkdir_with_parents(folder, 0700);
    gchar* file = g_build_filename(folder, "cookies.sqlite", nullptr);
    WebKitCookieManager* cookies =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(web_context));
    webkit_cookie_manager_set_persistent_storage(cookies, file, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The service is on another origin than the packed page.
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    g_free(file);
    g_free(folder);
}

void GtkShell::set_window_icon() {
    auto icon = find_asset(context_->assets, "/icon.png");
    // Without the asset the window keeps its default icon.
    if (!icon) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Closing is part of the check: an image cut short can be accepted by write and be found
    // incomplete at close.
    if (gdk_pixbuf_loader_write(loader, icon->bytes.data(), icon->bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The picture belongs to the loader; the window takes its own reference, so the loader can
        // be released below.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(main_.window, pixbuf);
    } else {
        // A loader is to be closed before its last reference goes, also after a failed write.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

// Order matters here: the scheme, the bridge and the scripts are set up before the web view is
// made, its signals are connected before the page loads, and the loop starts last. It returns
// early with an error if there is no display or the bridge cannot be registered.
std::expected<void, std::string> GtkShell::run(const AppContext& context) {
    context_ = &context;
    const WindowDescription& description = context.window;
    // Comes before GTK starts, because GTK derives the window's class from the program name.
    g_set_prgname("zoror");
    // Reports a missing display as an error to the caller, where gtk_init would end the program.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open a display");
    g_set_application_name(std::string(description.title).c_str());

    // Everything the web view keeps (storage, cookies) lives in one folder
    // under $XDG_DATA_HOME named by the application identifier, its cache
    // under $XDG_CACHE_HOME.
    const std::string identifier(context.identifier);
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    // The folders can be given only when the manager is created, so they are passed as
    // construction properties.
    WebKitWebsiteDataManager* data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
    g_free(data_dir);
    g_free(cache_dir);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    enable_persistent_cookies(web_context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive without a listener. The
    // part after "::" limits the signal to this handler's messages.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(on_bridge_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr))
        return std::unexpected("cannot register the command bridge");
    // Injected into the top frame alone, so embedded frames get neither the drag handling nor the
    // painted message.
    WebKitUserScript* client = webkit_user_script_new(kClientScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, client);
    webkit_user_script_unref(client);
    g_signal_connect(content, (std::string("script-message-received::") + kPaintedHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
                         static_cast<GtkShell*>(self)->drop_skeleton("the page painted");
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, kPaintedHandler);
#ifdef ZOROR_TEST_SEAM
    install_test_seam(content);
#endif

    // The context and the content manager can be set only at creation; the scheme and the bridge
    // reach the view through them.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef ZOROR_TEST_SEAM
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    const Rgba& bg = description.background;
    // GDK wants channels from 0 to 1: 51 becomes 51 / 255.0 = 0.2. Dividing by a whole 255 would
    // turn every value below 255 into 0.
    GdkRGBA background{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // Without register_dialogs, alerts and confirmations stay with WebKit.
    if (dialogs_) g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    if (description.file_drop) {
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
        // A drag still moving has not been dropped yet.
        g_signal_connect(view_, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint,
                                                            gpointer self) -> gboolean {
                             // Clears a drop still waiting for its data, so paths arriving during
                             // a new drag are not taken for dropped ones.
                             static_cast<GtkShell*>(self)->drop_at_.reset();
                             return FALSE;
                         }),
                         this);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // From here find_window can succeed and the window operations have something to act on.
    main_.window = GTK_WINDOW(window);
    gtk_window_set_title(main_.window, std::string(description.title).c_str());
    gtk_window_set_decorated(main_.window, description.decorations);
    gtk_window_set_resizable(main_.window, description.resizable);
    gtk_window_set_default_size(main_.window, description.width, description.height);
    GdkGeometry limits{};
    limits.min_width = description.min_width;
    limits.min_height = description.min_height;
    // The flag makes GTK use just the minimum size and ignore the zero fields of limits.
    gtk_window_set_geometry_hints(main_.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (description.centered) gtk_window_set_position(main_.window, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(main_.window, description.always_on_top);
    gtk_window_set_keep_below(main_.window, description.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(main_.window, description.skip_taskbar);
    gtk_window_set_accept_focus(main_.window, description.focused);
    set_window_icon();

    // Behind everything, the page's colour (never the toolkit's grey).
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* rule = g_strdup_printf("window { background-color: rgba(%d,%d,%d,%.3f); }", bg.red, bg.green, bg.blue,
                                  bg.alpha / 255.0);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_free(rule);
    g_object_unref(css);

    // The page's outline covers the web view from the first frame until the
    // page reports it has painted itself.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    // Keeps the id of the draw handler, which drop_skeleton needs to disconnect it.
    skeleton_ = paint_skeleton_over(GTK_WIDGET(view_), description);
    // The web view dies with its window, so both pointers are cleared: later bridge messages are
    // refused and find_window gives null. The outline's handler went with the view, so its id is
    // just forgotten. Removing the timer keeps it from firing after the window has gone.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         shell->main_.window = nullptr;
                         shell->view_ = nullptr;
                         shell->skeleton_ = 0;
                         if (shell->skeleton_timer_) g_source_remove(shell->skeleton_timer_);
                         shell->skeleton_timer_ = 0;
                         gtk_main_quit();
                     }),
                     this);

    std::string entry = std::string(kOrigin) + std::string(description.entry);
    webkit_web_view_load_uri(view_, entry.c_str());
    if (description.maximized) gtk_window_maximize(main_.window);
    skeleton_timer_ = g_timeout_add(kSkeletonFallbackMs, +[](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        // Cleared first, since returning G_SOURCE_REMOVE already removes the source; otherwise
        // drop_skeleton would remove it too.
        shell->skeleton_timer_ = 0;
        shell->drop_skeleton("no word from the page");
        return G_SOURCE_REMOVE;
    }, this);
    if (description.visible) {
        gtk_widget_show_all(window);
        if (description.focused) gtk_window_present(main_.window);
    } else {
        // The view is marked visible inside the hidden window, so showing the window later is
        // enough to show the page.
        gtk_widget_show_all(GTK_WIDGET(view_));
    }

    // Returns when the destroy handler calls gtk_main_quit.
    gtk_main();
    // Has to come before context_ is cleared and before the caller can delete the shell, because
    // running work still calls the handler through this.
    beside_.wait();
    g_object_unref(content);
    context_ = nullptr;
    return {};
}

// Called by the page's message or by the timer, whichever is first; the second call finds
// skeleton_ at zero and does nothing.
void GtkShell::drop_skeleton(const char* why) {
    if (!skeleton_) return;
#ifdef ZOROR_TEST_SEAM
    std::printf("outline removed: %s\n", why);
    std::fflush(stdout);
#else
    (void)why;
#endif
    if (view_) {
        // Stops the outline from being drawn; the redraw queued next replaces what is still on the
        // screen.
        g_signal_handler_disconnect(view_, skeleton_);
        gtk_widget_queue_draw(GTK_WIDGET(view_));
    }
    skeleton_ = 0;
    // Stops the fallback when the page was first. When the timer itself called, its id is already
    // zero.
    if (skeleton_timer_) g_source_remove(skeleton_timer_);
    skeleton_timer_ = 0;
}

#ifdef ZOROR_TEST_SEAM
// Test build only: dialogs are answered from ZOROR_TEST_DIALOGS (a JSON array
// of answers, taken in order), ZOROR_TEST_PROBE names a script injected into
// the page, and the page's "kwtest" messages are printed as lines on stdout.
void GtkShell::install_test_seam(WebKitUserContentManager* content) {
    if (const char* answers = g_getenv("ZOROR_TEST_DIALOGS")) {
        // Text that does not parse gives a discarded value, which the next line turns into an
        // empty list; each dialog then answers null, like a cancel.
        test_dialog_answers_ = Json::parse(answers, nullptr, false);
        if (!test_dialog_answers_.is_array()) test_dialog_answers_ = Json::array();
    }
    if (const char* probe = g_getenv("ZOROR_TEST_PROBE")) {
        gchar* source = nullptr;
        if (g_file_get_contents(probe, &source, nullptr, nullptr)) {
            WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
            g_free(source);
        }
    }
    g_signal_connect(content, "script-message-received::kwtest",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                         std::printf("%s\n", text);
                         // Output to a pipe is buffered in blocks, so each line is flushed for a
                         // waiting test to see it at once.
                         std::fflush(stdout);
                         g_free(text);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "kwtest");
}

bool GtkShell::answer_dialog_for_test(std::string_view cmd, const Json& args, Reply& reply) {
    // Without the variable the caller goes on to show the real dialog.
    if (!g_getenv("ZOROR_TEST_DIALOGS")) return false;
    // A message dialog uses up no answer: with ["/a.pdf"], a message followed by an open dialog
    // gives null and then "/a.pdf". Once the list is used up, the answer is null.
    Json answer = cmd == shell_op::kDialogMessage || test_dialog_next_ >= test_dialog_answers_.size()
                      ? Json(nullptr)
                      : test_dialog_answers_[test_dialog_next_++];
    const bool save = cmd == shell_op::kDialogSave;
    const bool folder = !save && args.value("directory", false);
    // A single answer is wrapped in an array so one loop serves both shapes. The paths get the
    // same grants as in on_file_dialog_response, so later transfers behave as after a real dialog.
    for (const auto& path : answer.is_array() ? answer : Json::array({answer}))
        if (path.is_string()) grant_picked(access_, path.get<std::string>(), save, folder);
    std::printf("dialog %s %s -> %s\n", std::string(cmd).c_str(), json_text(args).c_str(), json_text(answer).c_str());
    std::fflush(stdout);
    reply.value(json_text(answer));
    return true;
}
#endif

}  // namespace

// GtkShell is local to its source file, so callers get a shell through this function and know it
// by the Shell interface.
std::unique_ptr<Shell> make_shell() { return std::make_unique<GtkShell>(); }

}  // namespace zoror::host
