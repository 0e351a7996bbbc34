// Brings the local store's schema to the newest version at start, and moves it to a chosen
// version for tests and tools.
// Thread safety: run once, before anything else uses the database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/core/logging.h"
#include "backend/core/result.h"

namespace nimbra {

class Database;

// The runner's own tables, created if missing before every run: one row per applied migration
// (id, name, group_id, migrated_at) and a lock table (id, table_name).
inline constexpr const char* kMigrationsTable = "schema_migrations";
inline constexpr const char* kMigrationLocksTable = "schema_migration_locks";

// Applies every registered migration not yet recorded, in ascending order of name, as one new
// group, then logs "migrations applied" with its `group` attribute, or "no new migrations to
// apply" when there was nothing to do. Each migration runs together with its bookkeeping row in
// one transaction, so a failed migration leaves neither its changes nor its row behind and the
// next run tries it again; the migrations applied before it in the same run stay applied.
// Fails with "init migrator: %w", or "migrate: %w" around the failing migration's own message.
Status RunMigrations(Database& db, const Logger& logger);

// Like RunMigrations, but applies nothing named above `target` ("013").
// Fails with "unknown migration %q" when no migration has that name.
Status MigrateTo(Database& db, const Logger& logger, std::string_view target);

// Runs the down steps of every applied migration named above `target`, newest first, each with
// the removal of its bookkeeping row in one transaction; "000" undoes every migration.
// Logs "migrations rolled back". Fails with "rollback: %w" around the down step's message.
Status RollbackTo(Database& db, const Logger& logger, std::string_view target);

// Names of the applied migrations, ascending. Fails when the bookkeeping cannot be read.
Result<std::vector<std::string>> AppliedMigrations(Database& db);

// Names of every registered migration, ascending ("001" ... "033").
std::vector<std::string> RegisteredMigrations();

}  // namespace nimbra
