// Completed cards and boards can be archived; archived ones are deleted after the days kept in
// two program settings, which start at 15 and 30.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up016(SQLite::Database& conn) {
  // Existing cards read is_archived 0 with NULL completed_at and archived_at, and each column gets
  // auto_archive_days 0. INSERT OR IGNORE keeps any value already stored under the key, so 15 and
  // 30 only fill settings that are missing. idx_cards_archived groups archived cards ordered by
  // archive time.
  return ExecAll(conn,
                 {
                     "ALTER TABLE cards ADD COLUMN completed_at TEXT",
                     "ALTER TABLE cards ADD COLUMN is_archived INTEGER NOT NULL DEFAULT 0",
                     "ALTER TABLE cards ADD COLUMN archived_at TEXT",
                     "ALTER TABLE boards ADD COLUMN archived_at TEXT",
                     "ALTER TABLE board_columns ADD COLUMN auto_archive_days INTEGER NOT NULL DEFAULT 0",
                     R"(CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT ''
))",
                     "INSERT OR IGNORE INTO app_settings (key, value) "
                     "VALUES ('planner_archived_card_delete_days', '15')",
                     "INSERT OR IGNORE INTO app_settings (key, value) "
                     "VALUES ('planner_archived_board_delete_days', '30')",
                     "CREATE INDEX idx_cards_archived ON cards(is_archived, archived_at)",
                 },
                 "migration 016");
}

Status Down016(SQLite::Database& conn) {
  // The added columns stay. Dropping app_settings removes every setting in it, not only the two
  // seeded here.
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_cards_archived",
                     "DROP TABLE IF EXISTS app_settings",
                 },
                 "rollback migration 016");
}

}  // namespace

Migration Migration016() { return {"016", "add_card_archive", Up016, Down016}; }

}  // namespace nimbra::migrations
