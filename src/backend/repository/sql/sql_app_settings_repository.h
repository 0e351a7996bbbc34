// AppSettingsRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/app_settings_repository.h"

namespace nimbra {

class SqlAppSettingsRepository final : public AppSettingsRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlAppSettingsRepository(Database& db, std::shared_ptr<Logger> logger);

  Result<std::string> Get(const Context& ctx, const std::string& key) const override;
  Status Set(const Context& ctx, const std::string& key, const std::string& value) override;
  Result<std::map<std::string, std::string>> GetAll(const Context& ctx) const override;

 private:
  Database& db_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
