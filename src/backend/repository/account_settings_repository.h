// Per-account key/value settings. An absent key means the caller's default applies.
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once; two writers of one key
// leave one of the two values, never two rows.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "backend/core/context.h"
#include "backend/core/result.h"

namespace nimbra {

class AccountSettingsRepository {
 public:
  virtual ~AccountSettingsRepository() = default;

  // The value under `key`; ErrNotFound when the account has no such setting.
  virtual Result<std::string> Get(const Context& ctx, int64_t account_id,
                                  const std::string& key) const = 0;
  // Inserts the setting or replaces its value. REQUIRES: the account exists.
  virtual Status Set(const Context& ctx, int64_t account_id, const std::string& key,
                     const std::string& value) = 0;
  // Every setting of the account (empty when it has none).
  virtual Result<std::map<std::string, std::string>> GetAll(const Context& ctx,
                                                            int64_t account_id) const = 0;
  // ErrNotFound when there was no such setting.
  virtual Status Delete(const Context& ctx, int64_t account_id, const std::string& key) = 0;
};

}  // namespace nimbra
