// Accounts, sessions, e-mail codes and rate-limit events in one SQLite file.
// Every statement is prepared with bound parameters. One connection, used
// under a mutex, so each method is atomic with respect to the others.
#pragma once

#include "crypto.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace account {

struct User {
    std::int64_t id = 0;
    std::string username;
    std::string email;
    std::string password_hash;
};

struct StoredCode {
    std::string code;
    std::int64_t expires_at = 0;
};

enum class CreateUser { created, name_taken, email_taken };

class Storage {
public:
    static std::expected<std::unique_ptr<Storage>, std::string> open(const std::string& path);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // By user name (letter case ignored) or by e-mail address (lower case).
    std::expected<std::optional<User>, std::string> find_user(std::string_view name_or_email);
    std::expected<CreateUser, std::string> create_user(const User& user, std::int64_t now);
    std::expected<bool, std::string> email_taken(std::string_view email);

    std::expected<void, std::string> add_session(const TokenDigest& digest, std::int64_t user_id, std::int64_t expires_at);
    std::expected<std::optional<User>, std::string> session_user(const TokenDigest& digest, std::int64_t now);
    std::expected<void, std::string> delete_session(const TokenDigest& digest);

    // One live code per address and purpose; a new one replaces the old.
    std::expected<void, std::string> put_code(std::string_view email, std::string_view purpose, std::string_view code,
                                              std::int64_t expires_at);
    std::expected<std::optional<StoredCode>, std::string> live_code(std::string_view email, std::string_view purpose,
                                                                    std::int64_t now);
    // Counts a wrong guess; the code is dropped after max_failures of them.
    std::expected<void, std::string> code_failed(std::string_view email, std::string_view purpose, int max_failures);
    std::expected<void, std::string> delete_code(std::string_view email, std::string_view purpose);

    // Rate-limit events: (kind, subject) at a time.
    std::expected<void, std::string> add_event(std::string_view kind, std::string_view subject, std::int64_t at);
    std::expected<std::int64_t, std::string> count_events(std::string_view kind, std::string_view subject,
                                                          std::int64_t since);
    std::expected<std::optional<std::int64_t>, std::string> last_event(std::string_view kind, std::string_view subject);
    std::expected<void, std::string> clear_events(std::string_view kind, std::string_view subject);

    // Drops expired sessions and codes and events older than a day.
    std::expected<void, std::string> purge(std::int64_t now);

    using Value = std::variant<std::nullptr_t, std::int64_t, std::string, std::vector<unsigned char>>;
    using Row = std::vector<Value>;

private:
    explicit Storage(sqlite3* db) : db_(db) {}
    std::expected<std::vector<Row>, std::string> run(std::string_view sql, const std::vector<Value>& params);
    std::expected<std::optional<User>, std::string> one_user(std::string_view sql, const std::vector<Value>& params);

    sqlite3* db_;
    std::mutex mutex_;
};

}  // namespace account
