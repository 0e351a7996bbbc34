// Message categories: 0 personal, above 0 bulk mail of a kind. Stored messages are sorted by
// the headers that bulk senders set.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up010(SQLite::Database& conn) {
  // Each update touches only rows still at 0, so the first header in this list decides.
  return ExecAll(
      conn,
      {
          "ALTER TABLE messages ADD COLUMN category INTEGER NOT NULL DEFAULT 0",
          "DROP INDEX IF EXISTS idx_messages_date",
          "CREATE INDEX idx_messages_folder_cat_pinned_date "
          "ON messages(folder_id, category, is_pinned DESC, date DESC)",
          "CREATE INDEX idx_messages_folder_cat_read ON messages(folder_id, category, is_read)",
          "UPDATE messages SET category = 2 WHERE category = 0 AND raw_headers LIKE '%Auto-Submitted:%'",
          "UPDATE messages SET category = 2 "
          "WHERE category = 0 AND raw_headers LIKE '%X-Auto-Response-Suppress:%'",
          "UPDATE messages SET category = 1 WHERE category = 0 AND raw_headers LIKE '%List-Unsubscribe:%'",
          "UPDATE messages SET category = 3 WHERE category = 0 AND raw_headers LIKE '%Feedback-ID:%'",
          "UPDATE messages SET category = 3 WHERE category = 0 AND raw_headers LIKE '%X-Campaign-ID:%'",
      },
      "migration 010");
}

Status Down010(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_messages_folder_cat_pinned_date",
                     "DROP INDEX IF EXISTS idx_messages_folder_cat_read",
                 },
                 "rollback migration 010");
}

}  // namespace

Migration Migration010() { return {"010", "add_category", Up010, Down010}; }

}  // namespace nimbra::migrations
