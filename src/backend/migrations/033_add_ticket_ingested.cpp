// Marks the messages of a shared inbox that the ticket bridge has taken; the index holds only those still waiting.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up033(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "ALTER TABLE messages ADD COLUMN ticket_ingested INTEGER NOT NULL DEFAULT 0",
                     "CREATE INDEX idx_messages_ticket_ingested ON messages(ticket_ingested) WHERE ticket_ingested = 0",
                 },
                 "migration 033");
}

// The column stays: an older program ignores it.
Status Down033(SQLite::Database& conn) {
  return ExecAll(conn, {"DROP INDEX IF EXISTS idx_messages_ticket_ingested"}, "rollback migration 033");
}

}  // namespace

Migration Migration033() { return {"033", "add_ticket_ingested", Up033, Down033}; }

}  // namespace nimbra::migrations
