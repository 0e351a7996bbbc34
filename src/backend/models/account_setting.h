// One row of `account_settings`: a per-account key/value setting.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

struct AccountSetting {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string setting_key{};
  std::string setting_value{};

  friend bool operator==(const AccountSetting&, const AccountSetting&) = default;
};

}  // namespace nimbra
