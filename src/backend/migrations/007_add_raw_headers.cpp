// The header block as received, for categorisation and the security analysis.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up007(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE messages ADD COLUMN raw_headers TEXT NOT NULL DEFAULT ''"},
                 "add raw_headers");
}

// The column stays: an older program ignores it.
Status Down007(SQLite::Database&) { return {}; }

}  // namespace

Migration Migration007() { return {"007", "add_raw_headers", Up007, Down007}; }

}  // namespace nimbra::migrations
