// Accounts, sessions, e-mail codes, rate-limit events and service keys, in
// SQLite or PostgreSQL (see database.hpp). Every statement is prepared with
// bound parameters and is atomic on its own, so several service instances
// can share one PostgreSQL database.
#pragma once

#include "crypto.hpp"
#include "database.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace account {

struct User {
    std::int64_t id = 0;
    std::string username;
    std::string email;
    std::string password_hash;
};

struct StoredCode {
    CodeDigest digest{};
    std::int64_t expires_at = 0;
};

enum class CreateUser { created, name_taken, email_taken };

class Storage {
public:
    static std::expected<std::unique_ptr<Storage>, std::string> open(const std::string& location, int connections);
    int schema_version() const { return db_->schema_version(); }

    // By user name (letter case ignored) or by e-mail address (lower case).
    std::expected<std::optional<User>, std::string> find_user(std::string_view name_or_email);
    std::expected<CreateUser, std::string> create_user(const User& user, std::int64_t now);
    std::expected<bool, std::string> username_taken(std::string_view username);
    std::expected<bool, std::string> email_taken(std::string_view email);

    // Adds a session and drops the account's oldest ones beyond keep.
    std::expected<void, std::string> add_session(const TokenDigest& digest, std::int64_t user_id, std::int64_t now,
                                                 std::int64_t expires_at, int keep);
    std::expected<std::optional<User>, std::string> session_user(const TokenDigest& digest, std::int64_t now);
    std::expected<void, std::string> delete_session(const TokenDigest& digest);
    std::expected<std::int64_t, std::string> session_count(std::int64_t user_id);

    // One live code per address and purpose; a new one replaces the old.
    std::expected<void, std::string> put_code(std::string_view email, std::string_view purpose, const CodeDigest& digest,
                                              std::int64_t expires_at);
    std::expected<std::optional<StoredCode>, std::string> live_code(std::string_view email, std::string_view purpose,
                                                                    std::int64_t now);
    // Counts a failed attempt; the code is dropped after max_failures.
    std::expected<void, std::string> code_failed(std::string_view email, std::string_view purpose, int max_failures);
    std::expected<void, std::string> delete_code(std::string_view email, std::string_view purpose);

    // Rate-limit events: (kind, subject) at a time.
    std::expected<void, std::string> add_event(std::string_view kind, std::string_view subject, std::int64_t at);
    std::expected<std::int64_t, std::string> count_events(std::string_view kind, std::string_view subject,
                                                          std::int64_t since);
    std::expected<std::optional<std::int64_t>, std::string> last_event(std::string_view kind, std::string_view subject);
    std::expected<void, std::string> clear_events(std::string_view kind, std::string_view subject);

    // A random key kept under name, made on first use; the same for every
    // instance sharing the database.
    std::expected<CodeKey, std::string> service_key(std::string_view name);

    // Drops expired sessions and codes and events older than a day.
    std::expected<void, std::string> purge(std::int64_t now);

private:
    explicit Storage(std::unique_ptr<Database> db) : db_(std::move(db)) {}
    std::expected<void, std::string> exec(std::string_view sql, const std::vector<Value>& params);
    std::expected<std::optional<User>, std::string> one_user(std::string_view sql, const std::vector<Value>& params);
    std::expected<bool, std::string> any_row(std::string_view sql, const std::vector<Value>& params);

    std::unique_ptr<Database> db_;
};

}  // namespace account
