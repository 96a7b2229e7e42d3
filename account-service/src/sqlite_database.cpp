// SQLite: one connection in WAL mode, used under a mutex.
#include "database.hpp"

#include <sqlite3.h>

#include <iterator>
#include <mutex>

namespace account {
namespace {

// Version 1 is the schema from before versions were kept: an existing
// database is adopted as it is.
constexpr Migration kMigrations[] = {
    {1, R"sql(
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
)sql"},
    // Codes kept as keyed digests (codes in clear are dropped); sessions
    // numbered in creation order, for the per-account cap.
    {2, R"sql(
DROP TABLE codes;
CREATE TABLE codes (
  email TEXT NOT NULL,
  purpose TEXT NOT NULL,
  digest BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (email, purpose));
CREATE TABLE sessions_numbered (
  id INTEGER PRIMARY KEY,
  token_hash BLOB NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
INSERT INTO sessions_numbered (token_hash, user_id, created_at, expires_at)
  SELECT token_hash, user_id, expires_at - 2592000, expires_at FROM sessions ORDER BY expires_at;
DROP TABLE sessions;
ALTER TABLE sessions_numbered RENAME TO sessions;
CREATE INDEX sessions_by_user ON sessions (user_id, id);
CREATE INDEX sessions_by_expiry ON sessions (expires_at);
CREATE UNIQUE INDEX users_by_lower_name ON users (lower(username));
CREATE TABLE service_keys (
  name TEXT PRIMARY KEY,
  value BLOB NOT NULL);
)sql"},
};

// SQLite keeps only the latest error of a connection, so this must be called before anything else
// uses db.
std::string db_error(sqlite3* db) { return std::string("数据库错误: ") + sqlite3_errmsg(db); }

// Finalizes the statement on every way out of run_locked(), early error returns included;
// finalizing a null statement does nothing.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Owns the connection and closes it. run() and migrate() take mutex_; exec(), apply_missing() and
// run_locked() expect it to be held already and must not lock it again, as std::mutex is not
// recursive.
class SqliteDatabase final : public Database {
public:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    ~SqliteDatabase() override { sqlite3_close(db_); }

    std::expected<std::vector<Row>, std::string> run(std::string_view sql, const std::vector<Value>& params) override {
        std::lock_guard lock(mutex_);
        return run_locked(sql, params);
    }

    // Read without the mutex: version_ changes only in migrate(), which open_sqlite() runs before
    // handing the object out.
    int schema_version() const override { return version_; }

    std::expected<void, std::string> migrate() {
        std::lock_guard lock(mutex_);
        // WAL with NORMAL sync: a commit survives a crash of the service and
        // costs no fsync while the one connection is held.
        // BEGIN IMMEDIATE: a second process starting at once waits here.
        if (auto done = exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"
                             " BEGIN IMMEDIATE;");
            !done) {
            // BEGIN is the last statement and sqlite3_exec stops at the first failure, so there is
            // no open transaction to roll back here.
            return done;
        }
        auto result = apply_missing();
        // A failed COMMIT is reported as the result. When the migration itself failed, its error
        // is returned even if ROLLBACK fails too.
        if (auto done = exec(result ? "COMMIT;" : "ROLLBACK;"); !done && result) return done;
        return result;
    }

private:
    std::expected<void, std::string> exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(db_error(db_));
        return {};
    }

    std::expected<void, std::string> apply_missing() {
        // The callbacks use exec() and run_locked() because migrate() holds the mutex; going
        // through run() would lock it twice.
        auto version = apply_migrations(kMigrations, {[&](const char* sql) { return exec(sql); },
                                                      [&](std::string_view sql, const std::vector<Value>& params) {
                                                          return run_locked(sql, params);
                                                      }});
        if (!version) return std::unexpected(version.error());
        version_ = *version;
        return {};
    }

    std::expected<std::vector<Row>, std::string> run_locked(std::string_view sql, const std::vector<Value>& params) {
        Statement st;
        // The length is passed, so sql needs no terminating zero. Only the first statement in sql
        // is compiled; scripts of several statements go through exec().
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.stmt, nullptr) != SQLITE_OK) {
            return std::unexpected(db_error(db_));
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1, so params[0] is bound to the first one. A value
            // too many fails with a range error, while a parameter left without a value reads as
            // NULL.
            int index = static_cast<int>(i + 1);
            const Value& v = params[i];
            int rc = SQLITE_OK;
            if (auto n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(st.stmt, index, *n);
            else if (auto s = std::get_if<std::string>(&v))
                rc = sqlite3_bind_text(st.stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            else if (auto b = std::get_if<Blob>(&v))
                rc = sqlite3_bind_blob(st.stmt, index, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
            else rc = sqlite3_bind_null(st.stmt, index);
            if (rc != SQLITE_OK) return std::unexpected(db_error(db_));
        }
        std::vector<Row> rows;
        // Each step yields one row; a statement without results reaches SQLITE_DONE at once and
        // returns an empty vector. An error midway discards the rows gathered so far.
        for (;;) {
            int rc = sqlite3_step(st.stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return std::unexpected(db_error(db_));
            Row row;
            for (int c = 0, n = sqlite3_column_count(st.stmt); c < n; ++c) row.push_back(column(st.stmt, c));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Goes by the type of the stored value, not the column's declared type, so one column may
    // yield different alternatives from row to row. The value is copied, since SQLite's pointers
    // last only until the next step or finalize.
    static Value column(sqlite3_stmt* stmt, int c) {
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, c));
        case SQLITE_TEXT: {
            // The text is fetched before its size is asked for, so the byte count belongs to the
            // UTF-8 form returned here. Using the count keeps any zero bytes inside the text.
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
        }
        case SQLITE_BLOB: {
            auto data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c));
            return Blob(data, data + sqlite3_column_bytes(stmt, c));
        }
        // NULL ends up here, and so do floating-point values.
        default: return nullptr;
        }
    }

    sqlite3* db_;
    std::mutex mutex_;
    int version_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Database>, std::string> open_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed. The
    // message is copied first because it is read from that handle; db is null only when no memory
    // could be had for it, and closing null does nothing.
    if (rc != SQLITE_OK) {
        std::string message = db ? db_error(db) : "数据库错误: 无法打开";
        sqlite3_close(db);
        return std::unexpected(message);
    }
    // From here the object owns db, so the error return below closes it too.
    auto database = std::make_unique<SqliteDatabase>(db);
    // Set before migrate(), so that its BEGIN IMMEDIATE waits up to 5 seconds for another
    // process's lock instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    if (auto done = database->migrate(); !done) return std::unexpected(done.error());
    return database;
}

}  // namespace account
