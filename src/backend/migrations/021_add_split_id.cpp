// Every message records its inbox tab in split_id. Stored bulk mail goes to the first split (by
// position) that names its sender, then its domain; the rest of the bulk mail to "Other" (-1).
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/database/sql_values.h"
#include "backend/migrations/json_text.h"
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

struct SplitLists {
  int64_t id = 0;
  std::vector<std::string> senders{};
  std::vector<std::string> domains{};
};

Result<std::vector<SplitLists>> ListSplits(SQLite::Database& conn) {
  try {
    std::vector<SplitLists> splits;
    SQLite::Statement rows(conn,
                           "SELECT id, senders, domains FROM inbox_splits ORDER BY position ASC, id ASC");
    while (rows.executeStep()) {
      splits.push_back({.id = rows.getColumn(0).getInt64(),
                        .senders = ParseStringList(sql::Text(rows.getColumn(1))),
                        .domains = ParseStringList(sql::Text(rows.getColumn(2)))});
    }
    return splits;
  } catch (const SQLite::Exception& e) {
    return Fail(e.what());
  }
}

// Claims the still unclaimed bulk mail whose `key` (an SQL expression over the message) is one
// of `values`. Comparisons are exact, as the lists were stored.
Status Claim(SQLite::Database& conn, int64_t split_id, std::string_view key,
             const std::vector<std::string>& values) {
  try {
    SQLite::Statement update(
        conn, fmt::format("UPDATE messages SET split_id = ? WHERE category > 0 AND split_id = 0 "
                          "AND {} IN (SELECT value FROM json_each(?))",
                          key));
    sql::BindAll(update, split_id, nlohmann::json(values).dump(-1, ' ', false,
                                                                nlohmann::json::error_handler_t::replace));
    update.exec();
    return {};
  } catch (const SQLite::Exception& e) {
    return Fail(e.what());
  }
}

// The text after the first at sign; an address without one has no domain.
constexpr std::string_view kDomainOfSender =
    "CASE WHEN instr(from_address, '@') > 0 "
    "THEN substr(from_address, instr(from_address, '@') + 1) END";

Status Up021(SQLite::Database& conn) {
  NIMBRA_TRY(ExecAll(conn, {"ALTER TABLE messages ADD COLUMN split_id INTEGER NOT NULL DEFAULT 0"},
                     "migration 021: add split_id"));
  auto splits = ListSplits(conn);
  if (!splits) return FailWrap("migration 021: list splits", splits.error());
  for (const SplitLists& split : *splits) {
    if (!split.senders.empty()) {
      if (auto done = Claim(conn, split.id, "from_address", split.senders); !done)
        return FailWrap(fmt::format("migration 021: backfill senders for split {}", split.id),
                        done.error());
    }
    if (!split.domains.empty()) {
      if (auto done = Claim(conn, split.id, kDomainOfSender, split.domains); !done)
        return FailWrap(fmt::format("migration 021: backfill domains for split {}", split.id),
                        done.error());
    }
  }
  NIMBRA_TRY(ExecAll(conn, {"UPDATE messages SET split_id = -1 WHERE category > 0 AND split_id = 0"},
                     "migration 021: backfill other"));
  NIMBRA_TRY(ExecAll(conn,
                     {
                         "CREATE INDEX idx_messages_folder_split_pinned_date "
                         "ON messages(folder_id, split_id, is_pinned DESC, date DESC)",
                         "CREATE INDEX idx_messages_folder_split_read "
                         "ON messages(folder_id, split_id, is_read)",
                     },
                     "migration 021: create index"));
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_messages_folder_cat_pinned_date",
                     "DROP INDEX IF EXISTS idx_messages_folder_cat_read",
                 },
                 "migration 021: drop index");
}

// split_id stays; the category indexes that it replaced come back.
Status Down021(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_messages_folder_split_pinned_date",
                     "DROP INDEX IF EXISTS idx_messages_folder_split_read",
                     "CREATE INDEX IF NOT EXISTS idx_messages_folder_cat_pinned_date "
                     "ON messages(folder_id, category, is_pinned DESC, date DESC)",
                     "CREATE INDEX IF NOT EXISTS idx_messages_folder_cat_read "
                     "ON messages(folder_id, category, is_read)",
                 },
                 "rollback migration 021");
}

}  // namespace

Migration Migration021() { return {"021", "add_split_id", Up021, Down021}; }

}  // namespace nimbra::migrations
