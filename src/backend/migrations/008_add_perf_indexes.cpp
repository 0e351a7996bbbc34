// Indexes behind the folder list (pinned first, newest first), the folder tree and sender look-ups.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up008(SQLite::Database& conn) {
  // Column order follows the folder list: equality on folder_id first, then pinned rows (1 sorts
  // before 0 under DESC), then newest date. idx_messages_pinned_date gives the same order across
  // all folders. These lack IF NOT EXISTS, so a second run fails on an index that already exists.
  return ExecAll(
      conn,
      {
          "CREATE INDEX idx_messages_folder_pinned_date ON messages(folder_id, is_pinned DESC, date DESC)",
          "CREATE INDEX idx_folders_type_visible ON folders(folder_type, is_visible)",
          "CREATE INDEX idx_messages_from_address ON messages(from_address, from_name)",
          "CREATE INDEX idx_messages_pinned_date ON messages(is_pinned DESC, date DESC)",
      },
      "create index");
}

Status Down008(SQLite::Database& conn) {
  // IF EXISTS lets the rollback pass when an index is already gone.
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_messages_folder_pinned_date",
                     "DROP INDEX IF EXISTS idx_folders_type_visible",
                     "DROP INDEX IF EXISTS idx_messages_from_address",
                     "DROP INDEX IF EXISTS idx_messages_pinned_date",
                 },
                 "drop index");
}

}  // namespace

Migration Migration008() { return {"008", "add_perf_indexes", Up008, Down008}; }

}  // namespace nimbra::migrations
