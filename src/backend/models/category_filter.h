// One row of `category_filters`: a filter group that sends matching mail to one of the two fixed
// Inbox tabs.
#pragma once

#include <cstdint>
#include <string>

#include "backend/core/time_format.h"

namespace nimbra {

struct CategoryFilter {
  int64_t id = 0;
  int64_t target_split_id = 0;  // 0 ("Important") or -1 ("Other")
  std::string conditions{};     // JSON array of {field, operator, value}: one group
  Timestamp created_at{};
};

}  // namespace nimbra
