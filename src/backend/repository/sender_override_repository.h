// The user's sender and domain overrides (table sender_overrides).
// Failures read "<operation>: <cause>".
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/sender_override.h"

namespace nimbra {

class SenderOverrideRepository {
 public:
  virtual ~SenderOverrideRepository() = default;

  // Inserts the override, or gives the existing row with the same value and type the new
  // target category and updated_at now; sets override.id either way. The value is stored as
  // given (callers normalise it). "upsert sender override: <cause>".
  virtual Status Upsert(const Context& ctx, SenderOverride& override_row) = 0;
  // Deletes the row with this value and type; none is no error. "delete sender override: <cause>".
  virtual Status Delete(const Context& ctx, const std::string& value,
                        const std::string& override_type) = 0;
  // Every override by type, then value. "list sender overrides: <cause>".
  virtual Result<std::vector<SenderOverride>> ListAll(const Context& ctx) const = 0;
  // Every "sender" and "domain" override as lookup maps. "get override maps: <cause>".
  virtual Result<SenderOverrideMaps> GetOverrideMaps(const Context& ctx) const = 0;
};

}  // namespace nimbra
