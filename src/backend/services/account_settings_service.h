// The free-form per-account settings map (sync frequency, IDLE, auto-delete periods,
// notifications, AI). An absent key means its reader's default applies.
// Thread safety: may be called from any thread at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"

namespace nimbra {

class AccountSettingsRepository;

class AccountSettingsService {
 public:
  // `settings` is owned by App and outlives this.
  AccountSettingsService(AccountSettingsRepository& settings, std::shared_ptr<Logger> logger);

  // Every stored setting of the account (empty when none); "get account settings: <cause>".
  Result<std::map<std::string, std::string>> GetAccountSettings(const Context& ctx,
                                                                int64_t account_id) const;
  // Writes each given key and leaves the others alone. The first failure stops with
  // "set setting \"<key>\": <cause>"; keys written before it stay written.
  Status UpdateAccountSettings(const Context& ctx, int64_t account_id,
                               const std::map<std::string, std::string>& settings);

 private:
  AccountSettingsRepository& settings_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
