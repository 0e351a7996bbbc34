// SenderOverrideRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/sender_override_repository.h"

namespace nimbra {

class SqlSenderOverrideRepository final : public SenderOverrideRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlSenderOverrideRepository(Database& db, std::shared_ptr<Logger> logger);

  Status Upsert(const Context& ctx, SenderOverride& override_row) override;
  Status Delete(const Context& ctx, const std::string& value,
                const std::string& override_type) override;
  Result<std::vector<SenderOverride>> ListAll(const Context& ctx) const override;
  Result<SenderOverrideMaps> GetOverrideMaps(const Context& ctx) const override;

 private:
  Database& db_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
