// Splits get general filter groups (JSON, see the inbox split service).
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up022(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE inbox_splits ADD COLUMN filters TEXT NOT NULL DEFAULT '[]'"},
                 "migration 022: add filters column");
}

// The column stays: an older program ignores it.
Status Down022(SQLite::Database&) { return {}; }

}  // namespace

Migration Migration022() { return {"022", "add_split_filters", Up022, Down022}; }

}  // namespace nimbra::migrations
