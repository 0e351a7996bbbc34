// Each folder's count of listed messages (not snoozed) and of the unread among them, kept by
// triggers, so the totals shown beside every list and in the sidebar cost one row read instead of
// a scan of the folder: a unified inbox over a million messages would otherwise count them all on
// each page.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up035(SQLite::Database& conn) {
  return ExecAll(
      conn,
      {
          "CREATE TABLE folder_message_counts ("
          "folder_id INTEGER PRIMARY KEY REFERENCES folders(id) ON DELETE CASCADE, "
          "total INTEGER NOT NULL DEFAULT 0, "
          "unread INTEGER NOT NULL DEFAULT 0)",
          "INSERT INTO folder_message_counts (folder_id, total, unread) "
          "SELECT folder_id, COUNT(*), SUM(is_read = 0) FROM messages "
          "WHERE snoozed_until IS NULL GROUP BY folder_id",
          // Removals only update: a folder being deleted has already lost its row, and an insert
          // here would name a folder that no longer exists.
          "CREATE TRIGGER folder_counts_after_insert AFTER INSERT ON messages "
          "WHEN NEW.snoozed_until IS NULL BEGIN "
          "INSERT INTO folder_message_counts (folder_id, total, unread) "
          "VALUES (NEW.folder_id, 1, NEW.is_read = 0) "
          "ON CONFLICT (folder_id) DO UPDATE SET total = total + 1, "
          "unread = unread + excluded.unread; END",
          "CREATE TRIGGER folder_counts_after_delete AFTER DELETE ON messages "
          "WHEN OLD.snoozed_until IS NULL BEGIN "
          "UPDATE folder_message_counts SET total = total - 1, unread = unread - (OLD.is_read = 0) "
          "WHERE folder_id = OLD.folder_id; END",
          "CREATE TRIGGER folder_counts_after_update "
          "AFTER UPDATE OF folder_id, is_read, snoozed_until ON messages "
          "WHEN OLD.folder_id IS NOT NEW.folder_id OR OLD.is_read IS NOT NEW.is_read "
          "OR (OLD.snoozed_until IS NULL) IS NOT (NEW.snoozed_until IS NULL) BEGIN "
          "UPDATE folder_message_counts SET total = total - 1, unread = unread - (OLD.is_read = 0) "
          "WHERE folder_id = OLD.folder_id AND OLD.snoozed_until IS NULL; "
          "INSERT INTO folder_message_counts (folder_id, total, unread) "
          "SELECT NEW.folder_id, 1, NEW.is_read = 0 WHERE NEW.snoozed_until IS NULL "
          "ON CONFLICT (folder_id) DO UPDATE SET total = total + 1, "
          "unread = unread + excluded.unread; END",
      },
      "migration 035");
}

Status Down035(SQLite::Database& conn) {
  return ExecAll(conn,
                 {"DROP TRIGGER IF EXISTS folder_counts_after_insert",
                  "DROP TRIGGER IF EXISTS folder_counts_after_delete",
                  "DROP TRIGGER IF EXISTS folder_counts_after_update",
                  "DROP TABLE IF EXISTS folder_message_counts"},
                 "rollback migration 035");
}

}  // namespace

Migration Migration035() { return {"035", "add_folder_message_counts", Up035, Down035}; }

}  // namespace nimbra::migrations
