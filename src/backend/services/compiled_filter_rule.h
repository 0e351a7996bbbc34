// A stored filter rule made ready to run: its JSON columns read and its conditions prepared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/result.h"
#include "backend/models/filter_rule.h"
#include "backend/services/filter_conditions.h"

namespace nimbra {

struct CompiledFilterRule {
  int64_t id = 0;
  MatchMode mode = MatchMode::All;
  FilterConditionSet conditions{};
  FilterConditionSet exceptions{};
  std::vector<FilterAction> actions{};
  // The rule's flag, or an action "stop_processing" (what the rule editor sends for it).
  bool stop_processing = false;
};

// The JSON columns. "null" reads as an empty list; anything but an array of objects whose
// known members are texts fails with the reason.
Result<std::vector<FilterCondition>> ParseConditionsJSON(std::string_view text);
Result<std::vector<FilterAction>> ParseActionsJSON(std::string_view text);
std::string ConditionsToJSON(const std::vector<FilterCondition>& conditions);
std::string ActionsToJSON(const std::vector<FilterAction>& actions);

// Fails with "parse conditions: %w", "parse actions: %w" or "parse exceptions: %w".
Result<CompiledFilterRule> CompileFilterRule(const FilterRule& rule);

}  // namespace nimbra
