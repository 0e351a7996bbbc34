// Program-wide key/value settings.
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once; two writers of one key
// leave one of the two values, never two rows.
#pragma once

#include <map>
#include <string>

#include "backend/core/context.h"
#include "backend/core/result.h"

namespace nimbra {

class AppSettingsRepository {
 public:
  virtual ~AppSettingsRepository() = default;

  // The value under `key`; ErrNotFound when it was never set.
  virtual Result<std::string> Get(const Context& ctx, const std::string& key) const = 0;
  // Inserts the setting or replaces its value.
  virtual Status Set(const Context& ctx, const std::string& key, const std::string& value) = 0;
  // Every setting.
  virtual Result<std::map<std::string, std::string>> GetAll(const Context& ctx) const = 0;
};

}  // namespace nimbra
