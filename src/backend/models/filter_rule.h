// One row of `filter_rules`: a user's rule for one account, and the condition and action items
// that its JSON columns hold.
#pragma once

#include <cstdint>
#include <string>

#include "backend/core/time_format.h"

namespace nimbra {

// One test on a message: field ("from", "subject", "size", ...), operator and value, all text.
struct FilterCondition {
  std::string field{};
  std::string op{};  // stored under the JSON key "operator"
  std::string value{};

  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

// One thing to do to a message that a rule fires on: type ("mark_read", "move_to_folder", ...)
// and its value (a folder id or a category for some types, else empty).
struct FilterAction {
  std::string type{};
  std::string value{};

  friend bool operator==(const FilterAction&, const FilterAction&) = default;
};

struct FilterRule {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string name{};
  bool is_enabled = false;  // false creates an enabled rule (the column's default)
  int sort_order = 0;
  bool stop_processing = false;
  std::string match_mode{};  // "all" or "any"; empty creates "all"
  std::string conditions{};  // JSON array of conditions; empty creates "[]"
  std::string actions{};     // JSON array of actions; empty creates "[]"
  std::string exceptions{};  // JSON array of conditions; empty creates "[]"
  std::string apply_to{};    // "incoming" or "all"; empty creates "incoming"
  int64_t match_count = 0;
  // SQLite datetime text (UTC) of the last firing; empty when the rule never fired.
  std::string last_matched_at{};
  Timestamp created_at{};  // unset creates the current time
  Timestamp updated_at{};  // unset creates the current time

  friend bool operator==(const FilterRule&, const FilterRule&) = default;
};

}  // namespace nimbra
