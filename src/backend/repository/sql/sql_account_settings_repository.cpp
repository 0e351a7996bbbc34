/*
 * Stores per-account key/value strings in account_settings, one row per pair of account_id and
 * setting_key. Each method runs a single statement inside sql::RunStatement, so failures carry the
 * operation name. Get and Delete report a missing pair as ErrNotFound, which passes through
 * unprefixed. Set inserts or overwrites in one statement, and GetAll collects every pair for one
 * account.
 */
#include "backend/repository/sql/sql_account_settings_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {

SqlAccountSettingsRepository::SqlAccountSettingsRepository(Database& db,
                                                           std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Result<std::string> SqlAccountSettingsRepository::Get(const Context& ctx, int64_t account_id,
                                                      const std::string& key) const {
  return sql::RunStatement(
      ctx, db_, "get account setting", [&](SQLite::Database& conn) -> Result<std::string> {
        SQLite::Statement st(conn,
                             "SELECT setting_value FROM account_settings "
                             "WHERE account_id = ? AND setting_key = ?");
        sql::BindAll(st, account_id, key);
        // Separates a missing key (ErrNotFound) from a stored empty string, which comes back as a
        // successful "".
        if (!st.executeStep()) return Fail(ErrNotFound);
        return sql::Text(st.getColumn(0));
      });
}

Status SqlAccountSettingsRepository::Set(const Context& ctx, int64_t account_id,
                                         const std::string& key, const std::string& value) {
  return sql::RunStatement(ctx, db_, "set account setting", [&](SQLite::Database& conn) {
    // The ON CONFLICT upsert needs a unique constraint on (account_id, setting_key). With it,
    // Set(1, "k", "b") after Set(1, "k", "a") leaves one row holding "b".
    SQLite::Statement st(conn,
                         "INSERT INTO account_settings (account_id, setting_key, setting_value) "
                         "VALUES (?, ?, ?) ON CONFLICT (account_id, setting_key) "
                         "DO UPDATE SET setting_value = excluded.setting_value");
    sql::BindAll(st, account_id, key, value);
    st.exec();
  });
}

Result<std::map<std::string, std::string>> SqlAccountSettingsRepository::GetAll(
    const Context& ctx, int64_t account_id) const {
  return sql::RunStatement(ctx, db_, "get all account settings", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "SELECT setting_key, setting_value FROM account_settings "
                         "WHERE account_id = ?");
    sql::BindAll(st, account_id);
    // std::map returns the keys sorted. An account with no settings gives an empty map, not
    // ErrNotFound.
    std::map<std::string, std::string> settings;
    while (st.executeStep()) settings[sql::Text(st.getColumn(0))] = sql::Text(st.getColumn(1));
    return settings;
  });
}

Status SqlAccountSettingsRepository::Delete(const Context& ctx, int64_t account_id,
                                            const std::string& key) {
  return sql::RunStatement(ctx, db_, "delete account setting",
                           [&](SQLite::Database& conn) -> Status {
                             SQLite::Statement st(conn,
                                                  "DELETE FROM account_settings "
                                                  "WHERE account_id = ? AND setting_key = ?");
                             sql::BindAll(st, account_id, key);
                             // Deleting a key that is not stored reports ErrNotFound.
                             if (st.exec() == 0) return Fail(ErrNotFound);
                             return {};
                           });
}

}  // namespace nimbra
