// Messages held back until their send time.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up026(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "ALTER TABLE messages ADD COLUMN scheduled_send_at TEXT",
                     "CREATE INDEX idx_messages_scheduled_send ON messages(scheduled_send_at) WHERE scheduled_send_at IS NOT NULL",
                 },
                 "migration 026");
}

// The column stays: an older program ignores it.
Status Down026(SQLite::Database& conn) {
  return ExecAll(conn, {"DROP INDEX IF EXISTS idx_messages_scheduled_send"}, "rollback migration 026");
}

}  // namespace

Migration Migration026() { return {"026", "add_scheduled_send", Up026, Down026}; }

}  // namespace nimbra::migrations
