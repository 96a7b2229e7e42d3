/*
 * Picks a backend from the location string and brings a schema up to date through callbacks, so
 * the migration loop knows nothing of the engine behind it. The version table is created first,
 * its highest entry read next, and each newer migration is run and then recorded. An error ends
 * the loop at once, leaving any rollback to the caller's transaction.
 */
#include "database.hpp"

#include <ctime>

namespace account {

std::expected<int, std::string> apply_migrations(std::span<const Migration> migrations, const MigrationTarget& target) {
    if (auto done = target.exec("CREATE TABLE IF NOT EXISTS schema_migrations"
                                " (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
        !done) {
        return std::unexpected(done.error());
    }
    auto rows = target.run("SELECT coalesce(max(version), 0) FROM schema_migrations", {});
    if (!rows) return std::unexpected(rows.error());
    int version = static_cast<int>(std::get<std::int64_t>(rows->front()[0]));
    for (const Migration& m : migrations) {
        // The list must be in ascending order: from version 2, a list 1, 2, 4, 3 runs 4 and then
        // skips 3.
        if (m.version <= version) continue;
        if (auto done = target.exec(m.sql); !done) {
            return std::unexpected("迁移到版本 " + std::to_string(m.version) + " 失败: " + done.error());
        }
        auto noted = target.run("INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)",
                                {std::int64_t{m.version}, static_cast<std::int64_t>(std::time(nullptr))});
        if (!noted) return std::unexpected(noted.error());
        version = m.version;
    }
    return version;
}

std::expected<std::unique_ptr<Database>, std::string> open_database(const std::string& location, int connections) {
    if (location.starts_with("postgresql://") || location.starts_with("postgres://")) {
        return open_postgresql(location, connections);
    }
    // The prefix is seven characters long, so "sqlite:/a.db" opens "/a.db".
    if (location.starts_with("sqlite:")) return open_sqlite(location.substr(7));
    return open_sqlite(location);
}

}  // namespace account
