#include "storage.hpp"

#include <sqlite3.h>

namespace account {
namespace {

constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes (
  email TEXT NOT NULL,
  purpose TEXT NOT NULL,
  code TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (email, purpose));
CREATE TABLE IF NOT EXISTS events (
  kind TEXT NOT NULL,
  subject TEXT NOT NULL,
  at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_subject ON events (kind, subject, at);
)sql";

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

std::string db_error(sqlite3* db) { return std::string("数据库错误: ") + sqlite3_errmsg(db); }

std::vector<unsigned char> blob(const TokenDigest& d) { return {d.begin(), d.end()}; }

}  // namespace

std::expected<std::unique_ptr<Storage>, std::string> Storage::open(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? db_error(db) : "数据库错误: 无法打开";
        sqlite3_close(db);
        return std::unexpected(message);
    }
    std::unique_ptr<Storage> storage(new Storage(db));
    sqlite3_busy_timeout(db, 5000);
    // The schema is fixed text without parameters.
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(db_error(db));
    return storage;
}

Storage::~Storage() { sqlite3_close(db_); }

std::expected<std::vector<Storage::Row>, std::string> Storage::run(std::string_view sql,
                                                                   const std::vector<Value>& params) {
    Statement st;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(db_error(db_));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        int index = static_cast<int>(i + 1);
        const Value& v = params[i];
        int rc = SQLITE_OK;
        if (auto n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(st.stmt, index, *n);
        else if (auto s = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(st.stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else if (auto b = std::get_if<std::vector<unsigned char>>(&v))
            rc = sqlite3_bind_blob(st.stmt, index, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
        else rc = sqlite3_bind_null(st.stmt, index);
        if (rc != SQLITE_OK) return std::unexpected(db_error(db_));
    }
    std::vector<Row> rows;
    for (;;) {
        int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(db_error(db_));
        Row row;
        for (int c = 0, n = sqlite3_column_count(st.stmt); c < n; ++c) {
            switch (sqlite3_column_type(st.stmt, c)) {
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st.stmt, c))); break;
            case SQLITE_TEXT: {
                auto text = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, c));
                row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st.stmt, c))));
                break;
            }
            case SQLITE_BLOB: {
                auto data = static_cast<const unsigned char*>(sqlite3_column_blob(st.stmt, c));
                row.emplace_back(std::vector<unsigned char>(data, data + sqlite3_column_bytes(st.stmt, c)));
                break;
            }
            default: row.emplace_back(nullptr);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<std::optional<User>, std::string> Storage::one_user(std::string_view sql,
                                                                 const std::vector<Value>& params) {
    auto rows = run(sql, params);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<User>{};
    const Row& r = rows->front();
    return std::optional<User>(User{std::get<std::int64_t>(r[0]), std::get<std::string>(r[1]),
                                    std::get<std::string>(r[2]), std::get<std::string>(r[3])});
}

std::expected<std::optional<User>, std::string> Storage::find_user(std::string_view name_or_email) {
    std::lock_guard lock(mutex_);
    return one_user("SELECT id, username, email, password_hash FROM users WHERE username = ?1 OR email = lower(?1)",
                    {std::string(name_or_email)});
}

std::expected<CreateUser, std::string> Storage::create_user(const User& user, std::int64_t now) {
    std::lock_guard lock(mutex_);
    auto by_name = run("SELECT 1 FROM users WHERE username = ?1", {user.username});
    if (!by_name) return std::unexpected(by_name.error());
    if (!by_name->empty()) return CreateUser::name_taken;
    auto by_email = run("SELECT 1 FROM users WHERE email = ?1", {user.email});
    if (!by_email) return std::unexpected(by_email.error());
    if (!by_email->empty()) return CreateUser::email_taken;
    auto done = run("INSERT INTO users (username, email, password_hash, created_at) VALUES (?1, ?2, ?3, ?4)",
                    {user.username, user.email, user.password_hash, now});
    if (!done) return std::unexpected(done.error());
    return CreateUser::created;
}

std::expected<bool, std::string> Storage::email_taken(std::string_view email) {
    std::lock_guard lock(mutex_);
    auto rows = run("SELECT 1 FROM users WHERE email = ?1", {std::string(email)});
    if (!rows) return std::unexpected(rows.error());
    return !rows->empty();
}

