// Process entry: build the application context, register the dialogs and the
// command handler with the shell, and run it. The command line is not read.
#include <cstdio>
#include <cstdlib>

#include "app_context.hpp"
#include "commands.hpp"
#include "shell.hpp"

namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

}  // namespace

int main() {
    using namespace zoror::host;
    auto context = build_app_context_on_large_stack();
    if (!context) fatal(context.error());

    auto shell = make_shell();
    shell->register_dialogs();
    shell->register_command_handler(handle_command);
    if (auto ran = shell->run(*context); !ran) fatal("error while running application: " + ran.error());
    return EXIT_SUCCESS;
}
