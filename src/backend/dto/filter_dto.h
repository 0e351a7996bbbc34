// Filter rules as the user interface sends and receives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"
#include "backend/models/filter_rule.h"

namespace nimbra {

// Output only: last_matched_at is written as null when empty, and every other field is always
// written.
struct FilterRuleDTO {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string name{};
  bool is_enabled = false;
  int sort_order = 0;
  bool stop_processing = false;
  std::string match_mode{};
  std::vector<FilterCondition> conditions{};
  std::vector<FilterAction> actions{};
  // Exceptions use the same FilterCondition shape as conditions: field, operator and value.
  std::vector<FilterCondition> exceptions{};
  std::string apply_to{};
  int64_t match_count = 0;
  std::optional<Timestamp> last_matched_at{};  // null when the rule never fired
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct CreateFilterRuleRequest {
  int64_t account_id = 0;
  std::string name{};
  std::string match_mode{};  // "all" when empty
  std::vector<FilterCondition> conditions{};
  std::vector<FilterAction> actions{};
  std::vector<FilterCondition> exceptions{};
  bool stop_processing = false;
  std::string apply_to{};  // "incoming" when empty
};

// Absent fields stay as they are.
struct UpdateFilterRuleRequest {
  std::optional<std::string> name{};
  std::optional<bool> is_enabled{};
  std::optional<std::string> match_mode{};
  // A present list replaces the whole list, and [] gives an engaged empty list, unlike an absent
  // or null key.
  std::optional<std::vector<FilterCondition>> conditions{};
  std::optional<std::vector<FilterAction>> actions{};
  std::optional<std::vector<FilterCondition>> exceptions{};
  std::optional<bool> stop_processing{};
  std::optional<std::string> apply_to{};
};

struct ReorderFilterRulesRequest {
  // Each element must be a JSON integer, so 3.0 is rejected, unlike the ids read elsewhere through
  // ClampedInt64.
  std::vector<int64_t> rule_ids{};
};

struct FilterPreviewRequest {
  int64_t account_id = 0;
  std::string match_mode{};  // "all" when empty
  std::vector<FilterCondition> conditions{};
  std::vector<FilterCondition> exceptions{};
};

struct FilterPreviewResult {
  int match_count = 0;
};

// Both counts are written under matchedCount and appliedCount.
struct ApplyFilterResult {
  int matched_count = 0;
  int applied_count = 0;
};

}  // namespace nimbra
