#include "app_context.hpp"

#include <pthread.h>

#include "commands.hpp"
#include "shell_operations.hpp"

#ifndef ZOROR_ACCOUNT_ORIGIN
#error "ZOROR_ACCOUNT_ORIGIN must name the account service origin"
#endif

namespace zoror::host {

AppContext build_app_context() {
    AppContext context;
    context.product_name = "ZO_ROR";
    context.version = "0.1.0";
    context.identifier = "com.kwhub.zoror";

    WindowDescription& window = context.window;
    window.label = kMainWindowLabel;
    window.entry = "/index.html";
    window.title = "TamsikPDF";
    window.width = 1180;
    window.height = 780;
    window.min_width = 860;
    window.min_height = 600;
    window.background = {0xF4, 0xF5, 0xF8, 0xFF};

    // The bridge carries its messages outside the network stack, so
    // connect-src needs no endpoint of its own. The page has no inline
    // script or style and evaluates no strings, so neither is allowed; it
    // sets no base address and its forms are handled by script, never sent.
    context.content_policy =
        "default-src 'self'; "
        "script-src 'self' 'wasm-unsafe-eval'; "
        "style-src 'self'; "
        "img-src 'self' data: blob:; "
        "connect-src 'self' " ZOROR_ACCOUNT_ORIGIN "; "
        "font-src 'self' data:; "
        "worker-src 'self' blob:; "
        "base-uri 'none'; "
        "form-action 'none'";

    // Window queries, dragging by the title bar and its double-click toggle;
    // minimise, maximise and close go through the program's own commands.
    context.shell_operations_allowed = {shell_op::kStartDrag, shell_op::kToggleMaximize,
                                        shell_op::kIsMaximized};
    context.assets = packed_assets();
    return context;
}

namespace {

void* build_on_thread(void* out) {
    *static_cast<AppContext*>(out) = build_app_context();
    return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> build_app_context_on_large_stack() {
    AppContext context;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return std::unexpected(std::string(kThreadFailure));
    pthread_t thread;
    bool created = pthread_attr_setstacksize(&attributes, 8u << 20) == 0 &&
                   pthread_create(&thread, &attributes, build_on_thread, &context) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) return std::unexpected(std::string(kThreadFailure));
    pthread_join(thread, nullptr);
    return context;
}

}  // namespace zoror::host
