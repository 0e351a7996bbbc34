// One row of `app_settings`: a program-wide key/value setting.
#pragma once

#include <string>

namespace nimbra {

struct AppSetting {
  std::string key{};
  std::string value{};

  friend bool operator==(const AppSetting&, const AppSetting&) = default;
};

}  // namespace nimbra
