// Occurrences of a recurring event that the user deleted one by one. Instances are re-created
// from the rule every few hours, so a deleted occurrence must be remembered on its master or it
// comes back.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up038(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE events ADD COLUMN exdates TEXT NOT NULL DEFAULT ''"},
                 "migration 038");
}

Status Down038(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE events DROP COLUMN exdates"}, "rollback migration 038");
}

}  // namespace

Migration Migration038() { return {"038", "add_event_exdates", Up038, Down038}; }

}  // namespace nimbra::migrations
