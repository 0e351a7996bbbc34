// Personal accounts, and shared inboxes whose mail becomes tickets.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up032(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "ALTER TABLE accounts ADD COLUMN account_purpose TEXT NOT NULL DEFAULT 'personal'",
                     "CREATE INDEX idx_accounts_purpose ON accounts(account_purpose)",
                 },
                 "migration 032");
}

// The column stays: an older program ignores it.
Status Down032(SQLite::Database& conn) {
  return ExecAll(conn, {"DROP INDEX IF EXISTS idx_accounts_purpose"}, "rollback migration 032");
}

}  // namespace

Migration Migration032() { return {"032", "add_account_purpose", Up032, Down032}; }

}  // namespace nimbra::migrations
