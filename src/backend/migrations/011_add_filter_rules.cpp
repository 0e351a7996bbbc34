// User filter rules; conditions, actions and exceptions are JSON.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up011(SQLite::Database& conn) {
  // Each row is one rule of an account. conditions, actions and exceptions are JSON text that
  // starts as the empty list '[]'. match_mode and apply_to accept only the listed words, and
  // is_enabled and stop_processing are 0/1 integers. The index leads with account_id, is_enabled
  // and sort_order, so an account's enabled rules can be read in order from it.
  return ExecAll(conn,
                 {
                     R"(CREATE TABLE filter_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL DEFAULT '',
  is_enabled INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  stop_processing INTEGER NOT NULL DEFAULT 0,
  match_mode TEXT NOT NULL DEFAULT 'all' CHECK (match_mode IN ('all', 'any')),
  conditions TEXT NOT NULL DEFAULT '[]',
  actions TEXT NOT NULL DEFAULT '[]',
  exceptions TEXT NOT NULL DEFAULT '[]',
  apply_to TEXT NOT NULL DEFAULT 'incoming' CHECK (apply_to IN ('incoming', 'all')),
  match_count INTEGER NOT NULL DEFAULT 0,
  last_matched_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
                     "CREATE INDEX idx_filter_rules_account "
                     "ON filter_rules(account_id, is_enabled, sort_order)",
                 },
                 "migration 011");
}

Status Down011(SQLite::Database& conn) {
  // The index is dropped before its table.
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_filter_rules_account",
                     "DROP TABLE IF EXISTS filter_rules",
                 },
                 "rollback migration 011");
}

}  // namespace

Migration Migration011() { return {"011", "add_filter_rules", Up011, Down011}; }

}  // namespace nimbra::migrations
