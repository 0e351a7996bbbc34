// RetentionRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/retention_repository.h"

namespace nimbra {

class SqlRetentionRepository final : public RetentionRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlRetentionRepository(Database& db, std::shared_ptr<Logger> logger);

  Result<std::vector<uint32_t>> ListExpiredUIDs(const Context& ctx, int64_t folder_id,
                                                Timestamp cutoff) const override;
  Result<int64_t> DeleteExpired(const Context& ctx, int64_t folder_id, Timestamp cutoff,
                                int batch_size) override;

 private:
  Database& db_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
