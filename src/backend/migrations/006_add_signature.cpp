// A signature per account, as HTML and as plain text.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up(SQLite::Database& conn) {
  NIMBRA_TRY(ExecAll(conn, {"ALTER TABLE accounts ADD COLUMN signature_html TEXT NOT NULL DEFAULT ''"},
                     "add signature_html"));
  return ExecAll(conn, {"ALTER TABLE accounts ADD COLUMN signature_text TEXT NOT NULL DEFAULT ''"},
                 "add signature_text");
}

// The columns stay: an older program ignores them.
Status Down(SQLite::Database&) { return {}; }

}  // namespace

Migration Migration006() { return {"006", "add_signature", Up, Down}; }

}  // namespace nimbra::migrations
