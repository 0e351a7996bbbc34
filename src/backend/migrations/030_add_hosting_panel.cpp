// The hosting panel found behind an account's domain, if any.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up030(SQLite::Database& conn) {
  return ExecAll(conn,
                 {"ALTER TABLE accounts ADD COLUMN hosting_panel TEXT "
                  "CHECK (hosting_panel IN ('cpanel', 'plesk', 'none'))"},
                 "migration 030");
}

// The column stays: an older program ignores it.
Status Down030(SQLite::Database&) { return {}; }

}  // namespace

Migration Migration030() { return {"030", "add_hosting_panel", Up030, Down030}; }

}  // namespace nimbra::migrations
