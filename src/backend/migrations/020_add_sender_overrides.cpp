// The user's verdicts on senders and domains, which beat the category the headers suggest.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

// IF NOT EXISTS on both statements lets this step run again on a database that already has them.
// UNIQUE (value, override_type) allows one row per value and type, so the same text may carry one
// 'sender' verdict and one 'domain' verdict.
Status Up020(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     R"(CREATE TABLE IF NOT EXISTS sender_overrides (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  value TEXT NOT NULL,
  override_type TEXT NOT NULL DEFAULT 'sender',
  target_category INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (value, override_type)
))",
                     "CREATE INDEX IF NOT EXISTS idx_sender_overrides_value ON sender_overrides(value)",
                 },
                 "migration 020");
}

// Drops the index before its table. IF EXISTS keeps the rollback from failing when either is
// already gone, and every stored verdict is lost.
Status Down020(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_sender_overrides_value",
                     "DROP TABLE IF EXISTS sender_overrides",
                 },
                 "rollback migration 020");
}

}  // namespace

Migration Migration020() { return {"020", "add_sender_overrides", Up020, Down020}; }

}  // namespace nimbra::migrations
