// The folder's CONDSTORE mod-sequence, so that a sync asks only for what changed.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up009(SQLite::Database& conn) {
  return ExecAll(conn, {"ALTER TABLE folders ADD COLUMN highest_modseq INTEGER NOT NULL DEFAULT 0"},
                 "add highest_modseq");
}

// The column stays: an older program ignores it.
Status Down009(SQLite::Database&) { return {}; }

}  // namespace

Migration Migration009() { return {"009", "add_highest_modseq", Up009, Down009}; }

}  // namespace nimbra::migrations
