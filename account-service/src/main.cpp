// account-service [--config FILE]
// Settings come from FILE ("key = value" lines) and ZOROR_ACCOUNT_<KEY>
// environment variables, which win. Stops on SIGINT or SIGTERM.
#include "actions.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "crypto.hpp"
#include "http.hpp"
#include "mail.hpp"
#include "server.hpp"
#include "storage.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace {

// Returns 1 so that main can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "account-service: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Starts up in order of dependency: libraries, settings, storage, then the objects that use them.
// The order of declaration matters too, because destruction runs backwards: the server goes before
// the service its handlers refer to, and the service before the outbox, the hashing pool and
// storage.
int main(int argc, char** argv) {
    using namespace account;
    ::umask(077);  // the database holds password hashes
    // Signals go to one waiting thread, which stops the server; blocked
    // before any thread starts, since threads inherit the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    if (!init_crypto()) return fail("libsodium 初始化失败");
    if (!init_mail()) return fail("libcurl 初始化失败");
#ifdef ACCOUNT_TEST_CLOCK
    // Changes the cost while there is still a single thread, as hash_cost has no lock.
    use_minimum_hash_cost();
#endif

    RawSettings raw;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            if (!in) return fail(std::string("无法读取设置文件: ") + argv[i]);
            std::stringstream text;
            text << in.rdbuf();
            auto parsed = parse_settings_text(text.str());
            if (!parsed) return fail(parsed.error());
            raw = std::move(*parsed);
        } else {
            // Also reached when --config comes last, without a file name.
            return fail("用法: account-service [--config 设置文件]");
        }
    }
    for (auto& [key, value] : settings_from_environment(environ)) raw[key] = value;
    auto settings = make_settings(raw);
    if (!settings) return fail(settings.error());

    auto storage = Storage::open(settings->database, settings->database_connections);
    if (!storage) return fail(storage.error());
    // Without a configured key, one comes from storage. value() throws on anything but 64
    // hexadecimal digits, so the setting must be well formed by here.
    auto code_key = settings->code_key.empty() ? (*storage)->service_key("code")
                                               : code_key_from_hex(settings->code_key).value();
    if (!code_key) return fail(code_key.error());
    HashingPool hashing(settings->hashing_threads, settings->hashing_queue);
    Outbox outbox(settings->smtp, settings->mail_retry_seconds);
    AccountService service(*settings, **storage, hashing, outbox, *code_key);

    ServerLimits limits;
    limits.body_bytes = static_cast<std::size_t>(settings->max_body_bytes);
    // The settings are in seconds, the limits in milliseconds: 10 becomes 10000.
    limits.header_timeout_ms = settings->header_timeout_seconds * 1000;
    limits.body_timeout_ms = settings->body_timeout_seconds * 1000;
    limits.workers = settings->workers;
    limits.backlog = settings->listen_backlog;
    limits.max_connections = settings->max_connections;
    auto server = HttpServer::bind(settings->listen_address, settings->listen_port, limits, http_handlers(service));
    if (!server) return fail(server.error());

    // Expired sessions and codes and old events go once a minute.
    std::mutex stop_mutex;
    std::condition_variable stop_changed;
    bool stopped = false;
    // The first purge runs at once, later ones after a minute's wait. The lock is held while
    // purging and given up while waiting, so a stop has to wait for a purge under way. A failed
    // purge is only logged, and the next round tries again.
    std::thread housekeeper([&] {
        std::unique_lock lock(stop_mutex);
        do {
            if (auto done = (*storage)->purge(now_seconds()); !done) {
                std::fprintf(stderr, "account-service: %s\n", done.error().c_str());
            }
        } while (!stop_changed.wait_for(lock, std::chrono::minutes(1), [&] { return stopped; }));
    });
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        (*server)->stop();
    });
    std::printf("account-service listening on http://%s:%d\n", settings->listen_address.c_str(), (*server)->port());
    // When stdout is a pipe it is block-buffered, and a process waiting for this line would not
    // see it without the flush.
    std::fflush(stdout);
    (*server)->run();
    // A stop not caused by a signal still has to release the waiting thread.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    {
        std::lock_guard lock(stop_mutex);
        // Set under the mutex, so the housekeeper cannot miss it between testing the flag and
        // going to sleep.
        stopped = true;
    }
    stop_changed.notify_all();
    housekeeper.join();
    return 0;
}
