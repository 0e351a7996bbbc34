// Pinned messages stay at the top of their folder.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up003(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE messages ADD COLUMN is_pinned BOOLEAN NOT NULL DEFAULT 0"},
                 "add is_pinned column");
}

Status Down003(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE messages DROP COLUMN is_pinned"}, "drop is_pinned column");
}

}  // namespace

Migration Migration003() { return {"003", "add_is_pinned", Up003, Down003}; }

}  // namespace nimbra::migrations
