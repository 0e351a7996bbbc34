// AccountSettingsRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/account_settings_repository.h"

namespace nimbra {

// Errors from each method carry the operation name as a prefix, except ErrNotFound, which comes
// back as is.
class SqlAccountSettingsRepository final : public AccountSettingsRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlAccountSettingsRepository(Database& db, std::shared_ptr<Logger> logger);

  // Returns ErrNotFound when the pair is absent.
  Result<std::string> Get(const Context& ctx, int64_t account_id,
                          const std::string& key) const override;
  // Creates the value or replaces an existing one. It does not report ErrNotFound.
  Status Set(const Context& ctx, int64_t account_id, const std::string& key,
             const std::string& value) override;
  Result<std::map<std::string, std::string>> GetAll(const Context& ctx,
                                                    int64_t account_id) const override;
  // Returns ErrNotFound when nothing was deleted.
  Status Delete(const Context& ctx, int64_t account_id, const std::string& key) override;

 private:
  // Not owned. Each call borrows a pooled connection through it.
  Database& db_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
