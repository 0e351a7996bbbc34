// A change may carry the bytes it needs on the server: the copy of a sent message that is still
// to be stored in the account's Sent folder waits here until the server has it.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up036(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE pending_changes ADD COLUMN payload BLOB NOT NULL DEFAULT x''"},
                 "migration 036");
}

Status Down036(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE pending_changes DROP COLUMN payload"},
                 "rollback migration 036");
}

}  // namespace

Migration Migration036() { return {"036", "add_pending_change_payload", Up036, Down036}; }

}  // namespace nimbra::migrations
