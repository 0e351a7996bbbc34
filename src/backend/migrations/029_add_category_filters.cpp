// Filter groups that send bulk mail to "Important" (0) or "Other" (-1). They used to live in the
// program settings under "category_filters_0" and "category_filters_-1"; they move here.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/database/sql_values.h"
#include "backend/migrations/json_text.h"
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

// Best effort by design: settings that cannot be read or moved stay where they are, and the
// migration still succeeds, since losing a category filter only changes which tab mail lands in.
void MoveCategoryFilters(SQLite::Database& conn, int64_t split_id) {
  const std::string key = fmt::format("category_filters_{}", split_id);
  std::string value;
  try {
    SQLite::Statement read(conn, "SELECT value FROM app_settings WHERE key = ?");
    sql::BindAll(read, key);
    if (!read.executeStep()) return;
    value = sql::Text(read.getColumn(0));
  } catch (const SQLite::Exception&) {
    return;  // no settings table: nothing to move
  }
  if (value.empty()) return;
  auto groups = RawMembers(value, "conditions");
  if (!groups) return;

  bool all_moved = true;
  for (const auto& conditions : *groups) {
    // A group without conditions, or with null, would match every message; it is not moved.
    if (!conditions || conditions->empty() || *conditions == "[]" || *conditions == "null") continue;
    try {
      SQLite::Statement insert(
          conn, "INSERT INTO category_filters (target_split_id, conditions) VALUES (?, ?)");
      sql::BindAll(insert, split_id, *conditions);
      insert.exec();
    } catch (const SQLite::Exception&) {
      all_moved = false;
    }
  }
  // The setting is the only copy of a group that failed to move: keep it for a later fix-up.
  if (!all_moved) return;
  try {
    SQLite::Statement remove(conn, "DELETE FROM app_settings WHERE key = ?");
    sql::BindAll(remove, key);
    remove.exec();
  } catch (const SQLite::Exception&) {
    // Ignored: see above.
  }
}

Status Up029(SQLite::Database& conn) {
  NIMBRA_TRY(ExecAll(conn,
                     {
                         R"(CREATE TABLE IF NOT EXISTS category_filters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target_split_id INTEGER NOT NULL,
  conditions TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
                         "CREATE INDEX IF NOT EXISTS idx_category_filters_target "
                         "ON category_filters(target_split_id)",
                     },
                     "migration 029"));
  for (int64_t split_id : {int64_t{0}, int64_t{-1}}) MoveCategoryFilters(conn, split_id);
  return {};
}

Status Down029(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_category_filters_target",
                     "DROP TABLE IF EXISTS category_filters",
                 },
                 "rollback migration 029");
}

}  // namespace

Migration Migration029() { return {"029", "add_category_filters", Up029, Down029}; }

}  // namespace nimbra::migrations
