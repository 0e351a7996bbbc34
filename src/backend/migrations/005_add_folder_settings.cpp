// Hidden folders and per-account key/value settings.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up005(SQLite::Database& conn) {
  // Existing folders read is_visible 1, so the upgrade hides nothing.
  NIMBRA_TRY(ExecAll(conn, {"ALTER TABLE folders ADD COLUMN is_visible BOOLEAN NOT NULL DEFAULT 1"},
                     "add is_visible to folders"));
  // UNIQUE (account_id, setting_key) allows one value per key per account. IF NOT EXISTS lets this
  // statement and the index run on a database that already has them.
  NIMBRA_TRY(ExecAll(conn,
                     {R"(CREATE TABLE IF NOT EXISTS account_settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  setting_key TEXT NOT NULL,
  setting_value TEXT NOT NULL DEFAULT '',
  UNIQUE (account_id, setting_key)
))"},
                     "create account_settings"));
  return ExecAll(
      conn,
      {"CREATE INDEX IF NOT EXISTS idx_account_settings_account ON account_settings(account_id)"},
      "create account_settings index");
}

Status Down005(SQLite::Database& conn) {
  // Only the table is dropped, and its index goes with it; is_visible stays on folders.
  return ExecAll(conn, {"DROP TABLE IF EXISTS account_settings"}, "drop account_settings");
}

}  // namespace

Migration Migration005() { return {"005", "add_folder_settings", Up005, Down005}; }

}  // namespace nimbra::migrations
