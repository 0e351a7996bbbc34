// Snoozed messages come back at a set time.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up024(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "ALTER TABLE messages ADD COLUMN snoozed_until TEXT",
                     "CREATE INDEX idx_messages_snoozed_until ON messages(snoozed_until) WHERE snoozed_until IS NOT NULL",
                 },
                 "migration 024");
}

// The column stays: an older program ignores it.
Status Down024(SQLite::Database& conn) {
  return ExecAll(conn, {"DROP INDEX IF EXISTS idx_messages_snoozed_until"}, "rollback migration 024");
}

}  // namespace

Migration Migration024() { return {"024", "add_snooze", Up024, Down024}; }

}  // namespace nimbra::migrations
