// Threading headers of a message, for replies and conversation views.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up002(SQLite::Database& conn) {
  // "references" is quoted because REFERENCES is an SQL keyword and would not parse as a bare
  // column name. Existing rows read '' for both columns.
  return ExecQuoted(conn,
                    {
                        "ALTER TABLE messages ADD COLUMN in_reply_to TEXT DEFAULT ''",
                        R"(ALTER TABLE messages ADD COLUMN "references" TEXT DEFAULT '')",
                    },
                    40);
}

Status Down002(SQLite::Database& conn) {
  // Columns are dropped in reverse order of adding.
  return ExecAll(conn,
                 {
                     R"(ALTER TABLE messages DROP COLUMN "references")",
                     "ALTER TABLE messages DROP COLUMN in_reply_to",
                 },
                 "rollback migration 002");
}

}  // namespace

Migration Migration002() { return {"002", "add_reply_headers", Up002, Down002}; }

}  // namespace nimbra::migrations
