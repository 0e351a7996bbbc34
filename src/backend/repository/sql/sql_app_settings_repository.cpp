/*
 * Keeps application-wide key/value strings in app_settings, one row per key. Each method runs one
 * statement inside sql::RunStatement. Get reports an absent key as ErrNotFound, Set upserts, and
 * GetAll returns every row.
 */
#include "backend/repository/sql/sql_app_settings_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {

SqlAppSettingsRepository::SqlAppSettingsRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Result<std::string> SqlAppSettingsRepository::Get(const Context& ctx,
                                                  const std::string& key) const {
  return sql::RunStatement(ctx, db_, "get app setting",
                           [&](SQLite::Database& conn) -> Result<std::string> {
                             SQLite::Statement st(conn,
                                                  "SELECT value FROM app_settings WHERE key = ?");
                             sql::BindAll(st, key);
                             // A missing key fails with ErrNotFound, unprefixed. A stored empty
                             // value succeeds with "".
                             if (!st.executeStep()) return Fail(ErrNotFound);
                             return sql::Text(st.getColumn(0));
                           });
}

Status SqlAppSettingsRepository::Set(const Context& ctx, const std::string& key,
                                     const std::string& value) {
  return sql::RunStatement(ctx, db_, "set app setting", [&](SQLite::Database& conn) {
    // The upsert relies on a unique constraint on key. For an existing key the row stays and only
    // value changes.
    SQLite::Statement st(conn,
                         "INSERT INTO app_settings (key, value) VALUES (?, ?) "
                         "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    sql::BindAll(st, key, value);
    st.exec();
  });
}

Result<std::map<std::string, std::string>> SqlAppSettingsRepository::GetAll(
    const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "get all app settings", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "SELECT key, value FROM app_settings");
    std::map<std::string, std::string> settings;
    while (st.executeStep()) settings[sql::Text(st.getColumn(0))] = sql::Text(st.getColumn(1));
    return settings;
  });
}

}  // namespace nimbra
