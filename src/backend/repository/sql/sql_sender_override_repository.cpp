/*
 * Keeps category overrides in sender_overrides, keyed by the pair of value and override_type.
 * Upsert inserts or updates the category in one statement and writes the row id back to the
 * caller. ListAll returns full rows sorted by type, then value. GetOverrideMaps builds two lookups
 * from value to category, one for the sender type and one for the domain type.
 */
#include "backend/repository/sql/sql_sender_override_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {

SqlSenderOverrideRepository::SqlSenderOverrideRepository(Database& db,
                                                         std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Status SqlSenderOverrideRepository::Upsert(const Context& ctx, SenderOverride& override_row) {
  // Timestamps are bound as formatted text and read back through sql::Time.
  const std::string now = FormatTimestamp(Now());
  auto id = sql::RunStatement(ctx, db_, "upsert sender override", [&](SQLite::Database& conn) {
    // On a repeat of the same value and type, only target_category and updated_at change;
    // created_at and id are kept. RETURNING yields the id whether the row was inserted or updated.
    SQLite::Statement st(conn,
                         "INSERT INTO sender_overrides "
                         "(value, override_type, target_category, created_at, updated_at) "
                         "VALUES (?, ?, ?, ?, ?) "
                         "ON CONFLICT (value, override_type) DO UPDATE SET "
                         "target_category = excluded.target_category, "
                         "updated_at = excluded.updated_at "
                         "RETURNING id");
    sql::BindAll(st, override_row.value, override_row.override_type,
                 override_row.target_category, now, now);
    // The upsert produces one row in either case, so the step's result is not checked before
    // reading column 0.
    st.executeStep();
    return sql::Int(st.getColumn(0));
  });
  if (!id) return Fail(id.error());
  // Written back so the caller's row carries the stored id, new or existing.
  override_row.id = *id;
  return {};
}

Status SqlSenderOverrideRepository::Delete(const Context& ctx, const std::string& value,
                                           const std::string& override_type) {
  return sql::RunStatement(ctx, db_, "delete sender override", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "DELETE FROM sender_overrides WHERE value = ? AND override_type = ?");
    sql::BindAll(st, value, override_type);
    // Deleting a pair that does not exist is not an error, since the changed-row count is ignored.
    st.exec();
  });
}

Result<std::vector<SenderOverride>> SqlSenderOverrideRepository::ListAll(
    const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "list sender overrides", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "SELECT id, value, override_type, target_category, created_at, "
                         "updated_at FROM sender_overrides ORDER BY override_type ASC, value ASC");
    std::vector<SenderOverride> rows;
    while (st.executeStep()) {
      rows.push_back({.id = sql::Int(st.getColumn(0)),
                      .value = sql::Text(st.getColumn(1)),
                      .override_type = sql::Text(st.getColumn(2)),
                      .target_category = sql::Int(st.getColumn(3)),
                      .created_at = sql::Time(st.getColumn(4)),
                      .updated_at = sql::Time(st.getColumn(5))});
    }
    return rows;
  });
}

Result<SenderOverrideMaps> SqlSenderOverrideRepository::GetOverrideMaps(
    const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "get override maps", [&](SQLite::Database& conn) {
    // Only the three columns the maps need are read, in no particular order.
    SQLite::Statement st(conn,
                         "SELECT value, override_type, target_category FROM sender_overrides");
    SenderOverrideMaps maps;
    while (st.executeStep()) {
      const std::string type = sql::Text(st.getColumn(1));
      // Rows of any type other than these two are skipped. The value is unique within a type, so
      // each key is set once.
      if (type == kOverrideTypeSender) {
        maps.senders[sql::Text(st.getColumn(0))] = sql::Int(st.getColumn(2));
      } else if (type == kOverrideTypeDomain) {
        maps.domains[sql::Text(st.getColumn(0))] = sql::Int(st.getColumn(2));
      }
    }
    return maps;
  });
}

}  // namespace nimbra