std::expected<void, std::string> Storage::add_session(const TokenDigest& digest, std::int64_t user_id,
                                                      std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    auto done = run("INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?1, ?2, ?3)",
                    {blob(digest), user_id, expires_at});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<std::optional<User>, std::string> Storage::session_user(const TokenDigest& digest, std::int64_t now) {
    std::lock_guard lock(mutex_);
    return one_user("SELECT u.id, u.username, u.email, u.password_hash FROM sessions s JOIN users u ON u.id = s.user_id"
                    " WHERE s.token_hash = ?1 AND s.expires_at > ?2",
                    {blob(digest), now});
}

std::expected<void, std::string> Storage::delete_session(const TokenDigest& digest) {
    std::lock_guard lock(mutex_);
    auto done = run("DELETE FROM sessions WHERE token_hash = ?1", {blob(digest)});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, std::string> Storage::put_code(std::string_view email, std::string_view purpose,
                                                   std::string_view code, std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    auto done = run("INSERT OR REPLACE INTO codes (email, purpose, code, expires_at, failures) VALUES (?1, ?2, ?3, ?4, 0)",
                    {std::string(email), std::string(purpose), std::string(code), expires_at});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<std::optional<StoredCode>, std::string> Storage::live_code(std::string_view email,
                                                                       std::string_view purpose, std::int64_t now) {
    std::lock_guard lock(mutex_);
    auto rows = run("SELECT code, expires_at FROM codes WHERE email = ?1 AND purpose = ?2 AND expires_at > ?3",
                    {std::string(email), std::string(purpose), now});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<StoredCode>{};
    const Row& r = rows->front();
    return std::optional<StoredCode>(StoredCode{std::get<std::string>(r[0]), std::get<std::int64_t>(r[1])});
}

std::expected<void, std::string> Storage::code_failed(std::string_view email, std::string_view purpose,
                                                      int max_failures) {
    std::lock_guard lock(mutex_);
    auto done = run("UPDATE codes SET failures = failures + 1 WHERE email = ?1 AND purpose = ?2",
                    {std::string(email), std::string(purpose)});
    if (done) done = run("DELETE FROM codes WHERE email = ?1 AND purpose = ?2 AND failures >= ?3",
                         {std::string(email), std::string(purpose), std::int64_t{max_failures}});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, std::string> Storage::delete_code(std::string_view email, std::string_view purpose) {
    std::lock_guard lock(mutex_);
    auto done = run("DELETE FROM codes WHERE email = ?1 AND purpose = ?2", {std::string(email), std::string(purpose)});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, std::string> Storage::add_event(std::string_view kind, std::string_view subject, std::int64_t at) {
    std::lock_guard lock(mutex_);
    auto done = run("INSERT INTO events (kind, subject, at) VALUES (?1, ?2, ?3)",
                    {std::string(kind), std::string(subject), at});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<std::int64_t, std::string> Storage::count_events(std::string_view kind, std::string_view subject,
                                                               std::int64_t since) {
    std::lock_guard lock(mutex_);
    auto rows = run("SELECT count(*) FROM events WHERE kind = ?1 AND subject = ?2 AND at > ?3",
                    {std::string(kind), std::string(subject), since});
    if (!rows) return std::unexpected(rows.error());
    return std::get<std::int64_t>(rows->front()[0]);
}

std::expected<std::optional<std::int64_t>, std::string> Storage::last_event(std::string_view kind,
                                                                          std::string_view subject) {
    std::lock_guard lock(mutex_);
    auto rows = run("SELECT max(at) FROM events WHERE kind = ?1 AND subject = ?2",
                    {std::string(kind), std::string(subject)});
    if (!rows) return std::unexpected(rows.error());
    if (auto at = std::get_if<std::int64_t>(&rows->front()[0])) return std::optional<std::int64_t>(*at);
    return std::optional<std::int64_t>{};
}

std::expected<void, std::string> Storage::clear_events(std::string_view kind, std::string_view subject) {
    std::lock_guard lock(mutex_);
    auto done = run("DELETE FROM events WHERE kind = ?1 AND subject = ?2", {std::string(kind), std::string(subject)});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, std::string> Storage::purge(std::int64_t now) {
    std::lock_guard lock(mutex_);
    for (auto sql : {"DELETE FROM sessions WHERE expires_at <= ?1", "DELETE FROM codes WHERE expires_at <= ?1",
                     "DELETE FROM events WHERE at <= ?1 - 86400"}) {
        auto done = run(sql, {now});
        if (!done) return std::unexpected(done.error());
    }
    return {};
}

}  // namespace account
