// Re-index a message only when its indexed text changes, not on every flag change or move.
#include "backend/migrations/fts_triggers.h"
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up014(SQLite::Database& conn) {
  return ExecAll(conn, {"DROP TRIGGER IF EXISTS messages_fts_update", kFtsUpdateTriggerTextColumns},
                 "migration 014");
}

Status Down014(SQLite::Database& conn) {
  return ExecAll(conn, {"DROP TRIGGER IF EXISTS messages_fts_update", kFtsUpdateTriggerAnyColumn},
                 "rollback migration 014");
}

}  // namespace

Migration Migration014() { return {"014", "fix_fts_update_trigger", Up014, Down014}; }

}  // namespace nimbra::migrations
