// The fixed application context: window, content policy, permissions and the
// packed page assets.
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "shell_operations.hpp"

namespace zoror::host {
namespace {

namespace fs = std::filesystem;

TEST(AppContext, DescribesTheOneWindow) {
    const AppContext context = build_app_context();
    EXPECT_EQ(context.product_name, "ZO_ROR");
    EXPECT_EQ(context.version, "0.1.0");
    const WindowDescription& w = context.window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.entry, "/index.html");
    EXPECT_EQ(w.title, "TamsikPDF");
    // Comparing width and height as one pair lets a failure show both numbers together, for
    // example (1180, 700) against (1180, 780).
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1180, 780));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(860, 600));
    // The outer parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces. The left array deduces its element type from the four channels, so they must
    // share one type, and it has to be std::uint8_t to match the right side.
    EXPECT_EQ((std::array{w.background.red, w.background.green, w.background.blue, w.background.alpha}),
              (std::array<std::uint8_t, 4>{244, 245, 248, 255}));
    EXPECT_TRUE(w.centered && w.resizable && w.visible && w.focused && w.file_drop && w.shadow);
    // A single true flag makes the whole chain true and fails the check, but the message does not
    // say which flag it was.
    EXPECT_FALSE(w.decorations || w.transparent || w.maximized || w.fullscreen || w.always_on_top ||
                 w.skip_taskbar || w.zoom_hotkeys);
}

TEST(AppContext, ContentPolicy) {
    // The adjacent literals join into one string, so ZOROR_ACCOUNT_ORIGIN must expand to a string
    // literal. The comparison is exact: the space after each semicolon and the order of the
    // directives both count.
    EXPECT_EQ(build_app_context().content_policy,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
              "style-src 'self'; img-src 'self' data: blob:; "
              "connect-src 'self' " ZOROR_ACCOUNT_ORIGIN "; font-src 'self' data:; worker-src 'self' blob:; "
              "base-uri 'none'; form-action 'none'");
}

TEST(AppContext, PageMayNotMinimiseMaximiseOrCloseThroughTheShell) {
    // Plain auto takes the member by value, so the list is not a reference into the temporary
    // context, which is gone after this statement.
    const auto allowed = build_app_context().shell_operations_allowed;
    // Only an exact match counts as granted, which is how toggling maximise can be allowed while
    // kMaximize itself is refused below.
    auto granted = [&](std::string_view op) { return std::ranges::find(allowed, op) != allowed.end(); };
    for (auto op : {shell_op::kStartDrag, shell_op::kToggleMaximize, shell_op::kIsMaximized})
        EXPECT_TRUE(granted(op)) << op;
    for (auto op : {shell_op::kMinimize, shell_op::kMaximize, shell_op::kClose}) EXPECT_FALSE(granted(op)) << op;
}

