// When a message entered its folder (automatic deletion counts from it), and the end of the
// withdrawn "auto delete" folder type: its folders, messages, setting and filter actions go.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

constexpr size_t kQuotedChars = 60;
constexpr std::string_view kMovedAtColumn = "moved_at DATETIME NOT NULL DEFAULT (datetime('now'))";

Error ExecError(std::string_view sql, const Error& cause) {
  return wrap(fmt::format("exec {}", Quote(sql.substr(0, std::min(kQuotedChars, sql.size())))),
              cause);
}

Status Run(SQLite::Database& conn, std::string_view sql) {
  if (auto done = Exec(conn, sql); !done) return Fail(ExecError(sql, done.error()));
  return {};
}

Result<std::string> QueryText(SQLite::Database& conn, std::string_view sql) {
  try {
    SQLite::Statement query(conn, std::string(sql));
    if (!query.executeStep() || query.getColumn(0).isNull()) return std::string();
    return query.getColumn(0).getString();
  } catch (const SQLite::Exception& e) {
    return Fail(ExecError(sql, Error(e.what())));
  }
}

// SQLite adds a column whose default is an expression only to an empty table. On a populated
// one the column is added with the migration's time as a constant default, every row gets that
// time written into its record (rows that predate a column read its declared default, which
// must no longer be consulted once it is an expression), and then the declared default is
// switched to datetime('now') by editing the schema text, the documented way to change a
// column default. The result is the same schema as on a fresh database.
Status AddMovedAtToPopulatedTable(SQLite::Database& conn) {
  NIMBRA_ASSIGN_OR_RETURN(std::string now, QueryText(conn, "SELECT datetime('now')"));
  const std::string constant_column =
      fmt::format("moved_at DATETIME NOT NULL DEFAULT '{}'", now);
  NIMBRA_TRY(Run(conn, fmt::format("ALTER TABLE messages ADD COLUMN {}", constant_column)));

  // Writing every row would re-index every message through the update trigger of the time;
  // the indexed text does not change, so the trigger is set aside for this one statement.
  NIMBRA_ASSIGN_OR_RETURN(
      std::string update_trigger,
      QueryText(conn, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'messages_fts_update'"));
  if (!update_trigger.empty()) NIMBRA_TRY(Run(conn, "DROP TRIGGER messages_fts_update"));
  NIMBRA_TRY(Run(conn, fmt::format("UPDATE messages SET moved_at = '{}'", now)));
  if (!update_trigger.empty()) NIMBRA_TRY(Run(conn, update_trigger));

  NIMBRA_ASSIGN_OR_RETURN(std::string version, QueryText(conn, "PRAGMA schema_version"));
  NIMBRA_TRY(Run(conn, "PRAGMA writable_schema = ON"));
  const std::string edit = fmt::format(
      "UPDATE sqlite_master SET sql = replace(sql, '{}', '{}') "
      "WHERE type = 'table' AND name = 'messages'",
      fmt::format("moved_at DATETIME NOT NULL DEFAULT ''{}''", now),
      "moved_at DATETIME NOT NULL DEFAULT (datetime(''now''))");
  Status edited = Run(conn, edit);
  // Other connections notice the new schema text only through a new schema version.
  if (edited) edited = Run(conn, fmt::format("PRAGMA schema_version = {}", std::stoll(version) + 1));
  NIMBRA_TRY(Run(conn, "PRAGMA writable_schema = OFF"));
  NIMBRA_TRY(edited);

  NIMBRA_ASSIGN_OR_RETURN(
      std::string table_sql,
      QueryText(conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'messages'"));
  if (table_sql.find(kMovedAtColumn) == std::string::npos)
    return Fail("add moved_at: schema text of messages not updated");
  return {};
}

Status Up013(SQLite::Database& conn) {
  NIMBRA_ASSIGN_OR_RETURN(std::string populated,
                          QueryText(conn, "SELECT EXISTS (SELECT 1 FROM messages)"));
  if (populated == "1") {
    NIMBRA_TRY(AddMovedAtToPopulatedTable(conn));
  } else {
    NIMBRA_TRY(Run(conn, fmt::format("ALTER TABLE messages ADD COLUMN {}", kMovedAtColumn)));
  }
  return ExecQuoted(
      conn,
      {
          // Trash kept no arrival time of its own; the last update is the best estimate.
          "UPDATE messages SET moved_at = updated_at "
          "WHERE folder_id IN (SELECT id FROM folders WHERE folder_type = 'trash')",
          "DELETE FROM messages "
          "WHERE folder_id IN (SELECT id FROM folders WHERE folder_type = 'auto_delete')",
          "DELETE FROM folders WHERE folder_type = 'auto_delete'",
          "DELETE FROM account_settings WHERE setting_key = 'auto_delete_folder_days'",
          // A rule that moved mail there keeps its conditions but loses every action.
          "UPDATE filter_rules SET actions = '[]' WHERE instr(actions, 'move_to_auto_delete') > 0",
      },
      kQuotedChars);
}

// Neither the column nor the removed rows come back.
Status Down013(SQLite::Database&) { return {}; }

}  // namespace

Migration Migration013() { return {"013", "add_moved_at_remove_auto_delete", Up013, Down013}; }

}  // namespace nimbra::migrations
