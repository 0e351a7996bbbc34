// One row of `sender_overrides`: the user's verdict on a sender address or a whole domain, which
// beats the category its headers suggest. Also the lookup maps synchronisation builds from them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "backend/core/time_format.h"

namespace nimbra {

inline constexpr const char* kOverrideTypeSender = "sender";
inline constexpr const char* kOverrideTypeDomain = "domain";

struct SenderOverride {
  int64_t id = 0;
  std::string value{};          // a whole address or a domain, lower-case and trimmed
  std::string override_type{};  // "sender" or "domain"
  int64_t target_category = 0;  // 0 sends mail to "Important", anything else to "Other"
  Timestamp created_at{};
  Timestamp updated_at{};

  friend bool operator==(const SenderOverride&, const SenderOverride&) = default;
};

// Every override, by value, one map per type; rows of any other type are left out.
struct SenderOverrideMaps {
  std::unordered_map<std::string, int64_t> senders{};  // address -> target category
  std::unordered_map<std::string, int64_t> domains{};  // domain -> target category
};

}  // namespace nimbra