TEST(AppContext, EveryPageAssetIsPackedUnchanged) {
    // The result holds either a context or an error, so the assertion must come before any use of
    // context->.
    auto context = build_app_context_on_large_stack();
    ASSERT_TRUE(context.has_value()) << context.error();
    // Paths are relative to ZOROR_WEB_DIR and have no leading slash. A newly packed asset must be
    // listed here or the size check at the end fails; .cmap files are the exception, as they are
    // collected from disk.
    const char* names[] = {"index.html", "style.css", "app.js", "reader.js", "tools.js", "account.js",
                           "wasm_glue.js", "engine_worker.js", "password_prompt.js", "encrypt_pane.js", "compress_pane.js",
                           "organise_pane.js", "convert_panes.js", "find_text.js", "zoror.wasm", "assets/bridge.js", "_bridge.js", "assets/zip.js", "icon.png",
                           "fonts/LiberationSans-Regular.ttf", "fonts/LiberationSans-Bold.ttf",
                           "fonts/LiberationSans-Italic.ttf", "fonts/LiberationSans-BoldItalic.ttf",
                           "fonts/LiberationSerif-Regular.ttf", "fonts/LiberationSerif-Bold.ttf",
                           "fonts/LiberationSerif-Italic.ttf", "fonts/LiberationSerif-BoldItalic.ttf",
                           "fonts/LiberationMono-Regular.ttf", "fonts/LiberationMono-Bold.ttf",
                           "fonts/LiberationMono-Italic.ttf", "fonts/LiberationMono-BoldItalic.ttf",
                           "fonts/DejaVuSans.ttf", "fonts/DroidSansFallbackFull.ttf", "fonts/LICENSE.liberation",
                           "fonts/LICENSE.dejavu", "fonts/LICENSE.droid", "fonts/LICENSE.apache-2.0",
                           "fonts/NimbusSans-Regular.t1", "fonts/NimbusSans-Bold.t1", "fonts/NimbusSans-Italic.t1",
                           "fonts/NimbusSans-BoldItalic.t1", "fonts/NimbusRoman-Regular.t1", "fonts/NimbusRoman-Bold.t1",
                           "fonts/NimbusRoman-Italic.t1", "fonts/NimbusRoman-BoldItalic.t1",
                           "fonts/NimbusMonoPS-Regular.t1", "fonts/NimbusMonoPS-Bold.t1", "fonts/NimbusMonoPS-Italic.t1",
                           "fonts/NimbusMonoPS-BoldItalic.t1", "fonts/StandardSymbolsPS.t1", "fonts/D050000L.t1",
                           "fonts/LICENSE.urw-base35", "fonts/LICENSE.adobe-cmaps"};
    // The Chinese, Japanese and Korean encodings' data files beside the faces.
    std::vector<std::string> expected(std::begin(names), std::end(names));
    // The iterator does not enter subfolders, and its order is unspecified, which is harmless
    // because the names are only looked up and counted.
    for (const auto& entry : fs::directory_iterator(fs::path(ZOROR_WEB_DIR) / "fonts"))
        if (entry.path().extension() == ".cmap") expected.push_back("fonts/" + entry.path().filename().string());
    // At least one .cmap file must have been found; otherwise the loop below would pass without
    // checking any.
    EXPECT_GT(expected.size(), std::size(names));
    for (const std::string& name : expected) {
        const fs::path file = fs::path(ZOROR_WEB_DIR) / name;
        // Asset keys start with a slash, so "fonts/DejaVuSans.ttf" is looked up as
        // "/fonts/DejaVuSans.ttf".
        auto asset = find_asset(context->assets, std::string("/") + name);
        // A missing source file is recorded as a failure, and the loop goes on so that one run
        // reports every such name.
        if (!fs::exists(file)) {
            ADD_FAILURE() << "the web folder has no " << name;
            continue;
        }
        // Unlike the missing-file case, this ends the test at once, since asset is dereferenced
        // below.
        ASSERT_TRUE(asset.has_value()) << name;
        // Binary mode stops newline translation on Windows, which would make the bytes differ from
        // the packed ones.
        std::ifstream in(file, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // Building the string from iterators keeps embedded zero bytes, so binary assets are
        // compared over their full length.
        EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), bytes) << name;
    }
    // The loop proves that nothing expected is absent; equal counts then rule out extras. One
    // stray packed file would make the left side larger by one.
    EXPECT_EQ(context->assets.size(), expected.size());
    EXPECT_FALSE(find_asset(context->assets, "/CMakeLists.txt").has_value());
    // Development aids are not shipped.
    for (const char* dev : {"/test_wasm.html", "/serve.js", "/package.json", "/sample.pdf"})
        EXPECT_FALSE(find_asset(context->assets, dev).has_value()) << dev;
    EXPECT_FALSE(find_asset(context->assets, "/tests/harness.js").has_value());
}

TEST(Assets, ContentTypeFollowsTheExtension) {
    struct Case {
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"}, {"/style.css", "text/css; charset=utf-8"},
        {"/assets/bridge.js", "text/javascript; charset=utf-8"}, {"/package.json", "application/json; charset=utf-8"},
        {"/zoror.wasm", "application/wasm"}, {"/icon.png", "image/png"}, {"/sample.pdf", "application/pdf"},
        {"/fonts/DejaVuSans.ttf", "font/ttf"}, {"/README", "application/octet-stream"},
    };
    // The type is worked out from the key alone, so keys that are not packed, such as
    // "/package.json", can be tested too. "/README" has no extension and covers the fallback to
    // application/octet-stream.
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace zoror::host
