// The changes made here that a mail server has not confirmed yet, replayed in order by the next
// sync of their account; an account's deletion takes its changes with it.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up034(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "CREATE TABLE pending_changes ("
                     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
                     "message_id INTEGER NOT NULL DEFAULT 0, "
                     "kind TEXT NOT NULL, "
                     "folder_path TEXT NOT NULL, "
                     "uids TEXT NOT NULL DEFAULT '', "
                     "destination_path TEXT NOT NULL DEFAULT '', "
                     "flags INTEGER NOT NULL DEFAULT 0, "
                     "spam INTEGER NOT NULL DEFAULT 0, "
                     "attempts INTEGER NOT NULL DEFAULT 0, "
                     "last_error TEXT NOT NULL DEFAULT '', "
                     "next_attempt_at TEXT NOT NULL DEFAULT (datetime('now')), "
                     "created_at TEXT NOT NULL DEFAULT (datetime('now')))",
                     "CREATE INDEX idx_pending_changes_account ON pending_changes(account_id, id)",
                     "CREATE INDEX idx_pending_changes_message ON pending_changes(message_id)",
                 },
                 "migration 034");
}

Status Down034(SQLite::Database& conn) {
  return ExecAll(conn, {"DROP TABLE IF EXISTS pending_changes"}, "rollback migration 034");
}

}  // namespace

Migration Migration034() { return {"034", "add_pending_changes", Up034, Down034}; }

}  // namespace nimbra::migrations
