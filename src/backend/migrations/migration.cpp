/*
 * Holds the ordered list of every migration and the small SQL helpers that its steps share, each
 * turning SQLite's exceptions into Status values instead of letting them escape.
 */
#include "backend/migrations/migration.h"

#include <algorithm>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/core/ascii.h"

namespace nimbra::migrations {

const std::vector<Migration>& Registry() {
  // Built once, on the first call. The migrator's stop-at-target loops depend on this list staying
  // in ascending name order, so a new migration goes at the end.
  static const std::vector<Migration> registry = {
      Migration001(), Migration002(), Migration003(), Migration004(), Migration005(),
      Migration006(), Migration007(), Migration008(), Migration009(), Migration010(),
      Migration011(), Migration012(), Migration013(), Migration014(), Migration015(),
      Migration016(), Migration017(), Migration018(), Migration019(), Migration020(),
      Migration021(), Migration022(), Migration023(), Migration024(), Migration025(),
      Migration026(), Migration027(), Migration028(), Migration029(), Migration030(),
      Migration031(), Migration032(), Migration033(), Migration034(), Migration035(),
      Migration036(), Migration037(), Migration038(),
  };
  return registry;
}

Status Exec(SQLite::Database& conn, std::string_view sql) {
  try {
    conn.exec(std::string(sql));
    return {};
  } catch (const SQLite::Exception& e) {
    return Fail(e.what());
  }
}

Status ExecAll(SQLite::Database& conn, std::initializer_list<std::string_view> statements,
               std::string_view context) {
  for (std::string_view sql : statements) {
    if (auto done = Exec(conn, sql); !done) return FailWrap(context, done.error());
  }
  return {};
}

Status ExecQuoted(SQLite::Database& conn, std::initializer_list<std::string_view> statements,
                  size_t quoted_chars) {
  for (std::string_view sql : statements) {
    if (auto done = Exec(conn, sql); !done) {
      // Only a prefix goes into the error: with quoted_chars 20, a failing "CREATE INDEX
      // idx_messages_folder_date ..." is reported as "CREATE INDEX idx_mes".
      std::string_view head = sql.substr(0, std::min(quoted_chars, sql.size()));
      return FailWrap(fmt::format("exec {}", Quote(head)), done.error());
    }
  }
  return {};
}

Result<int64_t> QueryInt(SQLite::Database& conn, std::string_view sql) {
  try {
    SQLite::Statement query(conn, std::string(sql));
    if (!query.executeStep()) return Fail(fmt::format("no row from {}", Quote(sql)));
    // Only the first column of the first row is read. SQLite reads a NULL there, as from MAX over
    // an empty table, as 0.
    return query.getColumn(0).getInt64();
  } catch (const SQLite::Exception& e) {
    return Fail(e.what());
  }
}

std::string Quote(std::string_view text) { return Quoted(text); }

}  // namespace nimbra::migrations
