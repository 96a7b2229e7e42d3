// The five account actions, independent of the HTTP layer: a decoded form,
// the session token from the cookie and the client's address in; a reply
// {ok, msg, user} and a cookie change out.
#pragma once

#include "config.hpp"
#include "crypto.hpp"
#include "hashing.hpp"
#include "outbox.hpp"
#include "storage.hpp"

#include <map>
#include <optional>
#include <string>

namespace account {

using Form = std::map<std::string, std::string>;

struct ActionRequest {
    Form form;
    std::string session_token;  // empty when the request carries none
    std::string client_address;
    bool delayed = false;  // asked to wait once already (see delay_ms)
};

enum class CookieChange { none, set, clear };

struct ActionReply {
    int status = 200;
    bool ok = false;
    std::string msg;
    std::optional<User> user;  // sent as {username, email}, or null
    CookieChange cookie = CookieChange::none;
    std::string new_token;     // with CookieChange::set
    // Nonzero: answer nothing yet; the same request comes back, marked
    // delayed, after this many milliseconds.
    int delay_ms = 0;
};

// Limits, in one place. Windows are in seconds.
struct Limits {
    static constexpr int code_minutes = 10;
    // Failed registrations with one code (wrong code, or a taken name or
    // address) before the code is dropped.
    static constexpr int code_max_failures = 5;
    static constexpr int code_resend_seconds = 60;
    static constexpr int codes_per_email_per_hour = 5;
    static constexpr int codes_per_address_per_hour = 10;
    // Wrong passwords: refused per (account, client address) and per client
    // address; per account only slowed down, so nobody can lock out the
    // owner.
    static constexpr int login_window_seconds = 15 * 60;
    static constexpr int login_failures_per_pair = 5;
    static constexpr int login_failures_per_address = 20;
    static constexpr int account_failures_before_delay = 10;
    static constexpr int account_delay_first_ms = 500;
    static constexpr int account_delay_max_ms = 8000;
    // Every password hash, successful or not, per client address.
    static constexpr int hash_window_seconds = 10 * 60;
    static constexpr int hashes_per_address = 30;
    static constexpr int session_days = 30;
    static constexpr int sessions_per_account = 20;
};

class AccountService {
public:
    AccountService(Settings settings, Storage& storage, HashingPool& hashing, Outbox& outbox, CodeKey code_key);
    ActionReply handle(const ActionRequest& request);
    // The refusal of a request that needs neither storage nor a hash to
    // decide (bad fields, hashing busy); never blocks.
    std::optional<ActionReply> refusal_before_storage(const ActionRequest& request);
    const Settings& settings() const { return settings_; }

private:
    ActionReply me(const ActionRequest& request);
    ActionReply login(const ActionRequest& request);
    ActionReply register_user(const ActionRequest& request);
    ActionReply send_code(const ActionRequest& request);
    ActionReply logout(const ActionRequest& request);
    ActionReply signed_in(const User& user, std::string msg);
    // Counts a hash for the address; a refusal when it has had too many.
    std::optional<ActionReply> meter_hash(const std::string& address, std::int64_t now);

    Settings settings_;
    Storage& storage_;
    HashingPool& hashing_;
    Outbox& outbox_;
    CodeKey code_key_;
    std::string dummy_hash_;  // verified against when no account matches
};

}  // namespace account
