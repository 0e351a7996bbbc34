/*
 * Keeps the schema in step with the registry and records each applied migration as a row of
 * schema_migrations. Migrate and RollbackTo first create the runner's tables if needed, then read
 * the applied names and the highest group number. Migrate applies the missing migrations up to a
 * target, each in a transaction with its row. RollbackTo runs down steps newest first, each in a
 * transaction with the deletion of its row. Names are compared as text, which matches numeric
 * order because they are three zero-padded digits.
 */
#include "backend/migrations/migrator.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/core/time_format.h"
#include "backend/database/database.h"
#include "backend/database/sql_values.h"
#include "backend/migrations/migration.h"

namespace nimbra {
namespace {

using migrations::Migration;
using migrations::Registry;

constexpr std::string_view kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  name TEXT NOT NULL UNIQUE,\n"
    "  group_id INTEGER NOT NULL,\n"
    "  migrated_at TEXT NOT NULL\n"
    ")";
constexpr std::string_view kCreateLocksTable =
    "CREATE TABLE IF NOT EXISTS schema_migration_locks (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  table_name TEXT NOT NULL UNIQUE\n"
    ")";

struct Bookkeeping {
  std::set<std::string> applied;
  // Stays 0 when nothing has been applied, so the first run's group is 1.
  int64_t last_group = 0;
};

Status InitBookkeeping(Database& db) {
  auto created = db.With([](SQLite::Database& conn) -> Status {
    return migrations::ExecAll(conn, {kCreateMigrationsTable, kCreateLocksTable}, "create tables");
  });
  if (!created) return FailWrap("init migrator", created.error());
  return {};
}

Result<Bookkeeping> ReadBookkeeping(Database& db) {
  return db.With([](SQLite::Database& conn) {
    Bookkeeping book;
    SQLite::Statement rows(conn, "SELECT name, group_id FROM schema_migrations");
    while (rows.executeStep()) {
      book.applied.insert(rows.getColumn(0).getString());
      book.last_group = std::max(book.last_group, rows.getColumn(1).getInt64());
    }
    return book;
  });
}

// "group #4 (032_add_account_purpose, 033_add_ticket_ingested)", or for a long group
// "group #1 (33 migrations (001 ... 033))".
std::string GroupText(int64_t group, const std::vector<const Migration*>& applied) {
  // The threshold is more than five, so a group of exactly five is still listed in full.
  if (applied.size() > 5) {
    return fmt::format("group #{} ({} migrations ({} ... {}))", group, applied.size(),
                       applied.front()->name, applied.back()->name);
  }
  std::string list;
  for (const Migration* m : applied) {
    if (!list.empty()) list += ", ";
    list += m->name + "_" + m->comment;
  }
  return fmt::format("group #{} ({})", group, list);
}

bool IsRegistered(std::string_view name) {
  const auto& all = Registry();
  return std::any_of(all.begin(), all.end(), [&](const Migration& m) { return m.name == name; });
}

Status Migrate(Database& db, const Logger& logger, std::string_view target) {
  NIMBRA_TRY(InitBookkeeping(db));
  auto book = ReadBookkeeping(db);
  if (!book) return FailWrap("init migrator", book.error());

  std::vector<const Migration*> pending;
  for (const Migration& m : Registry()) {
    // Relies on Registry's ascending order: once a name passes the target, no later one can be at
    // or below it. With target "013", 014 and up are never considered.
    if (m.name > target) break;
    // Any registered migration without a row is pending, including one older than migrations
    // already applied.
    if (!book->applied.contains(m.name)) pending.push_back(&m);
  }
  if (pending.empty()) {
    logger.Info("no new migrations to apply");
    return {};
  }

  // The whole run shares one group number even though each migration commits on its own. If the
  // third of five fails, the first two stay recorded under this group and the next run takes a new
  // one.
  const int64_t group = book->last_group + 1;
  for (const Migration* m : pending) {
    // SQLite's DDL is transactional: running the step and its row together means a failure
    // can never leave a half-applied migration that a later start would trip over.
    auto applied = db.Transaction([&](SQLite::Database& conn) -> Status {
      NIMBRA_TRY(m->up(conn));
      SQLite::Statement record(
          conn, "INSERT INTO schema_migrations (name, group_id, migrated_at) VALUES (?, ?, ?)");
      sql::BindAll(record, m->name, group, FormatTimestamp(Now()));
      record.exec();
      return {};
    });
    // Stops at the first failure: later pending migrations are not tried and no "migrations
    // applied" line is logged.
    if (!applied) return FailWrap("migrate", applied.error());
  }
  logger.Info("migrations applied", {{"group", GroupText(group, pending)}});
  return {};
}

}  // namespace

Status RunMigrations(Database& db, const Logger& logger) {
  return Migrate(db, logger, Registry().back().name);
}

Status MigrateTo(Database& db, const Logger& logger, std::string_view target) {
  // Only MigrateTo checks the name. RollbackTo accepts any text, which is how "000" reaches below
  // every migration.
  if (!IsRegistered(target)) return Fail(fmt::format("unknown migration {}", migrations::Quote(target)));
  return Migrate(db, logger, target);
}

Status RollbackTo(Database& db, const Logger& logger, std::string_view target) {
  NIMBRA_TRY(InitBookkeeping(db));
  auto book = ReadBookkeeping(db);
  if (!book) return FailWrap("init migrator", book.error());

  std::vector<std::string> undone;
  const auto& all = Registry();
  for (auto m = all.rbegin(); m != all.rend(); ++m) {
    // Walking newest first, the loop ends at the first name at or below the target. With 036 to
    // 038 applied and target "035", it undoes 038, then 037, then 036.
    if (m->name <= target) break;
    if (!book->applied.contains(m->name)) continue;
    auto rolled_back = db.Transaction([&](SQLite::Database& conn) -> Status {
      NIMBRA_TRY(m->down(conn));
      SQLite::Statement forget(conn, "DELETE FROM schema_migrations WHERE name = ?");
      sql::BindAll(forget, m->name);
      forget.exec();
      return {};
    });
    // A failure stops the walk. Migrations already rolled back stay rolled back, and the log line
    // is not written.
    if (!rolled_back) return FailWrap("rollback", rolled_back.error());
    undone.push_back(m->name + "_" + m->comment);
  }
  // The count covers only the migrations actually undone, and the line is written even when that
  // count is zero.
  logger.Info("migrations rolled back", {{"count", undone.size()}, {"target", target}});
  return {};
}

Result<std::vector<std::string>> AppliedMigrations(Database& db) {
  return db.With([](SQLite::Database& conn) {
    std::vector<std::string> names;
    SQLite::Statement rows(conn, "SELECT name FROM schema_migrations ORDER BY name");
    while (rows.executeStep()) names.push_back(rows.getColumn(0).getString());
    return names;
  });
}

std::vector<std::string> RegisteredMigrations() {
  std::vector<std::string> names;
  for (const Migration& m : Registry()) names.push_back(m.name);
  return names;
}

}  // namespace nimbra
