// One row of `inbox_splits`: a user-defined Inbox tab with the filter groups that fill it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/time_format.h"
#include "backend/models/message.h"

namespace nimbra {

// One filter group: a message matches when it satisfies every condition.
struct SplitFilter {
  std::vector<SplitFilterCondition> conditions{};
};

struct InboxSplit {
  int64_t id = 0;  // also the split_id of its messages
  std::string name{};
  double position = 0;      // lists run by position, then id
  std::string filters{"[]"};  // JSON array of {"conditions": [{field, operator, value}]}
  std::string icon{};
  std::string color{};
  Timestamp created_at{};
  Timestamp updated_at{};
};

}  // namespace nimbra
