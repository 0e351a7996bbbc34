// User-defined inbox tabs. Their first form named senders and domains in two JSON lists of
// strings; 023 folds those into filter groups.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up019(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     R"(CREATE TABLE IF NOT EXISTS inbox_splits (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL DEFAULT '',
  position REAL NOT NULL DEFAULT 0,
  senders TEXT NOT NULL DEFAULT '[]',
  domains TEXT NOT NULL DEFAULT '[]',
  icon TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
                     "CREATE INDEX IF NOT EXISTS idx_inbox_splits_position ON inbox_splits(position)",
                 },
                 "migration 019");
}

Status Down019(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_inbox_splits_position",
                     "DROP TABLE IF EXISTS inbox_splits",
                 },
                 "rollback migration 019");
}

}  // namespace

Migration Migration019() { return {"019", "add_inbox_splits", Up019, Down019}; }

}  // namespace nimbra::migrations
