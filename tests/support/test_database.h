// A database file in a test's directory with the full, current schema.
#pragma once

#include <filesystem>
#include <memory>

#include "backend/core/result.h"
#include "backend/database/database.h"

namespace nimbra {
namespace testing {

// Opens dir/"nimbramail.db" with Database::Open and runs every migration. Warnings and errors
// of both go to standard output; the rest is not logged.
Result<std::unique_ptr<Database>> OpenMigratedDatabase(const std::filesystem::path& dir);

}  // namespace testing

using testing::OpenMigratedDatabase;

}  // namespace nimbra
