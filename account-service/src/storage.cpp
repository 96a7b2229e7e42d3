/*
 * Turns each account operation into one or two SQL statements run through the Database held in
 * db_, and turns the rows into users, codes, counts or flags. Statements whose rows don't matter
 * go through exec, existence tests through any_row and user lookups through one_user; the rest
 * read their rows directly. A database error travels back as the unexpected string, while a
 * missing row is an ordinary empty optional or false. Times come from the caller, not from a clock
 * here, and a session or code is live only while its expiry is greater than now.
 */
#include "storage.hpp"

namespace account {
namespace {

template <std::size_t N>
Blob blob(const std::array<unsigned char, N>& d) {
    return {d.begin(), d.end()};
}

std::string text(std::string_view s) { return std::string(s); }

}  // namespace

std::expected<std::unique_ptr<Storage>, std::string> Storage::open(const std::string& location, int connections) {
    auto db = open_database(location, connections);
    if (!db) return std::unexpected(db.error());
    // The constructor is private, so std::make_unique could not call it; this member function can.
    return std::unique_ptr<Storage>(new Storage(std::move(*db)));
}

std::expected<void, std::string> Storage::exec(std::string_view sql, const std::vector<Value>& params) {
    auto rows = db_->run(sql, params);
    if (!rows) return std::unexpected(rows.error());
    return {};
}

// Also serves INSERT ... RETURNING, where a row coming back means that the insert took place.
std::expected<bool, std::string> Storage::any_row(std::string_view sql, const std::vector<Value>& params) {
    auto rows = db_->run(sql, params);
    if (!rows) return std::unexpected(rows.error());
    return !rows->empty();
}

// The query must select id, username, email and password_hash in that order, because columns are
// read by position and std::get fails on a value of another type. Rows after the first are
// ignored.
std::expected<std::optional<User>, std::string> Storage::one_user(std::string_view sql,
                                                                 const std::vector<Value>& params) {
    auto rows = db_->run(sql, params);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<User>{};
    const Row& r = rows->front();
    return std::optional<User>(User{std::get<std::int64_t>(r[0]), std::get<std::string>(r[1]),
                                    std::get<std::string>(r[2]), std::get<std::string>(r[3])});
}

std::expected<std::optional<User>, std::string> Storage::find_user(std::string_view name_or_email) {
    return one_user("SELECT id, username, email, password_hash FROM users"
                    " WHERE lower(username) = lower(?1) OR email = lower(?1)",
                    {text(name_or_email)});
}

std::expected<bool, std::string> Storage::username_taken(std::string_view username) {
    return any_row("SELECT 1 FROM users WHERE lower(username) = lower(?1)", {text(username)});
}

std::expected<bool, std::string> Storage::email_taken(std::string_view email) {
    // Compares exactly, unlike find_user, so the caller passes the address in the form in which it
    // is stored.
    return any_row("SELECT 1 FROM users WHERE email = ?1", {text(email)});
}

// user.id is not used; the database assigns the id.
std::expected<CreateUser, std::string> Storage::create_user(const User& user, std::int64_t now) {
    // The unique indexes decide, also between instances racing for a name.
    auto created = any_row("INSERT INTO users (username, email, password_hash, created_at) VALUES (?1, ?2, ?3, ?4)"
                           " ON CONFLICT DO NOTHING RETURNING id",
                           {user.username, user.email, user.password_hash, now});
    if (!created) return std::unexpected(created.error());
    // On a conflict DO NOTHING inserts nothing, so RETURNING yields no row and the flag is false.
    if (*created) return CreateUser::created;
    // Only now is the cause looked up. The name is tested first, so name_taken is the answer when
    // both are taken; email_taken is inferred from the name being free.
    auto name = username_taken(user.username);
    if (!name) return std::unexpected(name.error());
    return *name ? CreateUser::name_taken : CreateUser::email_taken;
}

std::expected<void, std::string> Storage::add_session(const TokenDigest& digest, std::int64_t user_id,
                                                      std::int64_t now, std::int64_t expires_at, int keep) {
    auto done = exec("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)",
                     {blob(digest), user_id, now, expires_at});
    if (!done) return done;
    // Runs after the insert so that the new session counts towards keep. With keep 5 and ids 3 to
    // 8, the subquery holds 8 down to 4 and session 3 goes. If this statement fails, the caller
    // gets an error although the new session is already stored.
    return exec("DELETE FROM sessions WHERE user_id = ?1 AND id NOT IN"
                " (SELECT id FROM sessions WHERE user_id = ?1 ORDER BY id DESC LIMIT ?2)",
                {user_id, std::int64_t{keep}});
}

// An unknown digest and an expired session both give an empty optional. A session whose expires_at
// equals now has already ended.
std::expected<std::optional<User>, std::string> Storage::session_user(const TokenDigest& digest, std::int64_t now) {
    return one_user("SELECT u.id, u.username, u.email, u.password_hash FROM sessions s JOIN users u ON u.id = s.user_id"
                    " WHERE s.token_hash = ?1 AND s.expires_at > ?2",
                    {blob(digest), now});
}

std::expected<void, std::string> Storage::delete_session(const TokenDigest& digest) {
    return exec("DELETE FROM sessions WHERE token_hash = ?1", {blob(digest)});
}

// Expired sessions are counted too until purge removes them.
std::expected<std::int64_t, std::string> Storage::session_count(std::int64_t user_id) {
    auto rows = db_->run("SELECT count(*) FROM sessions WHERE user_id = ?1", {user_id});
    if (!rows) return std::unexpected(rows.error());
    // count(*) without GROUP BY returns one row even when nothing matches, so front() needs no
    // empty check.
    return std::get<std::int64_t>(rows->front()[0]);
}

std::expected<void, std::string> Storage::put_code(std::string_view email, std::string_view purpose,
                                                   const CodeDigest& digest, std::int64_t expires_at) {
    // The upsert relies on a unique key over (email, purpose). Replacing a code also sets failures
    // back to 0, so the new code does not inherit its predecessor's failed attempts.
    return exec("INSERT INTO codes (email, purpose, digest, expires_at, failures) VALUES (?1, ?2, ?3, ?4, 0)"
                " ON CONFLICT (email, purpose) DO UPDATE SET digest = excluded.digest,"
                " expires_at = excluded.expires_at, failures = 0",
                {text(email), text(purpose), blob(digest), expires_at});
}

std::expected<std::optional<StoredCode>, std::string> Storage::live_code(std::string_view email,
                                                                       std::string_view purpose, std::int64_t now) {
    auto rows = db_->run("SELECT digest, expires_at FROM codes WHERE email = ?1 AND purpose = ?2 AND expires_at > ?3",
                         {text(email), text(purpose), now});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<StoredCode>{};
    const Row& r = rows->front();
    const Blob& stored = std::get<Blob>(r[0]);
    StoredCode code;
    // A digest of another length is treated as no code at all; copying a longer one would write
    // past the end of the fixed array.
    if (stored.size() != code.digest.size()) return std::optional<StoredCode>{};
    std::copy(stored.begin(), stored.end(), code.digest.begin());
    code.expires_at = std::get<std::int64_t>(r[1]);
    return std::optional<StoredCode>(code);
}

std::expected<void, std::string> Storage::code_failed(std::string_view email, std::string_view purpose,
                                                      int max_failures) {
    // The addition happens inside the database, so simultaneous failures are each counted rather
    // than overwriting one another. With max_failures 5, the fifth failure makes the count 5 and
    // the DELETE below removes the code. If no code exists, both statements change nothing and
    // succeed.
    auto done = exec("UPDATE codes SET failures = failures + 1 WHERE email = ?1 AND purpose = ?2",
                     {text(email), text(purpose)});
    if (!done) return done;
    return exec("DELETE FROM codes WHERE email = ?1 AND purpose = ?2 AND failures >= ?3",
                {text(email), text(purpose), std::int64_t{max_failures}});
}

std::expected<void, std::string> Storage::delete_code(std::string_view email, std::string_view purpose) {
    return exec("DELETE FROM codes WHERE email = ?1 AND purpose = ?2", {text(email), text(purpose)});
}

std::expected<void, std::string> Storage::add_event(std::string_view kind, std::string_view subject, std::int64_t at) {
    return exec("INSERT INTO events (kind, subject, at) VALUES (?1, ?2, ?3)", {text(kind), text(subject), at});
}

std::expected<std::int64_t, std::string> Storage::count_events(std::string_view kind, std::string_view subject,
                                                               std::int64_t since) {
    // The lower bound is exclusive: with since 1000, an event at 1000 is left out and one at 1001
    // counts.
    auto rows = db_->run("SELECT count(*) FROM events WHERE kind = ?1 AND subject = ?2 AND at > ?3",
                         {text(kind), text(subject), since});
    if (!rows) return std::unexpected(rows.error());
    return std::get<std::int64_t>(rows->front()[0]);
}

std::expected<std::optional<std::int64_t>, std::string> Storage::last_event(std::string_view kind,
                                                                          std::string_view subject) {
    auto rows = db_->run("SELECT max(at) FROM events WHERE kind = ?1 AND subject = ?2", {text(kind), text(subject)});
    if (!rows) return std::unexpected(rows.error());
    // max() over no events still returns one row, holding NULL, so get_if finds no integer and the
    // result is an empty optional.
    if (auto at = std::get_if<std::int64_t>(&rows->front()[0])) return std::optional<std::int64_t>(*at);
    return std::optional<std::int64_t>{};
}

std::expected<void, std::string> Storage::clear_events(std::string_view kind, std::string_view subject) {
    return exec("DELETE FROM events WHERE kind = ?1 AND subject = ?2", {text(kind), text(subject)});
}

std::expected<CodeKey, std::string> Storage::service_key(std::string_view name) {
    // A key is generated on every call and dropped if the name already has one.
    CodeKey fresh = new_code_key();
    auto done = exec("INSERT INTO service_keys (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO NOTHING",
                     {text(name), blob(fresh)});
    if (!done) return std::unexpected(done.error());
    // Reads the key back instead of returning fresh, because another instance may have inserted
    // its own first and all must use the stored one.
    auto rows = db_->run("SELECT value FROM service_keys WHERE name = ?1", {text(name)});
    if (!rows) return std::unexpected(rows.error());
    const Blob* stored = rows->empty() ? nullptr : std::get_if<Blob>(&rows->front()[0]);
    CodeKey key{};
    // A missing or wrongly sized value is an error; the zeroed key is not returned in its place.
    if (!stored || stored->size() != key.size()) return std::unexpected("数据库错误: 密钥 " + text(name) + " 无效");
    std::copy(stored->begin(), stored->end(), key.begin());
    return key;
}

std::expected<void, std::string> Storage::purge(std::int64_t now) {
    // The <= matches the > in session_user and live_code, so only rows those lookups already
    // ignore are removed. The first failure skips the remaining deletes.
    auto done = exec("DELETE FROM sessions WHERE expires_at <= ?1", {now});
    if (done) done = exec("DELETE FROM codes WHERE expires_at <= ?1", {now});
    // 86400 is one day in seconds: at now 200000, events up to 113600 go. Windows passed to
    // count_events must therefore not reach back further than a day.
    if (done) done = exec("DELETE FROM events WHERE at <= ?1", {now - 86400});
    return done;
}

}  // namespace account
