// Service settings: a "key = value" file and ZOROR_ACCOUNT_<KEY> environment
// variables (the environment wins). There are no built-in secrets.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace account {

// How the connection to the relay is protected.
enum class SmtpTls {
    starttls,  // required: no mail goes out over a relay that does not offer it
    none,      // a plain local relay, only when set explicitly
};

struct SmtpSettings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 25;
    std::string helo_name = "localhost";
    std::string sender;  // envelope and From address
    int timeout_seconds = 10;
    SmtpTls tls = SmtpTls::starttls;
    // Certificates the relay's is checked against; empty: the system's.
    std::string ca_file;
    // AUTH when a user is set; the password comes from the settings or from
    // a file only the service may read, and is never logged.
    std::string user;
    std::string password;
};

struct Settings {
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 8090;  // 0: any free port, announced on stdout
    std::string database = "account.db";
    // Origins allowed to call with credentials; never a wildcard.
    std::vector<std::string> page_origins = {"zoror://app"};
    // Served behind a TLS proxy: cookies become Secure and SameSite=None.
    bool behind_tls = false;
    // Header carrying the client address set by the proxy (e.g. X-Real-IP);
    // empty means the socket's peer address.
    std::string client_address_header;
    // IPv6 clients are rate-limited by this network prefix (bits), since
    // one machine may hold a whole /64; IPv4 clients by their address.
    int ipv6_client_prefix = 64;
    SmtpSettings smtp;
    // Connections and requests.
    int workers = 16;            // threads running the actions
    int listen_backlog = 1024;   // the kernel may cap it (net.core.somaxconn)
    int max_connections = 2048;  // open at once; more are closed at accept
    int max_body_bytes = 16 * 1024;
    int header_timeout_seconds = 10;  // a request's head must arrive within
    int body_timeout_seconds = 10;    // and then its body within
    // Password hashing: threads, and requests that may wait for one. Their
    // sum stays below workers, so cheap requests always find a worker.
    int hashing_threads = 2;
    int hashing_queue = 8;
    int database_connections = 0;  // PostgreSQL pool; 0: as many as workers
    int mail_retry_seconds = 30;   // first pause after a failed delivery
    // 64 hex digits keying the stored code digests; empty: a key kept in
    // the database.
    std::string code_key;
};

using RawSettings = std::map<std::string, std::string>;

// Parses "key = value" lines; '#' starts a comment line.
std::expected<RawSettings, std::string> parse_settings_text(const std::string& text);

// ZOROR_ACCOUNT_<KEY> variables of envp, keys lower-cased.
RawSettings settings_from_environment(char** envp);

// Checks and converts; unknown keys are refused so that typos show.
std::expected<Settings, std::string> make_settings(const RawSettings& raw);

}  // namespace account
