// Deep pages of the folder and split lists. The two sort indexes also carry snoozed_until, so
// that skipping rows to a page never reads the table; and a one-row counter, bumped by triggers
// whenever a row joins, leaves or moves within a list's order, tells a cache of page boundaries
// when it no longer holds. Searches within a folder walk it newest first by its date index.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up037(SQLite::Database& conn) {
  return ExecAll(
      conn,
      {
          "DROP INDEX IF EXISTS idx_messages_folder_pinned_date",
          "CREATE INDEX idx_messages_folder_pinned_date "
          "ON messages(folder_id, is_pinned DESC, date DESC, id DESC, snoozed_until)",
          "DROP INDEX IF EXISTS idx_messages_folder_split_pinned_date",
          "CREATE INDEX idx_messages_folder_split_pinned_date "
          "ON messages(folder_id, split_id, is_pinned DESC, date DESC, id DESC, snoozed_until)",
          "CREATE INDEX idx_messages_folder_date ON messages(folder_id, date DESC, id DESC)",
          "CREATE TABLE message_order_version ("
          "id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL)",
          "INSERT INTO message_order_version (id, version) VALUES (1, 0)",
          "CREATE TRIGGER message_order_insert AFTER INSERT ON messages BEGIN "
          "UPDATE message_order_version SET version = version + 1 WHERE id = 1; END",
          "CREATE TRIGGER message_order_delete AFTER DELETE ON messages BEGIN "
          "UPDATE message_order_version SET version = version + 1 WHERE id = 1; END",
          "CREATE TRIGGER message_order_update "
          "AFTER UPDATE OF folder_id, split_id, is_pinned, date, snoozed_until ON messages BEGIN "
          "UPDATE message_order_version SET version = version + 1 WHERE id = 1; END",
      },
      "migration 037");
}

Status Down037(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "DROP TRIGGER IF EXISTS message_order_insert",
                     "DROP TRIGGER IF EXISTS message_order_delete",
                     "DROP TRIGGER IF EXISTS message_order_update",
                     "DROP TABLE IF EXISTS message_order_version",
                     "DROP INDEX IF EXISTS idx_messages_folder_date",
                     "DROP INDEX IF EXISTS idx_messages_folder_pinned_date",
                     "CREATE INDEX idx_messages_folder_pinned_date "
                     "ON messages(folder_id, is_pinned DESC, date DESC, id DESC)",
                     "DROP INDEX IF EXISTS idx_messages_folder_split_pinned_date",
                     "CREATE INDEX idx_messages_folder_split_pinned_date "
                     "ON messages(folder_id, split_id, is_pinned DESC, date DESC, id DESC)",
                 },
                 "rollback migration 037");
}

}  // namespace

Migration Migration037() { return {"037", "add_list_order_version", Up037, Down037}; }

}  // namespace nimbra::migrations
