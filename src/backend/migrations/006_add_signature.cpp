// A signature per account, as HTML and as plain text.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up006(SQLite::Database& conn) {
  NIMBRA_TRY(ExecAll(conn, {"ALTER TABLE accounts ADD COLUMN signature_html TEXT NOT NULL DEFAULT ''"},
                     "add signature_html"));
  return ExecAll(conn, {"ALTER TABLE accounts ADD COLUMN signature_text TEXT NOT NULL DEFAULT ''"},
                 "add signature_text");
}

// The columns stay: an older program ignores them.
Status Down006(SQLite::Database&) { return {}; }

}  // namespace

Migration Migration006() { return {"006", "add_signature", Up006, Down006}; }

}  // namespace nimbra::migrations
