/*
 * Opens the test database and runs all migrations on it, returning the first failure.
 */
#include "support/test_database.h"

#include "backend/migrations/migrator.h"

namespace nimbra::testing {

Result<std::unique_ptr<Database>> OpenMigratedDatabase(const std::filesystem::path& dir) {
  static const Logger quiet(LogLevel::Warn, Logger::Format::Text, false);
  auto db = Database::Open(dir / "nimbramail.db", quiet);
  if (!db) return db;
  if (auto migrated = RunMigrations(**db, quiet); !migrated)
    return FailWrap("run migrations", migrated.error());
  return db;
}

}  // namespace nimbra::testing
