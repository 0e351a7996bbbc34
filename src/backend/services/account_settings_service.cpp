/*
 * Passes per-account settings between callers and the repository: reads return the stored map,
 * with a prefix added to any error, and updates write key by key and log how many keys were given.
 */
#include "backend/services/account_settings_service.h"

#include <nlohmann/json.hpp>

#include "backend/repository/account_settings_repository.h"

namespace nimbra {

AccountSettingsService::AccountSettingsService(AccountSettingsRepository& settings,
                                               std::shared_ptr<Logger> logger)
    : settings_(settings), logger_(std::move(logger)) {}

Result<std::map<std::string, std::string>> AccountSettingsService::GetAccountSettings(
    const Context& ctx, int64_t account_id) const {
  auto all = settings_.GetAll(ctx, account_id);
  if (!all) return FailWrap("get account settings", all.error());
  return all;
}

Status AccountSettingsService::UpdateAccountSettings(
    const Context& ctx, int64_t account_id, const std::map<std::string, std::string>& settings) {
  // std::map visits keys in sorted order, so after a failure exactly the keys that sort before the
  // failing one are written.
  for (const auto& [key, value] : settings) {
    if (auto set = settings_.Set(ctx, account_id, key, value); !set) {
      // The key is quoted as JSON text, so odd characters in it stay visible.
      return FailWrap("set setting " + nlohmann::json(key).dump(
                                           -1, ' ', false, nlohmann::json::error_handler_t::replace),
                      set.error());
    }
  }
  logger_->Info("account settings updated",
                {{"accountId", account_id}, {"count", static_cast<int64_t>(settings.size())}});
  return {};
}

}  // namespace nimbra
