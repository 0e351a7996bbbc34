// Accounts shared with a team of the online service.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up027(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "ALTER TABLE accounts ADD COLUMN team_id TEXT",
                     "CREATE INDEX idx_accounts_team_id ON accounts(team_id)",
                 },
                 "migration 027");
}

// The column stays: an older program ignores it.
Status Down027(SQLite::Database& conn) {
  return ExecAll(conn, {"DROP INDEX IF EXISTS idx_accounts_team_id"}, "rollback migration 027");
}

}  // namespace

Migration Migration027() { return {"027", "add_account_team_id", Up027, Down027}; }

}  // namespace nimbra::migrations
