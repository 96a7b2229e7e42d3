// A database connection behind one small interface, so the same statements
// run on SQLite and on PostgreSQL. Statements use ?1, ?2 ... parameters
// (rewritten to $1, $2 ... for PostgreSQL) and only SQL both understand.
// Each statement is atomic; the schema is created and migrated on open.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace account {

using Blob = std::vector<unsigned char>;
using Value = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;
using Row = std::vector<Value>;

class Database {
public:
    virtual ~Database() = default;
    // One statement with its parameters; the rows it returns.
    virtual std::expected<std::vector<Row>, std::string> run(std::string_view sql,
                                                             const std::vector<Value>& params) = 0;
    // The schema version after migrating.
    virtual int schema_version() const = 0;
};

// One schema change; applied in a transaction together with the new
// version number, in order, each exactly once.
struct Migration {
    int version;
    const char* sql;
};

// What a backend lends the migration runner, inside its own transaction
// and lock: a script of several statements, and one statement with rows.
struct MigrationTarget {
    std::function<std::expected<void, std::string>(const char* script)> exec;
    std::function<std::expected<std::vector<Row>, std::string>(std::string_view sql, const std::vector<Value>& params)>
        run;
};

// Applies, in order, the migrations newer than the version recorded in
// schema_migrations (made when missing), recording each. The version reached.
std::expected<int, std::string> apply_migrations(std::span<const Migration> migrations, const MigrationTarget& target);

// "sqlite:/path/file.db", a plain path (SQLite), or a "postgresql://" or
// "postgres://" connection URL. connections: the PostgreSQL pool size.
std::expected<std::unique_ptr<Database>, std::string> open_database(const std::string& location, int connections);

std::expected<std::unique_ptr<Database>, std::string> open_sqlite(const std::string& path);
std::expected<std::unique_ptr<Database>, std::string> open_postgresql(const std::string& url, int connections);

}  // namespace account
