// Full-text search over subject, body and addresses, kept current by triggers.
#include "backend/migrations/fts_triggers.h"
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up004(SQLite::Database& conn) {
  // content='messages' makes this an external-content index: it keeps no copy of the text, and its
  // rowid is the messages id, so it only stays current through the triggers below.
  NIMBRA_TRY(ExecAll(conn,
                     {R"(CREATE VIRTUAL TABLE messages_fts USING fts5(
  subject, body_text, from_address, from_name, to_addresses,
  content='messages', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2'
))"},
                     "create messages_fts"));
  NIMBRA_TRY(ExecAll(conn, {kFtsInsertTrigger}, "create insert trigger"));
  NIMBRA_TRY(ExecAll(conn, {kFtsUpdateTriggerAnyColumn}, "create update trigger"));
  NIMBRA_TRY(ExecAll(conn, {kFtsDeleteTrigger}, "create delete trigger"));
  // The triggers only see later changes, so rows already in messages are indexed once here, after
  // the triggers are in place.
  return ExecAll(conn,
                 {R"(INSERT INTO messages_fts(rowid, subject, body_text, from_address, from_name, to_addresses)
SELECT id, subject, body_text, from_address, from_name, to_addresses FROM messages)"},
                 "backfill fts");
}

Status Down004(SQLite::Database& conn) {
  // The triggers that write into messages_fts are dropped before the table itself.
  NIMBRA_TRY(ExecAll(conn, {"DROP TRIGGER IF EXISTS messages_fts_insert"}, "drop insert trigger"));
  NIMBRA_TRY(ExecAll(conn, {"DROP TRIGGER IF EXISTS messages_fts_update"}, "drop update trigger"));
  NIMBRA_TRY(ExecAll(conn, {"DROP TRIGGER IF EXISTS messages_fts_delete"}, "drop delete trigger"));
  return ExecAll(conn, {"DROP TABLE IF EXISTS messages_fts"}, "drop messages_fts");
}

}  // namespace

Migration Migration004() { return {"004", "add_fts5_search", Up004, Down004}; }

}  // namespace nimbra::migrations
